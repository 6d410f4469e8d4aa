// bench_ours.cpp - the library's rows: every primitive through its exported
// calls, and each AES path pinned with the CPU-feature hook.
#include <memory>
#include <string>

#include "bench.h"
#include "ktbcrypt.h"

namespace bench {
namespace {

// A cipher of the library over a prockey of the size its query returns and
// an IV that carries the chain from call to call. |crypt| is called directly
// inside the operation, as the peers' calls are, not through a second
// std::function.
template <typename Schedule, typename Crypt>
Operation ours_cipher(uint32_t ks_size, Schedule schedule, size_t iv_len, Crypt crypt) {
    // The library reports the schedule size at run time, so the schedule is a plain byte buffer.
    // It is shared by the copies of the Operation that bench.cpp makes for its sizes.
    auto ks = std::make_shared<Bytes>(ks_size);
    // A length of 0, used for ECB and RC4, gives an empty vector whose data pointer must not be
    // read; the crypt lambdas of those rows ignore it.
    auto iv = std::make_shared<Bytes>(kIv, kIv + iv_len);
    // Keying happens once, here in setup, and stays out of the timed loop.
    schedule(ks->data());
    return [=](uint8_t *d, size_t n) { crypt(d, static_cast<int32_t>(n), ks->data(), iv->data()); };
}

// The library's AES paths, each with the mask that pins it (a path the CPU
// lacks is left out). The first two are the constant-time-or-portable pair
// that the "-noaesni" rows set against OpenSSL without AES-NI.
struct AesPath {
    const char *name;
    uint32_t mask;
};
// The masks grow from row to row, each keeping the features of the one before. bench.cpp applies a
// mask around the timed loop, after setup has already built the key schedule, so that schedule has
// to work on whichever path is pinned.
const AesPath kAesPaths[] = {
    {"portable", 0},
    {"ssse3", kt::kCpuSsse3},
    {"aesni", kt::kCpuSsse3 | kt::kCpuAesni},
    {"vaes256", kt::kCpuSsse3 | kt::kCpuAesni | kt::kCpuAvx2 | kt::kCpuVaes256},
    {"vaes512", kt::kCpuAll},
};

// Chooses between two sets of AES calls. With general set, the rijndael calls take the key size
// from bits; without it, the rijndael128 calls are fixed at 128 and bits is ignored, so 192 and
// 256 must come with general set.
Setup ours_aes(Dir dir, unsigned bits, bool general) {
    return [dir, bits, general] {
        if (general)
            return ours_cipher(
                rijndael_key_size(), [bits](uint8_t *ks) { rijndael_set_key(kKey, bits, ks); }, 16,
                [dir](uint8_t *d, int32_t n, uint8_t *ks, uint8_t *iv) {
                    // The AES calls take the IV before the schedule, while the other CBC calls in
                    // this file take the schedule first. Both are byte pointers, so the compiler
                    // would not notice a swap.
                    if (dir == kEnc) rijndael_cbc_encrypt(d, n, iv, ks);
                    else rijndael_cbc_decrypt(d, n, iv, ks);
                });
        return ours_cipher(
            rijndael128_key_size(), [](uint8_t *ks) { rijndael128_set_key(kKey, 128, ks); }, 16,
            [dir](uint8_t *d, int32_t n, uint8_t *ks, uint8_t *iv) {
                if (dir == kEnc) rijndael128_cbc_encrypt(d, n, iv, ks);
                else rijndael128_cbc_decrypt(d, n, iv, ks);
            });
    };
}

void add_ours_aes() {
    const bool masked = masked_run();
    for (Dir dir : kDirs) {
        const std::string name = dir_name("aes-128-cbc", dir);
        if (!masked) {
            add(name, kOurs, ours_aes(dir, 128, false));
            // The name must begin with ktbcrypt: the ratio table compares the first 8 characters
            // with kOurs and would otherwise count this row as a peer.
            add(name, "ktbcrypt-general", ours_aes(dir, 128, true));
            for (unsigned bits : {192u, 256u})
                add(dir_name("aes-" + std::to_string(bits) + "-cbc", dir), kOurs, ours_aes(dir, bits, true));
        }
        for (const AesPath &path : kAesPaths) {
            // True for the portable and ssse3 paths. A masked run keeps those two and an ordinary
            // run keeps the other three, so no path is measured in both.
            const bool constant_time_peer = path.mask == 0 || path.mask == kt::kCpuSsse3;
            if (constant_time_peer != masked) continue;
            // The CPU must have every bit of the mask. With SSSE3 but no AES-NI, the aesni row
            // yields just the SSSE3 bit, which differs from its mask, and is left out; portable
            // has mask 0 and passes on any CPU.
            if (path.mask != kt::kCpuAll && (kt::cpu_features() & path.mask) != path.mask) continue;
            // The vaes512 row carries kCpuAll, so its availability is decided by asking for the
            // one feature it is named after.
            if (path.mask == kt::kCpuAll && !kt::cpu_use(kt::kCpuVaes512)) continue;
            add(name + (masked ? "-noaesni" : ""), std::string("ktbcrypt-") + path.name,
                ours_aes(dir, 128, false), path.mask);
        }
    }
}

}  // namespace

void add_ours() {
    // Leaves just the pinned portable and ssse3 rows, to stand against the masked OpenSSL ones.
    if (masked_run()) {
        add_ours_aes();
        return;
    }
    add("md4", kOurs, [] {
        return Operation([](uint8_t *d, size_t n) {
            uint8_t o[16];
            ktMD4(d, n, o);
        });
    });
    add("md5", kOurs, [] {
        return Operation([](uint8_t *d, size_t n) {
            uint8_t o[16];
            ktMD5(d, n, o);
        });
    });
    add("sha1", kOurs, [] {
        return Operation([](uint8_t *d, size_t n) {
            uint8_t o[20];
            ktSHA1(d, n, o);
        });
    });
    for (int type : {JX_MD_MD5, JX_MD_SHA1}) {
        add(type == JX_MD_MD5 ? "hmac-md5" : "hmac-sha1", kOurs, [type] {
            return Operation([type](uint8_t *d, size_t n) {
                uint8_t o[20];
                // Data comes before the key here. The buffer size passed is 20 for both types,
                // though MD5 fills 16 bytes.
                kt_md_hmac(d, n, kKey, 16, o, sizeof o, static_cast<jx_md_type>(type));
            });
        });
    }
    for (Dir dir : kDirs) {
        const bool enc = dir == kEnc;
        // ECB has no IV, so the length is 0 and the lambda leaves its last parameter unnamed. The
        // schedule is built the same way for both directions; enc just picks the call.
        add(dir_name("des-ecb", dir), kOurs, [enc] {
            return ours_cipher(
                ktdes_prockey_size(), [](uint8_t *ks) { ktdes_prockey(kKey, ks); }, 0,
                [enc](uint8_t *d, int32_t n, uint8_t *ks, uint8_t *) {
                    if (enc) ktdes_ecb_encrypt(d, n, ks);
                    else ktdes_ecb_decrypt(d, n, ks);
                });
        });
        add(dir_name("des-cbc", dir), kOurs, [enc] {
            return ours_cipher(
                ktdes_prockey_size(), [](uint8_t *ks) { ktdes_prockey(kKey, ks); }, 8,
                [enc](uint8_t *d, int32_t n, uint8_t *ks, uint8_t *iv) {
                    if (enc) ktdes_cbc_encrypt(d, n, ks, iv);
                    else ktdes_cbc_decrypt(d, n, ks, iv);
                });
        });
        add(dir_name("des-ede3-cbc", dir), kOurs, [enc] {
            return ours_cipher(
                kt3des_prockey_size(), [](uint8_t *ks) { kt3des_prockey(kKey, ks); }, 8,
                [enc](uint8_t *d, int32_t n, uint8_t *ks, uint8_t *iv) {
                    if (enc) kt3des_cbc_encrypt(d, n, ks, iv);
                    else kt3des_cbc_decrypt(d, n, ks, iv);
                });
        });
        // The Twofish rows have peers in nettle and libgcrypt but not in OpenSSL, so without those
        // two libraries the table prints them with no ratio.
        for (unsigned bits : {128u, 256u}) {
            add(dir_name("twofish-" + std::to_string(bits) + "-cbc", dir), kOurs, [bits, enc] {
                return ours_cipher(
                    kttwofish_prockey_size(), [bits](uint8_t *ks) { kttwofish_prockey(kKey, ks, bits); }, 16,
                    [enc](uint8_t *d, int32_t n, uint8_t *ks, uint8_t *iv) {
                        if (enc) kttwofish_cbc_encrypt(d, n, ks, iv);
                        else kttwofish_cbc_decrypt(d, n, ks, iv);
                    });
            });
        }
        // ktcast_prockey takes the schedule first and the key second, the reverse of
        // ktdes_prockey; the RC2 key schedule call below does the same.
        add(dir_name("cast5-cbc", dir), kOurs, [enc] {
            return ours_cipher(
                ktcast_prockey_size(), [](uint8_t *ks) { ktcast_prockey(ks, kKey, 16); }, 8,
                [enc](uint8_t *d, int32_t n, uint8_t *ks, uint8_t *iv) {
                    if (enc) ktcast_cbc_encrypt(d, n, ks, iv);
                    else ktcast_cbc_decrypt(d, n, ks, iv);
                });
        });
        add(dir_name("rc2-cbc", dir), kOurs, [enc] {
            return ours_cipher(
                ktrc2_prockey_size(), [](uint8_t *ks) { ktrc2_keyschedule(ks, kKey, 16, 128); }, 8,
                [enc](uint8_t *d, int32_t n, uint8_t *ks, uint8_t *iv) {
                    if (enc) ktrc2_cbc_encrypt(d, n, ks, iv);
                    else ktrc2_cbc_decrypt(d, n, ks, iv);
                });
        });
    }
    add_ours_aes();
    // The schedule doubles as the stream state, so successive calls continue one keystream, as in
    // the peers' RC4 rows.
    add("rc4", kOurs, [] {
        return ours_cipher(
            ktrc4_prockey_size(), [](uint8_t *ks) { ktrc4_prepare_key(kKey, 16, ks); }, 0,
            [](uint8_t *d, int32_t n, uint8_t *ks, uint8_t *) { kt_rc4(d, n, ks); });
    });
    add("jxz1", kOurs, [] {
        // As ktcrypt runs it: whole 12-byte blocks, then a partial tail XORed
        // with one more keystream block, so every byte counted is processed.
        auto state = std::make_shared<Bytes>(12 + 16);
        // One 28-byte buffer holds both parts of the state: 12 bytes at the start and 16 from
        // offset 12. The two jxz1_genblocks calls below must use the same split.
        jxz1_load_keys(kKey, kKey + 6, state->data(), state->data() + 12);
        return Operation([state](uint8_t *d, size_t n) {
            // The return value is the number of bytes left after the whole blocks. For 64 bytes, 5
            // blocks cover 60 and rest is 4; 1024 and 16384 also leave 4.
            const int32_t rest =
                jxz1_genblocks(state->data(), state->data() + 12, d, static_cast<int32_t>(n));
            if (rest > 0) {
                // Running the cipher over zeros yields the bare keystream block.
                uint8_t block[12] = {0};
                jxz1_genblocks(state->data(), state->data() + 12, block, 12);
                // Covers the last rest bytes, 60 to 63 of a 64-byte buffer; the other 8 keystream
                // bytes are dropped. No peer adds a jxz1 row, so the table shows its speed without
                // a ratio.
                for (int32_t i = 0; i < rest; ++i) d[n - rest + i] ^= block[i];
            }
        });
    });
}

}  // namespace bench
