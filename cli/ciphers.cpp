// ciphers.cpp - the cipher table of ktcrypt over the library's exports.
//
// Block ciphers run the library's CBC (or ECB) over whole blocks only, and
// the IV buffer carries the chain from one call to the next, so a message
// can be fed in pieces. jxz1 produces keystream in 12-byte blocks; ktcrypt
// uses it as a stream cipher of any length: whole blocks are transformed by
// jxz1_genblocks, and a final partial block of r bytes is XORed with the
// first r bytes of the next keystream block (the block jxz1_genblocks makes
// of 12 zero bytes). Encryption and decryption stay the same operation, and
// the output is as long as the input.
#include "ciphers.h"

#include <algorithm>
#include <cstring>

#include "ktbcrypt.h"

namespace ktcrypt {

void Engine::tail(uint8_t *, size_t) {}

namespace {

// Largest piece handed to one library call: the lengths are signed 32-bit.
constexpr size_t kMaxPiece = size_t(1) << 30;

// A keyed cipher with an optional IV: the prockey is allocated at exactly
// the size the library's query returns.
class KeyedEngine : public Engine {
  public:
    KeyedEngine(uint32_t ks_size, const Bytes &iv, CryptFn fn) : ks_(ks_size), iv_(iv), fn_(fn) {}
    ~KeyedEngine() override {
        wipe(ks_.data(), ks_.size());
        wipe(iv_.data(), iv_.size());
    }
    uint8_t *ks() { return ks_.data(); }
    void run(uint8_t *data, size_t len) override {
        while (len > 0) {
            const size_t n = std::min(len, kMaxPiece);
            fn_(data, static_cast<int32_t>(n), ks_.data(), iv_.data());
            data += n;
            len -= n;
        }
    }

  private:
    Bytes ks_, iv_;
    CryptFn fn_;
};

class Jxz1Engine : public Engine {
  public:
    explicit Jxz1Engine(const Bytes &key) { jxz1_load_keys(key.data(), key.data() + 6, reg_, key_block_); }
    ~Jxz1Engine() override {
        wipe(reg_, sizeof reg_);
        wipe(key_block_, sizeof key_block_);
    }
    void run(uint8_t *data, size_t len) override {
        while (len > 0) {
            const size_t n = std::min(len, kMaxPiece - kMaxPiece % 12);
            jxz1_genblocks(reg_, key_block_, data, static_cast<int32_t>(n));
            data += n;
            len -= n;
        }
    }
    void tail(uint8_t *data, size_t len) override {
        uint8_t block[12] = {0};
        jxz1_genblocks(reg_, key_block_, block, 12);
        for (size_t i = 0; i < len; ++i) data[i] ^= block[i];
        wipe(block, sizeof block);
    }

  private:
    uint8_t reg_[12];
    uint8_t key_block_[16];
};

// --- key schedules ----------------------------------------------------------
void des_schedule(const Bytes &key, unsigned, uint8_t *ks) { ktdes_prockey(key.data(), ks); }
void des3_schedule(const Bytes &key, unsigned, uint8_t *ks) { kt3des_prockey(key.data(), ks); }
void aes_schedule(const Bytes &key, unsigned, uint8_t *ks) {
    rijndael_set_key(key.data(), static_cast<uint32_t>(8 * key.size()), ks);
}
void aes128_schedule(const Bytes &key, unsigned, uint8_t *ks) { rijndael128_set_key(key.data(), 128, ks); }
void twofish_schedule(const Bytes &key, unsigned, uint8_t *ks) {
    kttwofish_prockey(key.data(), ks, static_cast<uint32_t>(8 * key.size()));
}
void cast_schedule(const Bytes &key, unsigned, uint8_t *ks) {
    ktcast_prockey(ks, key.data(), static_cast<int32_t>(key.size()));
}
void rc2_schedule(const Bytes &key, unsigned bits, uint8_t *ks) {
    ktrc2_keyschedule(ks, key.data(), static_cast<uint32_t>(key.size()), bits);
}
void rc4_schedule(const Bytes &key, unsigned, uint8_t *ks) {
    ktrc4_prepare_key(key.data(), static_cast<uint8_t>(key.size()), ks);
}

// --- one direction of each cipher, in the common argument order -------------
// The library's calls come in three argument orders; one adapter each.
template <auto F>
void no_iv(uint8_t *d, int32_t n, uint8_t *ks, uint8_t *) {
    F(d, n, ks);
}
template <auto F>
void ks_iv(uint8_t *d, int32_t n, uint8_t *ks, uint8_t *iv) {
    F(d, n, ks, iv);
}
template <auto F>
void iv_ks(uint8_t *d, int32_t n, uint8_t *ks, uint8_t *iv) {
    F(d, n, iv, ks);
}

const CipherInfo kCiphers[] = {
    // name, key bytes (least, most), unit, IV bytes, padded, takes -bits, prockey size,
    // schedule, encrypt, decrypt, key bytes from a password, fixed RC2 bits
    {"des-ecb", 8, 8, 8, 0, true, false, ktdes_prockey_size, des_schedule, no_iv<ktdes_ecb_encrypt>,
     no_iv<ktdes_ecb_decrypt>},
    {"des-cbc", 8, 8, 8, 8, true, false, ktdes_prockey_size, des_schedule, ks_iv<ktdes_cbc_encrypt>,
     ks_iv<ktdes_cbc_decrypt>},
    {"des-ede3-ecb", 24, 24, 8, 0, true, false, kt3des_prockey_size, des3_schedule, no_iv<kt3des_ecb_encrypt>,
     no_iv<kt3des_ecb_decrypt>},
    {"des-ede3-cbc", 24, 24, 8, 8, true, false, kt3des_prockey_size, des3_schedule, ks_iv<kt3des_cbc_encrypt>,
     ks_iv<kt3des_cbc_decrypt>},
    // AES-128 runs on the library's dedicated AES-128 engine, the longer keys
    // on the general one.
    {"aes-128-cbc", 16, 16, 16, 16, true, false, rijndael128_key_size, aes128_schedule,
     iv_ks<rijndael128_cbc_encrypt>, iv_ks<rijndael128_cbc_decrypt>},
    {"aes-192-cbc", 24, 24, 16, 16, true, false, rijndael_key_size, aes_schedule, iv_ks<rijndael_cbc_encrypt>,
     iv_ks<rijndael_cbc_decrypt>},
    {"aes-256-cbc", 32, 32, 16, 16, true, false, rijndael_key_size, aes_schedule, iv_ks<rijndael_cbc_encrypt>,
     iv_ks<rijndael_cbc_decrypt>},
    {"twofish-128-cbc", 16, 16, 16, 16, true, false, kttwofish_prockey_size, twofish_schedule,
     ks_iv<kttwofish_cbc_encrypt>, ks_iv<kttwofish_cbc_decrypt>},
    {"twofish-192-cbc", 24, 24, 16, 16, true, false, kttwofish_prockey_size, twofish_schedule,
     ks_iv<kttwofish_cbc_encrypt>, ks_iv<kttwofish_cbc_decrypt>},
    {"twofish-256-cbc", 32, 32, 16, 16, true, false, kttwofish_prockey_size, twofish_schedule,
     ks_iv<kttwofish_cbc_encrypt>, ks_iv<kttwofish_cbc_decrypt>},
    {"cast5-cbc", 5, 16, 8, 8, true, false, ktcast_prockey_size, cast_schedule, ks_iv<ktcast_cbc_encrypt>,
     ks_iv<ktcast_cbc_decrypt>},
    {"rc2-cbc", 1, 128, 8, 8, true, true, ktrc2_prockey_size, rc2_schedule, ks_iv<ktrc2_cbc_encrypt>,
     ks_iv<ktrc2_cbc_decrypt>, 16},
    {"rc2-40-cbc", 5, 5, 8, 8, true, false, ktrc2_prockey_size, rc2_schedule, ks_iv<ktrc2_cbc_encrypt>,
     ks_iv<ktrc2_cbc_decrypt>, 0, 40},
    {"rc2-64-cbc", 8, 8, 8, 8, true, false, ktrc2_prockey_size, rc2_schedule, ks_iv<ktrc2_cbc_encrypt>,
     ks_iv<ktrc2_cbc_decrypt>, 0, 64},
    {"rc4", 1, 255, 1, 0, false, false, ktrc4_prockey_size, rc4_schedule, no_iv<kt_rc4>, no_iv<kt_rc4>, 16},
    {"jxz1", 12, 12, 12, 0, false, false, nullptr, nullptr, nullptr, nullptr},
};

std::string count_of_bytes(size_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

std::string key_lengths(const CipherInfo &info) {
    if (info.key_min == info.key_max) return a_bytes(info.key_min) + " key";
    return "a key of " + std::to_string(info.key_min) + " to " + std::to_string(info.key_max) + " bytes";
}

}  // namespace

const CipherInfo *ciphers(size_t *num_ciphers) {
    *num_ciphers = sizeof kCiphers / sizeof kCiphers[0];
    return kCiphers;
}

const CipherInfo *find_cipher(const std::string &name) {
    // openssl's other names for some of these ciphers.
    static const char *const kAliases[][2] = {
        {"des", "des-cbc"},        {"des3", "des-ede3-cbc"},  {"des-ede3", "des-ede3-ecb"},
        {"aes128", "aes-128-cbc"}, {"aes192", "aes-192-cbc"}, {"aes256", "aes-256-cbc"},
        {"cast", "cast5-cbc"},     {"cast-cbc", "cast5-cbc"}, {"rc2", "rc2-cbc"},
    };
    std::string want = lower_case(name);
    for (const auto &alias : kAliases)
        if (want == alias[0]) want = alias[1];
    for (const CipherInfo &c : kCiphers)
        if (want == c.name) return &c;
    return nullptr;
}

std::unique_ptr<Engine> make_engine(const CipherInfo &info, const Bytes &key, const Bytes &iv, unsigned bits,
                                    bool encrypt) {
    const std::string name = info.name;
    if (key.size() < info.key_min || key.size() > info.key_max)
        throw UsageError(name + " needs " + key_lengths(info) + ", got " + count_of_bytes(key.size()));
    if (info.iv_len == 0 && !iv.empty()) throw UsageError(name + " takes no IV");
    if (info.iv_len != 0 && iv.size() != info.iv_len)
        throw UsageError(name + " needs " + a_bytes(info.iv_len) + " IV, got " + count_of_bytes(iv.size()));
    if (info.takes_bits) {
        if (bits == 0) bits = static_cast<unsigned>(std::min<size_t>(8 * key.size(), 1024));
    } else if (bits != 0) {
        throw UsageError("-bits applies to rc2-cbc only, not to " + name);
    } else {
        bits = info.fixed_bits;
    }
    if (!info.ks_size) return std::unique_ptr<Engine>(new Jxz1Engine(key));
    std::unique_ptr<KeyedEngine> engine(
        new KeyedEngine(info.ks_size(), iv, encrypt ? info.encrypt : info.decrypt));
    info.schedule(key, bits, engine->ks());
    return std::unique_ptr<Engine>(engine.release());
}

bool weak_des_key(const CipherInfo &info, const Bytes &key) {
    if (info.schedule == des_schedule) return ktdes_keyweak(key.data()) != 0;
    if (info.schedule == des3_schedule) return kt3des_keyweak(key.data()) != 0;
    return false;
}

void crypt_message(Engine &engine, const CipherInfo &info, uint8_t *data, size_t len) {
    const size_t whole = len - len % info.unit;
    engine.run(data, whole);
    if (whole < len) engine.tail(data + whole, len - whole);
}

}  // namespace ktcrypt
