// rc2.cpp - RC2 (RFC 2268): the key expansion of §2 with effective key bits
// into the 128-byte prockey, the block transforms of §3 and §4, and CBC in the
// library's scheme.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cbc.h"
#include "internal.h"
#include "prockeys.h"

namespace kt {
namespace {

// RFC 2268 §2: PITABLE, a permutation of 0..255 from the digits of pi.
const uint8_t PITABLE[256] = {
    0xd9, 0x78, 0xf9, 0xc4, 0x19, 0xdd, 0xb5, 0xed, 0x28, 0xe9, 0xfd, 0x79, 0x4a, 0xa0, 0xd8, 0x9d,
    0xc6, 0x7e, 0x37, 0x83, 0x2b, 0x76, 0x53, 0x8e, 0x62, 0x4c, 0x64, 0x88, 0x44, 0x8b, 0xfb, 0xa2,
    0x17, 0x9a, 0x59, 0xf5, 0x87, 0xb3, 0x4f, 0x13, 0x61, 0x45, 0x6d, 0x8d, 0x09, 0x81, 0x7d, 0x32,
    0xbd, 0x8f, 0x40, 0xeb, 0x86, 0xb7, 0x7b, 0x0b, 0xf0, 0x95, 0x21, 0x22, 0x5c, 0x6b, 0x4e, 0x82,
    0x54, 0xd6, 0x65, 0x93, 0xce, 0x60, 0xb2, 0x1c, 0x73, 0x56, 0xc0, 0x14, 0xa7, 0x8c, 0xf1, 0xdc,
    0x12, 0x75, 0xca, 0x1f, 0x3b, 0xbe, 0xe4, 0xd1, 0x42, 0x3d, 0xd4, 0x30, 0xa3, 0x3c, 0xb6, 0x26,
    0x6f, 0xbf, 0x0e, 0xda, 0x46, 0x69, 0x07, 0x57, 0x27, 0xf2, 0x1d, 0x9b, 0xbc, 0x94, 0x43, 0x03,
    0xf8, 0x11, 0xc7, 0xf6, 0x90, 0xef, 0x3e, 0xe7, 0x06, 0xc3, 0xd5, 0x2f, 0xc8, 0x66, 0x1e, 0xd7,
    0x08, 0xe8, 0xea, 0xde, 0x80, 0x52, 0xee, 0xf7, 0x84, 0xaa, 0x72, 0xac, 0x35, 0x4d, 0x6a, 0x2a,
    0x96, 0x1a, 0xd2, 0x71, 0x5a, 0x15, 0x49, 0x74, 0x4b, 0x9f, 0xd0, 0x5e, 0x04, 0x18, 0xa4, 0xec,
    0xc2, 0xe0, 0x41, 0x6e, 0x0f, 0x51, 0xcb, 0xcc, 0x24, 0x91, 0xaf, 0x50, 0xa1, 0xf4, 0x70, 0x39,
    0x99, 0x7c, 0x3a, 0x85, 0x23, 0xb8, 0xb4, 0x7a, 0xfc, 0x02, 0x36, 0x5b, 0x25, 0x55, 0x97, 0x31,
    0x2d, 0x5d, 0xfa, 0x98, 0xe3, 0x8a, 0x92, 0xae, 0x05, 0xdf, 0x29, 0x10, 0x67, 0x6c, 0xba, 0xc9,
    0xd3, 0x00, 0xe6, 0xcf, 0xe1, 0x9e, 0xa8, 0x2c, 0x63, 0x16, 0x01, 0x3f, 0x58, 0xe2, 0x89, 0xa9,
    0x0d, 0x38, 0x34, 0x1b, 0xab, 0x33, 0xff, 0xb0, 0xbb, 0x48, 0x0c, 0x5f, 0xb9, 0xb1, 0xcd, 0x2e,
    0xc5, 0xf3, 0xdb, 0x47, 0xe5, 0xa5, 0x9c, 0x77, 0x0a, 0xa6, 0x20, 0x68, 0xfe, 0x7f, 0xc1, 0xad,
};

// The prockey is the expanded key L[0..127] (prockeys.h).
using kt::prockey::Rc2Key;

inline uint32_t key_word(const uint8_t *L, uint32_t i) { return load_le16(L + 2 * i); }

// Encryption keeps R0..R3 as 16-bit words, so the compiler rotates them with
// one 16-bit instruction and no zero-extension on the critical path.
// Decryption keeps them in 32-bit variables: only the low 16 bits count, the
// bits above may hold borrows, which never reach the low half of a subtract
// or a logic op and are dropped by the rotate, the table index and the store.
inline uint32_t ror16(uint32_t v, unsigned n) { return rotr16(uint16_t(v), n); }

// The compiler would otherwise reassociate the sums below and put the key
// word back on the critical path; an empty asm pins t as computed.
#if defined(__GNUC__)
inline void keep_order(uint32_t &t) { __asm__("" : "+r"(t)); }
#else
inline void keep_order(uint32_t &) {}
#endif

// One step of a mixing round (§3.1): r += K + ((x & y) | (~x & z)), rotated.
// x is the word computed just before, so the select is written as
// ((y ^ z) & x) ^ z, with the key word added off that dependency chain.
inline uint16_t mix_step(uint32_t r, uint32_t k, uint32_t x, uint32_t y, uint32_t z, unsigned s) {
    uint32_t t = r + k;
    keep_order(t);
    return rotl16(uint16_t(t + (((y ^ z) & x) ^ z)), s);
}

// The inverse step (§4.1): here z is the newest word, so its AND is taken
// last, alone, and subtracted last; everything else is ready before it.
inline uint32_t unmix_step(uint32_t r, uint32_t k, uint32_t x, uint32_t y, uint32_t z, unsigned s) {
    uint32_t t = (ror16(r, s) - k) - (x & y);
    keep_order(t);
    return t - (~x & z);
}

// Five mixing rounds, a mash (§3.2), six mixing rounds, a mash, five mixing
// rounds.
inline void rc2_encrypt_words(const uint8_t *L, uint16_t &r0, uint16_t &r1, uint16_t &r2, uint16_t &r3) {
    for (unsigned j = 0; j < 64; j += 4) {
        r0 = mix_step(r0, key_word(L, j), r3, r2, r1, 1);
        r1 = mix_step(r1, key_word(L, j + 1), r0, r3, r2, 2);
        r2 = mix_step(r2, key_word(L, j + 2), r1, r0, r3, 3);
        r3 = mix_step(r3, key_word(L, j + 3), r2, r1, r0, 5);
        if (j == 16 || j == 40) {
            r0 += key_word(L, r3 & 63);
            r1 += key_word(L, r0 & 63);
            r2 += key_word(L, r1 & 63);
            r3 += key_word(L, r2 & 63);
        }
    }
}

// §4: the rounds in reverse, R3 first; unmixing K[j..j+3] undoes mix(j).
inline void rc2_decrypt_words(const uint8_t *L, uint32_t &r0, uint32_t &r1, uint32_t &r2, uint32_t &r3) {
// Unrolled, so the out-of-order core overlaps one block's tail with the next
// block's head (the blocks of CBC decryption are independent).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC unroll 16
#endif
    for (unsigned j = 64; j > 0; j -= 4) {
        r3 = unmix_step(r3, key_word(L, j - 1), r2, r1, r0, 5);
        r2 = unmix_step(r2, key_word(L, j - 2), r1, r0, r3, 3);
        r1 = unmix_step(r1, key_word(L, j - 3), r0, r3, r2, 2);
        r0 = unmix_step(r0, key_word(L, j - 4), r3, r2, r1, 1);
        if (j == 48 || j == 24) {
            r3 -= key_word(L, r2 & 63);
            r2 -= key_word(L, r1 & 63);
            r1 -= key_word(L, r0 & 63);
            r0 -= key_word(L, r3 & 63);
        }
    }
}

void rc2_block_encrypt(const void *ks, uint8_t *block) {
    const uint8_t *L = static_cast<const uint8_t *>(ks);
    uint16_t r0 = load_le16(block), r1 = load_le16(block + 2), r2 = load_le16(block + 4),
             r3 = load_le16(block + 6);
    rc2_encrypt_words(L, r0, r1, r2, r3);
    store_le16(block, uint16_t(r0));
    store_le16(block + 2, uint16_t(r1));
    store_le16(block + 4, uint16_t(r2));
    store_le16(block + 6, uint16_t(r3));
}

// CBC decryption one block at a time (cbc.h): the XOR with the block before
// is done on the words, so each block is stored once, and not stored and
// then read back and rewritten.
struct Rc2Decrypt {
    const uint8_t *L;
    template <size_t W>
    void batch(uint8_t *p, const uint8_t *prev) const {
        static_assert(W == 1, "one block at a time");
        uint32_t r0 = load_le16(p), r1 = load_le16(p + 2), r2 = load_le16(p + 4), r3 = load_le16(p + 6);
        rc2_decrypt_words(L, r0, r1, r2, r3);
        store_le16(p, uint16_t(r0 ^ load_le16(prev)));
        store_le16(p + 2, uint16_t(r1 ^ load_le16(prev + 2)));
        store_le16(p + 4, uint16_t(r2 ^ load_le16(prev + 4)));
        store_le16(p + 6, uint16_t(r3 ^ load_le16(prev + 6)));
    }
};

}  // namespace
}  // namespace kt

extern "C" {

uint32_t ktrc2_prockey_size(void) { return sizeof(kt::Rc2Key); }

uint32_t ktrc2_keyschedule(void *ks, const void *key, uint32_t key_len, uint32_t effective_bits) {
    using kt::PITABLE;
    if (key_len < 1 || key_len > 128 || effective_bits > 1024) return 0;  // refused, nothing written
    const uint32_t t1 = effective_bits == 0 ? 1024 : effective_bits;
    uint8_t *L = static_cast<uint8_t *>(ks);

    // §2: expand to 128 bytes, then cut the search space down to t1 bits.
    std::memcpy(L, key, key_len);
    for (uint32_t i = key_len; i < 128; ++i) L[i] = PITABLE[(L[i - 1] + L[i - key_len]) & 0xff];
    const uint32_t t8 = (t1 + 7) / 8;
    const unsigned tm = 0xffu >> ((0u - t1) & 7);
    L[128 - t8] = PITABLE[L[128 - t8] & tm];
    for (uint32_t i = 128 - t8; i-- > 0;) L[i] = PITABLE[L[i + 1] ^ L[i + t8]];
    return 128;
}

void ktrc2_cbc_encrypt(void *data, int32_t len, const void *ks, void *iv) {
    kt::cbc_encrypt<8>(static_cast<uint8_t *>(data), len, static_cast<uint8_t *>(iv),
                       [ks](uint8_t *block) { kt::rc2_block_encrypt(ks, block); });
}

void ktrc2_cbc_decrypt(void *data, int32_t len, const void *ks, void *iv) {
    kt::cbc::decrypt<8, 1>(static_cast<uint8_t *>(data), len, static_cast<uint8_t *>(iv),
                           kt::Rc2Decrypt{static_cast<const uint8_t *>(ks)});
}

}  // extern "C"
