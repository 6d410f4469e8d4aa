// rijndael.cpp - AES (FIPS 197) for 128-, 192- and 256-bit keys: the key
// expansion of §5.2, table-driven block transforms (decryption as the
// equivalent inverse cipher of §5.3.5), CBC (NIST SP 800-38A) and ktAESTest.
// The table lookups depend on key and data: this code is not constant-time.
#include <algorithm>
#include <cstddef>

#include "aes_selftest.h"
#include "cpu.h"
#include "platform.h"
#include "rijndael_rounds.h"

namespace {

using namespace kt::aes;

// The prockey: Nk, then the encryption and the decryption schedule, as
// host-order words.
struct RijndaelKey {
    uint32_t nk;
    uint32_t enc[64];
    uint32_t dec[64];
};
static_assert(sizeof(RijndaelKey) == KT_RIJNDAEL_KEY_SIZE, "Rijndael prockey layout");
constexpr size_t kEnc = offsetof(RijndaelKey, enc), kDec = offsetof(RijndaelKey, dec);

// The round count follows from two tests on Nk, so an Nk other than 4, 6
// or 8 still gives 10, 12 or 14 rounds and stays inside the schedules.
uint32_t num_rounds(uint32_t nk) { return nk > 6 ? 14 : nk > 4 ? 12 : 10; }

#if KT_X86_FAST_PATHS
// The schedules as the AES-NI loops walk them, over the same rounds and
// words as the transforms below, whatever Nk holds.
kt::AesRoundKeys encryption_keys(const uint8_t *ks) {
    const int nr = int(num_rounds(kt::load_host32(ks)));
    return {ks + kEnc, ks + kEnc + 16, 16, ks + kEnc + 16 * nr, nr};
}
kt::AesRoundKeys decryption_keys(const uint8_t *ks) {
    const int nr = int(num_rounds(kt::load_host32(ks)));
    return {ks + kEnc + 16 * nr, ks + kDec + 16 * (nr - 1), -16, ks + kDec, nr};
}
#endif

// FIPS 197 KeyExpansion, one group of Nk words at a time. In the word
// convention RotWord is a rotation right by 8 bits.
void expand_key(uint32_t (&w)[64], size_t nk) {
    const size_t num_groups = nk == 4 ? 10 : nk == 6 ? 8 : 7;  // up to w[43], w[53], w[63]
    for (size_t g = 0; g < num_groups; ++g) {
        const size_t i = nk * (g + 1);
        w[i] = w[i - nk] ^ sub_word(kt::rotr32(w[i - 1], 8)) ^ Rcon[g];
        for (size_t j = i + 1; j < i + nk; ++j)
            w[j] = w[j - nk] ^ (nk == 8 && j == i + 4 ? sub_word(w[j - 1]) : w[j - 1]);
    }
}

// InvMixColumns of one column, on all four bytes at once: f2, f4, f8 are the
// bytes times 2, 4 and 8 in GF(2^8), f9 = 9 times; byte 0 of the result is
// 14*a0 ^ 11*a1 ^ 13*a2 ^ 9*a3 and the other rows are its rotations.
uint32_t inv_mix_columns(uint32_t w) {
    auto xtime = [](uint32_t v) { return ((v & 0x7f7f7f7f) << 1) ^ (((v & 0x80808080) >> 7) * 0x1b); };
    const uint32_t f2 = xtime(w), f4 = xtime(f2), f8 = xtime(f4), f9 = f8 ^ w;
    return f2 ^ f4 ^ f8 ^ kt::rotr32(f2 ^ f9, 8) ^ kt::rotr32(f4 ^ f9, 16) ^ kt::rotr32(f9, 24);
}

// The transforms read the whole input before writing, so in == out is fine.
void rijndael_block_encrypt(const uint8_t *in, uint8_t *out, const uint8_t *ks) {
    const uint32_t nk = kt::load_host32(ks);
    const uint8_t *rk = ks + kEnc;
    State s = load_state(in) ^ round_key(rk), t;
    if (nk > 6) {  // rounds 1 and 2 of 14
        t = encrypt_round(Te, s, rk + 16);
        s = encrypt_round(Te, t, rk + 32);
        rk += 32;
    }
    if (nk > 4) {  // two more for 12 or 14 rounds
        t = encrypt_round(Te, s, rk + 16);
        s = encrypt_round(Te, t, rk + 32);
        rk += 32;
    }
    t = encrypt_round(Te, s, rk + 16 * 1);
    s = encrypt_round(Te, t, rk + 16 * 2);
    t = encrypt_round(Te, s, rk + 16 * 3);
    s = encrypt_round(Te, t, rk + 16 * 4);
    t = encrypt_round(Te, s, rk + 16 * 5);
    s = encrypt_round(Te, t, rk + 16 * 6);
    t = encrypt_round(Te, s, rk + 16 * 7);
    s = encrypt_round(Te, t, rk + 16 * 8);
    t = encrypt_round(Te, s, rk + 16 * 9);
    s = encrypt_round(Te_last, t, rk + 16 * 10);
    store_state(out, s);
}

// Decryption starts from the last encryption round key, which the decryption
// schedule does not hold, and uses decryption words 4r..4r+3 for round r.
void rijndael_block_decrypt(const uint8_t *in, uint8_t *out, const uint8_t *ks) {
    const uint32_t nk = kt::load_host32(ks);
    const uint8_t *dk = ks + kDec;
    State s = load_state(in) ^ round_key(ks + kEnc + 16 * num_rounds(nk)), t;
    if (nk > 6) {
        t = decrypt_round(Td, s, dk + 16 * 13);
        s = decrypt_round(Td, t, dk + 16 * 12);
    }
    if (nk > 4) {
        t = decrypt_round(Td, s, dk + 16 * 11);
        s = decrypt_round(Td, t, dk + 16 * 10);
    }
    t = decrypt_round(Td, s, dk + 16 * 9);
    s = decrypt_round(Td, t, dk + 16 * 8);
    t = decrypt_round(Td, s, dk + 16 * 7);
    s = decrypt_round(Td, t, dk + 16 * 6);
    t = decrypt_round(Td, s, dk + 16 * 5);
    s = decrypt_round(Td, t, dk + 16 * 4);
    t = decrypt_round(Td, s, dk + 16 * 3);
    s = decrypt_round(Td, t, dk + 16 * 2);
    t = decrypt_round(Td, s, dk + 16 * 1);
    s = decrypt_round(Td_last, t, dk);
    store_state(out, s);
}

}  // namespace

extern "C" {

uint32_t rijndael_key_size(void) { return KT_RIJNDAEL_KEY_SIZE; }

// A length other than 128, 192 or 256 bits still stores Nk rounded up and
// reads at most 32 key bytes; only Nk = 4, 6 or 8 is expanded.
void rijndael_set_key(const void *key, uint32_t key_bits, void *ks) {
    const uint32_t nk = (key_bits + 31) / 32;
    uint8_t work[32] = {0};
    std::memcpy(work, key, std::min<uint32_t>(key_bits / 8, sizeof work));
    RijndaelKey k = {};  // the words that carry no meaning stay zero
    k.nk = nk;
    for (uint32_t i = 0; i < nk && i < 8; ++i) k.enc[i] = kt::load_le32(work + 4 * i);
    if (nk == 4 || nk == 6 || nk == 8) expand_key(k.enc, nk);
    for (int i = 0; i < 4; ++i) k.dec[i] = k.enc[i];
    for (uint32_t i = 4; i < 4 * num_rounds(nk); ++i) k.dec[i] = inv_mix_columns(k.enc[i]);
    std::memcpy(ks, &k, sizeof k);
    kt::wipe(work, sizeof work);
    kt::wipe(&k, sizeof k);
}

void rijndael_cbc_encrypt(void *data, int32_t len, void *iv, const void *ks) {
    const uint8_t *k = static_cast<const uint8_t *>(ks);
#if KT_X86_FAST_PATHS
    if (len >= 16 && kt::cpu_use_aesni())
        return kt::aesni_cbc_encrypt(static_cast<uint8_t *>(data), size_t(len) / 16, static_cast<uint8_t *>(iv),
                                     encryption_keys(k));
#endif
    kt::cbc_encrypt<16>(static_cast<uint8_t *>(data), len, static_cast<uint8_t *>(iv),
                        [k](uint8_t *b) { rijndael_block_encrypt(b, b, k); });
}

void rijndael_cbc_decrypt(void *data, int32_t len, void *iv, const void *ks) {
    const uint8_t *k = static_cast<const uint8_t *>(ks);
#if KT_X86_FAST_PATHS
    if (len >= 16 && kt::cpu_use_aesni())
        return kt::aesni_cbc_decrypt(static_cast<uint8_t *>(data), size_t(len) / 16, static_cast<uint8_t *>(iv),
                                     decryption_keys(k));
#endif
    kt::cbc_decrypt<16>(static_cast<uint8_t *>(data), len, static_cast<uint8_t *>(iv),
                        [k](uint8_t *b) { rijndael_block_decrypt(b, b, k); });
}

}  // extern "C"

// ---------------------------------------------------------------------------
// Self-test over both AES interfaces. The expected ciphertexts were computed
// once with the openssl command line (aes-256-cbc and aes-128-cbc, -nopad).

namespace kt {

const AesSelfTestVectors aes_selftest_vectors = {
    {0x90, 0x16, 0xbe, 0x39, 0xe2, 0x54, 0x3b, 0xe6, 0xcd, 0xf6, 0xd4, 0x09, 0xdd, 0xbe, 0x3a, 0x3c,
     0x22, 0x61, 0x67, 0x08, 0x07, 0xda, 0x31, 0xa2, 0x94, 0xef, 0xb4, 0x31, 0x0d, 0x92, 0xa9, 0x67},
    {0x3a, 0x56, 0x08, 0xc5, 0x54, 0xb8, 0x1a, 0x1a, 0x22, 0x47, 0xc7, 0x19, 0xed, 0x1c, 0x43, 0x8b},
    {'T', 'e', 's', 't', 'i', 'n', 'g', 'A', 'E', 'S', '.', 'E', 'n', 'c', 'r', 'y',
     'p', 't', 'i', 'o', 'n', '.', 'D', 'e', 'c', 'r', 'y', 'p', 't', 'i', 'o', 'n'},
    {0xd5, 0x6e, 0xbf, 0x00, 0x98, 0xda, 0x90, 0xa9, 0xd1, 0x98, 0x4a, 0x18, 0x06, 0x02, 0xa8, 0x5b,
     0xfc, 0x8d, 0xda, 0x2d, 0x8c, 0x68, 0x6f, 0xbc, 0x33, 0xcb, 0x5c, 0xd6, 0x1e, 0x26, 0xa2, 0x20},
    {0x25, 0x86, 0xfa, 0x3c, 0xc7, 0xd3, 0xdc, 0xaa, 0xd1, 0x5e, 0x9e, 0x84, 0x4c, 0x2a, 0xef, 0x77,
     0xd6, 0xa4, 0xff, 0xbf, 0x20, 0xf0, 0x11, 0x08, 0x55, 0x25, 0x71, 0x72, 0x78, 0x0a, 0xa6, 0xb5},
};

// The buffer carries over from step to step: each decryption works on what
// the encryption before it left, and the AES-128 pass starts from the
// plaintext that the first decryption restored.
int aes_selftest_run(const AesSelfTestVectors &v) {
    uint8_t iv[4][16], buf[32], ks[KT_RIJNDAEL_KEY_SIZE];
    uint8_t ks128[KT_RIJNDAEL128_KEY_SIZE] = {};  // set_key keeps six bits of its flags byte
    for (auto &copy : iv) std::memcpy(copy, v.iv, 16);
    std::memcpy(buf, v.plain, 32);
    rijndael_set_key(v.key, 256, ks);
    rijndael_cbc_encrypt(buf, 32, iv[0], ks);
    if (std::memcmp(buf, v.cipher_256, 32) != 0) return 0;
    rijndael_cbc_decrypt(buf, 32, iv[1], ks);
    if (std::memcmp(buf, v.plain, 32) != 0) return 0;
    rijndael128_set_key(v.key, 128, ks128);
    rijndael128_cbc_encrypt(buf, 32, iv[2], ks128);
    if (std::memcmp(buf, v.cipher_128, 32) != 0) return 0;
    rijndael128_cbc_decrypt(buf, 32, iv[3], ks128);
    return std::memcmp(buf, v.plain, 32) == 0 ? 1 : 0;
}

}  // namespace kt

extern "C" int ktAESTest(void) { return kt::aes_selftest_run(kt::aes_selftest_vectors); }
