// The constant AES tables, derived again from their definitions in FIPS 197:
// the S-box from the multiplicative inverse in GF(2^8) (found by search) and
// the affine map of §5.1.1, its inverse by search, the round tables from the
// columns that MixColumns and InvMixColumns make of one byte (§5.1.3,
// §5.3.3); and the word-wise GF(2^8) arithmetic the key schedule runs.
#include <gtest/gtest.h>

#include "aes_test_util.h"
#include "rijndaeltabs.h"
#include "test_util.h"

namespace {

struct Sboxes {
    uint8_t s[256], si[256];
};

Sboxes derive_sboxes() {
    Sboxes t{};
    for (int x = 0; x < 256; ++x) {
        uint8_t inv = 0;  // 0 maps to 0
        for (int y = 1; y < 256 && x; ++y)
            if (gf_mul(uint8_t(x), uint8_t(y)) == 1) inv = uint8_t(y);
        // b'_i = b_i ^ b_(i+4) ^ b_(i+5) ^ b_(i+6) ^ b_(i+7) ^ c_i, c = 0x63
        uint8_t out = 0;
        for (int i = 0; i < 8; ++i) {
            int bit = 0;
            for (int k : {0, 4, 5, 6, 7}) bit ^= (inv >> ((i + k) % 8)) & 1;
            bit ^= (0x63 >> i) & 1;
            out = uint8_t(out | bit << i);
        }
        t.s[x] = out;
    }
    for (int x = 0; x < 256; ++x)
        for (int y = 0; y < 256; ++y)
            if (t.s[y] == x) t.si[x] = uint8_t(y);
    return t;
}

// A column in the library's word convention: row 0 in the low byte.
uint32_t col(uint8_t r0, uint8_t r1, uint8_t r2, uint8_t r3) {
    return uint32_t(r0) | uint32_t(r1) << 8 | uint32_t(r2) << 16 | uint32_t(r3) << 24;
}
uint32_t rotl(uint32_t v, int n) { return n ? (v << n) | (v >> (32 - n)) : v; }

void expect_table(const char *name, const uint32_t (&table)[4][256], uint32_t (*entry)(int k, int x)) {
    for (int k = 0; k < 4; ++k)
        for (int x = 0; x < 256; ++x)
            ASSERT_EQ(table[k][x], entry(k, x)) << name << "[" << k << "][" << x << "]";
}

const Sboxes &sboxes() {
    static const Sboxes t = derive_sboxes();
    return t;
}

TEST(RijndaelTables, SboxDerivationMatchesFips197) {
    // FIPS 197 figures 7 and 14 and the example of §5.1.1.
    EXPECT_EQ(sboxes().s[0x00], 0x63);
    EXPECT_EQ(sboxes().s[0x53], 0xed);
    EXPECT_EQ(sboxes().s[0xff], 0x16);
    EXPECT_EQ(sboxes().si[0x00], 0x52);
    EXPECT_EQ(sboxes().si[0xed], 0x53);
}

TEST(RijndaelTables, EveryEntryMatchesItsDefinition) {
    using namespace kt::aes;
    expect_table("Te", Te, [](int k, int x) {
        const uint8_t s = sboxes().s[x];
        return rotl(col(gf_mul(s, 2), s, s, gf_mul(s, 3)), 8 * k);
    });
    expect_table("Td", Td, [](int k, int x) {
        const uint8_t s = sboxes().si[x];
        return rotl(col(gf_mul(s, 14), gf_mul(s, 9), gf_mul(s, 13), gf_mul(s, 11)), 8 * k);
    });
    expect_table("Te_last", Te_last, [](int k, int x) { return uint32_t(sboxes().s[x]) << (8 * k); });
    expect_table("Td_last", Td_last, [](int k, int x) { return uint32_t(sboxes().si[x]) << (8 * k); });
    // Rcon[i] = x^i in GF(2^8) (FIPS 197 §5.2).
    uint8_t x = 1;
    for (int i = 0; i < 10; ++i, x = gf_mul(x, 2)) { EXPECT_EQ(Rcon[i], x) << i; }
}

// The key schedule calls these at run time; |opaque| keeps the compiler from
// folding them. Every product of two bytes, in every byte lane.
TEST(RijndaelTables, WordwiseArithmeticAtRunTime) {
    volatile uint32_t opaque = 0;
    for (uint32_t a = 0; a < 256; ++a) {
        for (uint32_t b = 0; b < 256; b += 4) {
            const uint32_t bs = (b | (b + 1) << 8 | (b + 2) << 16 | (b + 3) << 24) ^ opaque;
            const uint32_t got = kt::aes::gf_mul4(a * 0x01010101u, bs);
            for (uint32_t j = 0; j < 4; ++j)
                ASSERT_EQ(uint8_t(got >> (8 * j)), gf_mul(uint8_t(a), uint8_t(b + j))) << a << " * " << b + j;
        }
        const uint32_t lanes = (a | (a ^ 0x5a) << 8 | (255 - a) << 16 | (a * 7 & 0xff) << 24) ^ opaque;
        const uint32_t sub = kt::aes::sub_bytes4(lanes), twice = kt::aes::xtime4(lanes);
        for (uint32_t j = 0; j < 4; ++j) {
            const uint8_t x = uint8_t(lanes >> (8 * j));
            ASSERT_EQ(uint8_t(sub >> (8 * j)), sboxes().s[x]) << int(x);
            ASSERT_EQ(uint8_t(twice >> (8 * j)), gf_mul(x, 2)) << int(x);
        }
    }
}

}  // namespace
