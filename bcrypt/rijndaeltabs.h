// rijndaeltabs.h - the constant AES tables (FIPS 197), built by the compiler
// from the S-box S and its inverse Si (§5.1.1, §5.3.2), products in GF(2^8)
// as in §4.2. Words hold one state column with row 0 in the low-order byte.
// Everything here is constant data or constexpr: nothing runs at load time.
#ifndef KTBCRYPT_RIJNDAELTABS_H
#define KTBCRYPT_RIJNDAELTABS_H

#include <cstdint>

namespace kt {
namespace aes {

// ---------------------------------------------------------------------------
// GF(2^8) arithmetic on the four bytes of a word at once. Masks instead of
// branches or lookups, and shifts instead of multiplications (some PowerPC
// cores finish a multiply early on small operands), so these take the same
// time for every input: the key schedule runs SubWord through them.

constexpr uint32_t kLow = 0x01010101;

// Each byte times x (2), modulo x^8 + x^4 + x^3 + x + 1.
constexpr uint32_t xtime4(uint32_t v) {
    const uint32_t hi = (v >> 7) & kLow;  // 0x1b where a byte overflows
    return ((v & 0x7f7f7f7f) << 1) ^ hi ^ (hi << 1) ^ (hi << 3) ^ (hi << 4);
}

// Each byte of |a| times the same byte of |b|, shift and add over b's bits.
constexpr uint32_t gf_mul4(uint32_t a, uint32_t b) {
    uint32_t r = 0;
    for (int i = 0; i < 8; ++i) {
        const uint32_t bit = (b >> i) & kLow;
        r ^= a & ((bit << 8) - bit);  // 0xff in each byte whose bit i is set
        a = xtime4(a);
    }
    return r;
}

// Each byte's multiplicative inverse as x^254 (0 stays 0), by the chain
// 2, 3, 6, 12, 15, 30, 60, 120, 240, 252, 254.
constexpr uint32_t gf_inv4(uint32_t x) {
    const uint32_t x2 = gf_mul4(x, x), x3 = gf_mul4(x2, x), x6 = gf_mul4(x3, x3);
    const uint32_t x12 = gf_mul4(x6, x6), x15 = gf_mul4(x12, x3), x30 = gf_mul4(x15, x15);
    const uint32_t x60 = gf_mul4(x30, x30), x120 = gf_mul4(x60, x60), x240 = gf_mul4(x120, x120);
    return gf_mul4(gf_mul4(x240, x12), x2);
}

// Each byte rotated left by n (1..7) within itself.
constexpr uint32_t rotl8x4(uint32_t v, int n) {
    return ((v << n) & ((0xffu << n) & 0xff) * kLow) | ((v >> (8 - n)) & (0xffu >> (8 - n)) * kLow);
}

// SubBytes on four bytes (FIPS 197 §5.1.1): the inverse, then the affine map
// b ^ rotl(b, 1) ^ rotl(b, 2) ^ rotl(b, 3) ^ rotl(b, 4) ^ 0x63 in each byte.
// Deriving S from its definition keeps one source for the tables below and
// for the constant-time key schedule, and leaves no 256 literals to mistype.
constexpr uint32_t sub_bytes4(uint32_t w) {
    const uint32_t b = gf_inv4(w);
    return b ^ rotl8x4(b, 1) ^ rotl8x4(b, 2) ^ rotl8x4(b, 3) ^ rotl8x4(b, 4) ^ 0x63636363;
}

// ---------------------------------------------------------------------------
// The round tables.

struct Tables {
    // Te[0][x] is the column (2*S[x], S[x], S[x], 3*S[x]); Te[k] is Te[0]
    // rotated left by 8*k bits.
    uint32_t Te[4][256];
    // Td[0][x] is the column (14*Si[x], 9*Si[x], 13*Si[x], 11*Si[x]); Td[k] is
    // Td[0] rotated left by 8*k bits.
    uint32_t Td[4][256];
    // The last round's: S[x] alone in byte k of Te_last[k][x], Si[x] alone in
    // byte k of Td_last[k][x].
    uint32_t Te_last[4][256];
    uint32_t Td_last[4][256];
};

constexpr uint32_t rotl32c(uint32_t v, int n) { return n ? (v << n) | (v >> (32 - n)) : v; }

constexpr Tables make_tables() {
    Tables t{};
    uint8_t s[256] = {}, si[256] = {};
    for (uint32_t x = 0; x < 256; x += 4) {
        const uint32_t four = sub_bytes4(x | (x + 1) << 8 | (x + 2) << 16 | (x + 3) << 24);
        for (uint32_t j = 0; j < 4; ++j) s[x + j] = uint8_t(four >> (8 * j));
    }
    for (int x = 0; x < 256; ++x) si[s[x]] = uint8_t(x);
    for (int x = 0; x < 256; ++x) {
        const uint32_t te = gf_mul4(s[x] * kLow, 0x03010102), td = gf_mul4(si[x] * kLow, 0x0b0d090e);
        for (int k = 0; k < 4; ++k) {
            t.Te[k][x] = rotl32c(te, 8 * k);
            t.Td[k][x] = rotl32c(td, 8 * k);
            t.Te_last[k][x] = uint32_t(s[x]) << (8 * k);
            t.Td_last[k][x] = uint32_t(si[x]) << (8 * k);
        }
    }
    return t;
}

inline constexpr Tables tables = make_tables();
inline constexpr const uint32_t (&Te)[4][256] = tables.Te;
inline constexpr const uint32_t (&Td)[4][256] = tables.Td;
inline constexpr const uint32_t (&Te_last)[4][256] = tables.Te_last;
inline constexpr const uint32_t (&Td_last)[4][256] = tables.Td_last;

// S and Si at entries of FIPS 197 figures 7 and 14, and the round tables at
// 0x00: (2, 1, 1, 3) * 0x63 and (14, 9, 13, 11) * 0x52, and at the entries
// whose S or Si is 0.
static_assert(Te_last[0][0x00] == 0x63 && Te_last[0][0x53] == 0xed && Te_last[3][0xff] == 0x16000000,
              "S-box");
static_assert(Td_last[0][0x00] == 0x52 && Td_last[0][0xed] == 0x53 && Td_last[1][0x16] == 0xff00,
              "inverse S-box");
static_assert(Te[0][0x00] == 0xa56363c6 && Te[1][0x00] == 0x6363c6a5 && Te[0][0x52] == 0,
              "forward round table");
static_assert(Td[0][0x00] == 0x50a7f451 && Td[0][0x63] == 0, "inverse round table");

// FIPS 197 §5.2 round constants.
inline constexpr uint8_t Rcon[10] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1b, 0x36};

}  // namespace aes
}  // namespace kt

#endif  // KTBCRYPT_RIJNDAELTABS_H
