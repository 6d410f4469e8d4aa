// twofish_tables.h - the fixed parts of Twofish's g function (Schneier et al.,
// "Twofish: A 128-Bit Block Cipher", 1998): the 4-bit tables of q0 and q1
// (§4.3.5), the MDS matrix (§4.2), and the permutations and MDS product
// tables built from them by the compiler. Constant data and constexpr only:
// nothing runs at load time or on first use. Not installed.
#ifndef KTBCRYPT_TWOFISH_TABLES_H
#define KTBCRYPT_TWOFISH_TABLES_H

#include <cstdint>

namespace kt {
namespace twofish {

// The 4-bit tables t0..t3 from which q0 and q1 are built.
inline constexpr uint8_t Q0_T[4][16] = {
    {0x8, 0x1, 0x7, 0xd, 0x6, 0xf, 0x3, 0x2, 0x0, 0xb, 0x5, 0x9, 0xe, 0xc, 0xa, 0x4},
    {0xe, 0xc, 0xb, 0x8, 0x1, 0x2, 0x3, 0x5, 0xf, 0x4, 0xa, 0x6, 0x7, 0x0, 0x9, 0xd},
    {0xb, 0xa, 0x5, 0xe, 0x6, 0xd, 0x9, 0x0, 0xc, 0x8, 0xf, 0x3, 0x2, 0x4, 0x7, 0x1},
    {0xd, 0x7, 0xf, 0x4, 0x1, 0x2, 0x6, 0xe, 0x9, 0xb, 0x3, 0x0, 0x8, 0x5, 0xc, 0xa},
};
inline constexpr uint8_t Q1_T[4][16] = {
    {0x2, 0x8, 0xb, 0xd, 0xf, 0x7, 0x6, 0xe, 0x3, 0x1, 0x9, 0x4, 0x0, 0xa, 0xc, 0x5},
    {0x1, 0xe, 0x2, 0xb, 0x4, 0xc, 0x3, 0x7, 0x6, 0xd, 0xa, 0x5, 0xf, 0x9, 0x0, 0x8},
    {0x4, 0xc, 0x7, 0x5, 0x1, 0x6, 0x9, 0xa, 0x0, 0xe, 0xd, 0x8, 0x2, 0xb, 0x3, 0xf},
    {0xb, 0x9, 0x5, 0x1, 0xc, 0x3, 0xd, 0xe, 0x6, 0x4, 0x7, 0xf, 0x2, 0x0, 0x8, 0xa},
};

// The MDS matrix, over GF(2^8) modulo x^8 + x^6 + x^5 + x^3 + 1.
inline constexpr uint8_t MDS[4][4] = {
    {0x01, 0xef, 0x5b, 0x5b},
    {0x5b, 0xef, 0xef, 0x01},
    {0xef, 0x5b, 0x01, 0xef},
    {0xef, 0x01, 0xef, 0x5b},
};
inline constexpr unsigned MDS_POLY = 0x169;

constexpr unsigned gf_mul(unsigned a, unsigned b, unsigned poly) {
    unsigned r = 0;
    for (; b; b >>= 1) {
        if (b & 1) r ^= a;
        a <<= 1;
        if (a & 0x100) a ^= poly;
    }
    return r;
}

constexpr unsigned ror4(unsigned x) { return ((x >> 1) | (x << 3)) & 0xf; }

// q(x) by the nibble construction of §4.3.5 from the t-tables of q0 or q1.
constexpr uint8_t q_permute(const uint8_t (&t)[4][16], unsigned x) {
    const unsigned a0 = x >> 4, b0 = x & 0xf;
    const unsigned a1 = a0 ^ b0, b1 = (a0 ^ ror4(b0) ^ (a0 << 3)) & 0xf;
    const unsigned a2 = t[0][a1], b2 = t[1][b1];
    const unsigned a3 = a2 ^ b2, b3 = (a2 ^ ror4(b2) ^ (a2 << 3)) & 0xf;
    return uint8_t(t[3][b3] << 4 | t[2][a3]);
}

// Column j of the MDS product tables (and of a key's full tables) goes
// through q1 for j = 0, 2 and q0 for 1, 3: h's last permutation (§4.3.2).
constexpr bool column_uses_q0(unsigned j) { return (j & 1) != 0; }

struct Tables {
    uint8_t q[2][256];    // q0, q1
    uint32_t mt[4][256];  // MDS column j times q(x), byte i of the word is row i
};

constexpr Tables make_tables() {
    Tables t{};
    for (unsigned x = 0; x < 256; ++x) {
        t.q[0][x] = q_permute(Q0_T, x);
        t.q[1][x] = q_permute(Q1_T, x);
    }
    for (unsigned j = 0; j < 4; ++j) {
        for (unsigned x = 0; x < 256; ++x) {
            const unsigned y = t.q[column_uses_q0(j) ? 0 : 1][x];
            uint32_t w = 0;
            for (unsigned i = 0; i < 4; ++i) w |= uint32_t(gf_mul(MDS[i][j], y, MDS_POLY)) << (8 * i);
            t.mt[j][x] = w;
        }
    }
    return t;
}

inline constexpr Tables tables = make_tables();

// q0 and q1 as the paper tabulates them (they begin a9 67 b3 e8 and
// 75 f3 c6 f4), and the product tables at both ends: at x = 0, the column of
// factor 1 holds q(0) itself and the others 0x5b * q(0) and 0xef * q(0).
static_assert(tables.q[0][0] == 0xa9 && tables.q[0][1] == 0x67 && tables.q[0][2] == 0xb3 &&
                  tables.q[0][3] == 0xe8 && tables.q[0][255] == 0xe0,
              "q0");
static_assert(tables.q[1][0] == 0x75 && tables.q[1][1] == 0xf3 && tables.q[1][2] == 0xc6 &&
                  tables.q[1][3] == 0xf4 && tables.q[1][255] == 0x91,
              "q1");
static_assert(tables.mt[0][0] == 0xbcbc3275 && tables.mt[1][0] == 0xa9d93939 &&
                  tables.mt[2][0] == 0xbc75bc32 && tables.mt[3][0] == 0xd939a9d9,
              "MDS columns times q(0)");
static_assert(tables.mt[0][255] == 0x1313ef91 && tables.mt[1][255] == 0xe0d8a8a8 &&
                  tables.mt[2][255] == 0x139113ef && tables.mt[3][255] == 0xd8a8e0d8,
              "MDS columns times q(255)");

}  // namespace twofish
}  // namespace kt

#endif  // KTBCRYPT_TWOFISH_TABLES_H
