// des.cpp - DES and three-key triple DES (FIPS 46-3, NIST SP 800-67) over
// OpenSSL's DES primitives, the library's own weak-key table, and the
// ktDESTest / kt3DESTest known-answer tests.

// OpenSSL 3 marks the DES_* calls deprecated; this unit is built on them.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/des.h>

#include "des.h"
#include "internal.h"
#include "platform.h"

// A prockey holds exactly OpenSSL's schedules, byte for byte.
static_assert(sizeof(DES_key_schedule) == KT_DES_PROCKEY_SIZE, "DES prockey is a DES_key_schedule");
static_assert(3 * sizeof(DES_key_schedule) == KT_3DES_PROCKEY_SIZE, "3DES prockey is three schedules");

namespace kt {

// Weak keys (one distinct round key), semi-weak keys (two) and possibly-weak
// keys (four): the keys whose halves C0 and D0 after Permuted Choice 1 are
// each a 28-bit repetition of 0000, 1111, 0101, 1010, 0011, 0110, 1100 or 1001.
// clang-format off
const uint8_t des_weak_keys[num_des_weak_keys][8] = {
    // weak
    {0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01}, {0xfe, 0xfe, 0xfe, 0xfe, 0xfe, 0xfe, 0xfe, 0xfe},
    {0xe0, 0xe0, 0xe0, 0xe0, 0xf1, 0xf1, 0xf1, 0xf1}, {0x1f, 0x1f, 0x1f, 0x1f, 0x0e, 0x0e, 0x0e, 0x0e},
    // semi-weak, in pairs that undo each other
    {0x01, 0xfe, 0x01, 0xfe, 0x01, 0xfe, 0x01, 0xfe}, {0xfe, 0x01, 0xfe, 0x01, 0xfe, 0x01, 0xfe, 0x01},
    {0x1f, 0xe0, 0x1f, 0xe0, 0x0e, 0xf1, 0x0e, 0xf1}, {0xe0, 0x1f, 0xe0, 0x1f, 0xf1, 0x0e, 0xf1, 0x0e},
    {0x01, 0xe0, 0x01, 0xe0, 0x01, 0xf1, 0x01, 0xf1}, {0xe0, 0x01, 0xe0, 0x01, 0xf1, 0x01, 0xf1, 0x01},
    {0x1f, 0xfe, 0x1f, 0xfe, 0x0e, 0xfe, 0x0e, 0xfe}, {0xfe, 0x1f, 0xfe, 0x1f, 0xfe, 0x0e, 0xfe, 0x0e},
    {0x01, 0x1f, 0x01, 0x1f, 0x01, 0x0e, 0x01, 0x0e}, {0x1f, 0x01, 0x1f, 0x01, 0x0e, 0x01, 0x0e, 0x01},
    {0xe0, 0xfe, 0xe0, 0xfe, 0xf1, 0xfe, 0xf1, 0xfe}, {0xfe, 0xe0, 0xfe, 0xe0, 0xfe, 0xf1, 0xfe, 0xf1},
    // possibly weak
    {0x1f, 0x1f, 0x01, 0x01, 0x0e, 0x0e, 0x01, 0x01}, {0x01, 0x1f, 0x1f, 0x01, 0x01, 0x0e, 0x0e, 0x01},
    {0x1f, 0x01, 0x01, 0x1f, 0x0e, 0x01, 0x01, 0x0e}, {0x01, 0x01, 0x1f, 0x1f, 0x01, 0x01, 0x0e, 0x0e},
    {0xe0, 0xe0, 0x01, 0x01, 0xf1, 0xf1, 0x01, 0x01}, {0xfe, 0xfe, 0x01, 0x01, 0xfe, 0xfe, 0x01, 0x01},
    {0xfe, 0xe0, 0x1f, 0x01, 0xfe, 0xf1, 0x0e, 0x01}, {0xe0, 0xfe, 0x1f, 0x01, 0xf1, 0xfe, 0x0e, 0x01},
    {0xfe, 0xe0, 0x01, 0x1f, 0xfe, 0xf1, 0x01, 0x0e}, {0xe0, 0xfe, 0x01, 0x1f, 0xf1, 0xfe, 0x01, 0x0e},
    {0xe0, 0xe0, 0x1f, 0x1f, 0xf1, 0xf1, 0x0e, 0x0e}, {0xfe, 0xfe, 0x1f, 0x1f, 0xfe, 0xfe, 0x0e, 0x0e},
    {0xfe, 0x1f, 0xe0, 0x01, 0xfe, 0x0e, 0xf1, 0x01}, {0xe0, 0x1f, 0xfe, 0x01, 0xf1, 0x0e, 0xfe, 0x01},
    {0xfe, 0x01, 0xe0, 0x1f, 0xfe, 0x01, 0xf1, 0x0e}, {0xe0, 0x01, 0xfe, 0x1f, 0xf1, 0x01, 0xfe, 0x0e},
    {0x01, 0xe0, 0xe0, 0x01, 0x01, 0xf1, 0xf1, 0x01}, {0x1f, 0xfe, 0xe0, 0x01, 0x0e, 0xfe, 0xf1, 0x01},
    {0x1f, 0xe0, 0xfe, 0x01, 0x0e, 0xf1, 0xfe, 0x01}, {0x01, 0xfe, 0xfe, 0x01, 0x01, 0xfe, 0xfe, 0x01},
    {0x1f, 0xe0, 0xe0, 0x1f, 0x0e, 0xf1, 0xf1, 0x0e}, {0x01, 0xfe, 0xe0, 0x1f, 0x01, 0xfe, 0xf1, 0x0e},
    {0x01, 0xe0, 0xfe, 0x1f, 0x01, 0xf1, 0xfe, 0x0e}, {0x1f, 0xfe, 0xfe, 0x1f, 0x0e, 0xfe, 0xfe, 0x0e},
    {0xe0, 0x01, 0x01, 0xe0, 0xf1, 0x01, 0x01, 0xf1}, {0xfe, 0x1f, 0x01, 0xe0, 0xfe, 0x0e, 0x01, 0xf1},
    {0xfe, 0x01, 0x1f, 0xe0, 0xfe, 0x01, 0x0e, 0xf1}, {0xe0, 0x1f, 0x1f, 0xe0, 0xf1, 0x0e, 0x0e, 0xf1},
    {0xfe, 0x01, 0x01, 0xfe, 0xfe, 0x01, 0x01, 0xfe}, {0xe0, 0x1f, 0x01, 0xfe, 0xf1, 0x0e, 0x01, 0xfe},
    {0xe0, 0x01, 0x1f, 0xfe, 0xf1, 0x01, 0x0e, 0xfe}, {0xfe, 0x1f, 0x1f, 0xfe, 0xfe, 0x0e, 0x0e, 0xfe},
    {0x1f, 0xfe, 0x01, 0xe0, 0x0e, 0xfe, 0x01, 0xf1}, {0x01, 0xfe, 0x1f, 0xe0, 0x01, 0xfe, 0x0e, 0xf1},
    {0x1f, 0xe0, 0x01, 0xfe, 0x0e, 0xf1, 0x01, 0xfe}, {0x01, 0xe0, 0x1f, 0xfe, 0x01, 0xf1, 0x0e, 0xfe},
    {0x01, 0x01, 0xe0, 0xe0, 0x01, 0x01, 0xf1, 0xf1}, {0x1f, 0x1f, 0xe0, 0xe0, 0x0e, 0x0e, 0xf1, 0xf1},
    {0x1f, 0x01, 0xfe, 0xe0, 0x0e, 0x01, 0xfe, 0xf1}, {0x01, 0x1f, 0xfe, 0xe0, 0x01, 0x0e, 0xfe, 0xf1},
    {0x1f, 0x01, 0xe0, 0xfe, 0x0e, 0x01, 0xf1, 0xfe}, {0x01, 0x1f, 0xe0, 0xfe, 0x01, 0x0e, 0xf1, 0xfe},
    {0x01, 0x01, 0xfe, 0xfe, 0x01, 0x01, 0xfe, 0xfe}, {0x1f, 0x1f, 0xfe, 0xfe, 0x0e, 0x0e, 0xfe, 0xfe},
    {0xfe, 0xfe, 0xe0, 0xe0, 0xfe, 0xfe, 0xf1, 0xf1}, {0xe0, 0xfe, 0xfe, 0xe0, 0xf1, 0xfe, 0xfe, 0xf1},
    {0xfe, 0xe0, 0xe0, 0xfe, 0xfe, 0xf1, 0xf1, 0xfe}, {0xe0, 0xe0, 0xfe, 0xfe, 0xf1, 0xf1, 0xfe, 0xfe},
};
// clang-format on

}  // namespace kt

namespace {

DES_key_schedule *mutable_schedule(const DES_key_schedule *ks) {
    return const_cast<DES_key_schedule *>(ks);  // OpenSSL only reads it
}

// Calls fn with the prockey as num schedules. OpenSSL reads a schedule as
// 32-bit words, so a prockey at an address that is not suitably aligned is
// copied to aligned storage for the call (and the copy wiped afterwards).
template <typename Fn>
void with_schedules(const void *ks, size_t num, Fn fn) {
    if (reinterpret_cast<uintptr_t>(ks) % alignof(DES_key_schedule) == 0) {
        fn(static_cast<const DES_key_schedule *>(ks));
        return;
    }
    DES_key_schedule copy[3];
    std::memcpy(copy, ks, num * sizeof(DES_key_schedule));
    fn(copy);
    kt::wipe(copy, sizeof copy);
}

// The ECB walk: 8 bytes at a time while any of |len| remains, so a partial
// final block is processed whole. Each block is one CBC step from a fresh
// all-zero IV, which is exactly ECB.
template <typename BlockFn>
void ecb_walk(void *data, int32_t len, BlockFn block) {
    uint8_t *p = static_cast<uint8_t *>(data);
    for (int32_t left = len; left > 0; left -= 8, p += 8) {
        DES_cblock zero_iv = {0};
        block(p, &zero_iv);
    }
}

// One CBC call of OpenSSL over |len| bytes with the prockey's schedules: the
// only place where single and triple DES differ.
template <size_t num_schedules>
void openssl_cbc(uint8_t *p, int32_t len, const DES_key_schedule *k, DES_cblock *iv, int enc) {
    static_assert(num_schedules == 1 || num_schedules == 3, "DES or three-key triple DES");
    if constexpr (num_schedules == 1) DES_ncbc_encrypt(p, p, len, mutable_schedule(k), iv, enc);
    else
        DES_ede3_cbc_encrypt(p, p, len, mutable_schedule(k), mutable_schedule(k + 1), mutable_schedule(k + 2),
                             iv, enc);
}

template <size_t num_schedules>
void ecb(void *data, int32_t len, const void *ks, int enc) {
    with_schedules(ks, num_schedules, [&](const DES_key_schedule *k) {
        ecb_walk(data, len,
                 [&](uint8_t *p, DES_cblock *iv) { openssl_cbc<num_schedules>(p, 8, k, iv, enc); });
    });
}

// OpenSSL's CBC over the whole buffer. A negative length would make OpenSSL
// write a block at |data| and change the IV, so only a positive length
// reaches it; a length of 0 or less changes nothing.
//
// On decryption of a partial final block OpenSSL's portable code reads the
// whole block (into the IV) and writes only the |len| bytes, but its 32-bit
// x86 assembly writes bytes after them too. That block is therefore
// decrypted in a local copy, continuing the chain, and only its first
// len % 8 bytes are copied back: every platform gives the portable bytes.
template <typename CbcFn>
void cbc_over_openssl(void *data, int32_t len, int enc, CbcFn cbc) {
    if (len <= 0) return;
    uint8_t *p = static_cast<uint8_t *>(data);
    const int32_t tail = len % 8, whole = len - tail;
    if (enc == DES_ENCRYPT || tail == 0) {  // encryption writes the zero-filled block whole
        cbc(p, len);
        return;
    }
    if (whole > 0) cbc(p, whole);
    uint8_t block[8];
    std::memcpy(block, p + whole, 8);
    cbc(block, 8);
    std::memcpy(p + whole, block, static_cast<size_t>(tail));
    kt::wipe(block, sizeof block);
}

template <size_t num_schedules>
void cbc(void *data, int32_t len, const void *ks, void *iv, int enc) {
    with_schedules(ks, num_schedules, [&](const DES_key_schedule *k) {
        cbc_over_openssl(data, len, enc, [&](uint8_t *p, int32_t n) {
            openssl_cbc<num_schedules>(p, n, k, static_cast<DES_cblock *>(iv), enc);
        });
    });
}

// 1 when the key, parity bits ignored, is in the weak-key table, else 0. In
// constant time: every byte of every entry is compared, and the result is
// gathered with full-width arithmetic, without a branch on the key.
uint32_t des_key_is_weak(const uint8_t *k) {
    uint32_t found = 0;
    for (const auto &weak : kt::des_weak_keys) {
        uint32_t diff = 0;
        for (int i = 0; i < 8; ++i) diff |= uint32_t(k[i] ^ weak[i]) & 0xfe;
        found |= (diff - 1) >> 31;  // diff is below 2^31: 1 exactly when it is 0
    }
    return found;
}

}  // namespace

extern "C" {

uint32_t ktdes_prockey_size(void) { return KT_DES_PROCKEY_SIZE; }
uint32_t kt3des_prockey_size(void) { return KT_3DES_PROCKEY_SIZE; }

uint32_t ktdes_prockey(const void *key, void *ks) {
    // Local copies: OpenSSL's key type is not const, and the schedule is
    // built in aligned storage whatever the alignment of |ks|.
    DES_cblock k;
    DES_key_schedule schedule;
    std::memcpy(k, key, sizeof k);
    DES_set_key_unchecked(&k, &schedule);
    std::memcpy(ks, &schedule, sizeof schedule);
    kt::wipe(k, sizeof k);
    kt::wipe(&schedule, sizeof schedule);
    return KT_DES_PROCKEY_SIZE;
}

uint32_t kt3des_prockey(const void *key, void *ks) {
    const uint8_t *k = static_cast<const uint8_t *>(key);
    uint8_t *out = static_cast<uint8_t *>(ks);
    for (int i = 0; i < 3; ++i) ktdes_prockey(k + 8 * i, out + KT_DES_PROCKEY_SIZE * i);
    return KT_3DES_PROCKEY_SIZE;
}

void ktdes_ecb_encrypt(void *data, int32_t len, const void *ks) { ecb<1>(data, len, ks, DES_ENCRYPT); }
void ktdes_ecb_decrypt(void *data, int32_t len, const void *ks) { ecb<1>(data, len, ks, DES_DECRYPT); }
void ktdes_cbc_encrypt(void *data, int32_t len, const void *ks, void *iv) {
    cbc<1>(data, len, ks, iv, DES_ENCRYPT);
}
void ktdes_cbc_decrypt(void *data, int32_t len, const void *ks, void *iv) {
    cbc<1>(data, len, ks, iv, DES_DECRYPT);
}

void kt3des_ecb_encrypt(void *data, int32_t len, const void *ks) { ecb<3>(data, len, ks, DES_ENCRYPT); }
void kt3des_ecb_decrypt(void *data, int32_t len, const void *ks) { ecb<3>(data, len, ks, DES_DECRYPT); }
void kt3des_cbc_encrypt(void *data, int32_t len, const void *ks, void *iv) {
    cbc<3>(data, len, ks, iv, DES_ENCRYPT);
}
void kt3des_cbc_decrypt(void *data, int32_t len, const void *ks, void *iv) {
    cbc<3>(data, len, ks, iv, DES_DECRYPT);
}

int ktdes_keyweak(const void *key) {
    return static_cast<int>(des_key_is_weak(static_cast<const uint8_t *>(key)));
}

// All three keys are tested, whichever is weak.
int kt3des_keyweak(const void *key) {
    const uint8_t *k = static_cast<const uint8_t *>(key);
    return static_cast<int>(des_key_is_weak(k) | des_key_is_weak(k + 8) | des_key_is_weak(k + 16));
}

}  // extern "C"

// ---------------------------------------------------------------------------
// Self-tests. The expected ciphertexts were computed once with an independent
// DES (the openssl command line's des-cbc, des-ede3-cbc and des-ede3-ecb).

namespace kt {

// clang-format off
const DesSelfTestVectors des_selftest_vectors = {
    {0x13, 0x34, 0x57, 0x79, 0x9b, 0xbc, 0xdf, 0xf1},
    {0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10},
    {'T', 'e', 's', 't', 'i', 'n', 'g', ' ', 'D', 'E', 'S', '.', 'D', 'E', 'S', '!'},
    {0x0a, 0xf0, 0xf3, 0x2c, 0x00, 0x4c, 0x1d, 0x11, 0xf0, 0x95, 0x35, 0xf2, 0x43, 0xc6, 0x57, 0xb4},
};

const TripleDesSelfTestVectors triple_des_selftest_vectors = {
    {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0xfe, 0xdc, 0xba, 0x98,
     0x76, 0x54, 0x32, 0x10, 0x89, 0xab, 0xcd, 0xef, 0x01, 0x23, 0x45, 0x67},
    {0x12, 0x34, 0x56, 0x78, 0x90, 0xab, 0xcd, 0xef},
    {'T', 'e', 's', 't', 'i', 'n', 'g', ' ', '3', 'D', 'E', 'S', '.', 'D', 'E', 'S'},
    {0xd0, 0xd7, 0x04, 0x21, 0x20, 0xb5, 0x2d, 0xbd, 0xd9, 0x65, 0x1e, 0x05, 0xb5, 0x1b, 0x1b, 0x03},
    {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0x23, 0x45, 0x67, 0x89,
     0xab, 0xcd, 0xef, 0x01, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0x01, 0x23},
    {'N', 'o', 'w', ' ', 'i', 's', ' ', 't'},
    {0x31, 0x4f, 0x83, 0x27, 0xfa, 0x7a, 0x09, 0xa8},
};
// clang-format on

namespace {

typedef void(KT_CALL *CbcFn)(void *data, int32_t len, const void *ks, void *iv);

// The CBC step of both self-tests, over a filled prockey: 16 bytes encrypted
// and compared, decrypted and compared, and then both directions must have
// left the last ciphertext block in their IV copies.
int cbc_known_answer(const void *ks, const uint8_t iv[8], const uint8_t plain[16], const uint8_t cipher[16],
                     CbcFn encrypt, CbcFn decrypt) {
    uint8_t buf[16], iv_enc[8], iv_dec[8];
    std::memcpy(iv_enc, iv, 8);
    std::memcpy(iv_dec, iv, 8);
    std::memcpy(buf, plain, 16);
    encrypt(buf, 16, ks, iv_enc);
    if (std::memcmp(buf, cipher, 16) != 0) return 0;
    decrypt(buf, 16, ks, iv_dec);
    if (std::memcmp(buf, plain, 16) != 0) return 0;
    return std::memcmp(iv_enc, iv_dec, 8) == 0 ? 1 : 0;
}

}  // namespace

int des_selftest_run(const DesSelfTestVectors &v) {
    alignas(DES_key_schedule) uint8_t ks[KT_DES_PROCKEY_SIZE];
    ktdes_prockey(v.key, ks);
    return cbc_known_answer(ks, v.iv, v.plain, v.cipher, ktdes_cbc_encrypt, ktdes_cbc_decrypt);
}

int triple_des_selftest_run(const TripleDesSelfTestVectors &v) {
    alignas(DES_key_schedule) uint8_t ks[KT_3DES_PROCKEY_SIZE];
    kt3des_prockey(v.key_a, ks);
    if (!cbc_known_answer(ks, v.iv, v.plain_a, v.cipher_a, kt3des_cbc_encrypt, kt3des_cbc_decrypt)) return 0;

    uint8_t buf[8];
    kt3des_prockey(v.key_b, ks);
    std::memcpy(buf, v.plain_b, 8);
    kt3des_ecb_encrypt(buf, 8, ks);
    if (std::memcmp(buf, v.cipher_b, 8) != 0) return 0;
    std::memcpy(buf, v.cipher_b, 8);
    kt3des_ecb_decrypt(buf, 8, ks);
    return std::memcmp(buf, v.plain_b, 8) == 0 ? 1 : 0;
}

}  // namespace kt

extern "C" int ktDESTest(void) { return kt::des_selftest_run(kt::des_selftest_vectors); }
extern "C" int kt3DESTest(void) { return kt::triple_des_selftest_run(kt::triple_des_selftest_vectors); }
