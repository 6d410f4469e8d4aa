// jxz1.cpp - the jxz1 keystream generator: a 96-bit Galois-form linear
// feedback register over P(x) = x^96 + q(x), clocked a byte at a time through
// a 256-entry table, whose image passes through a byte filter keyed by a
// 16-byte key block that changes after every 12-byte block.
//
// Register value V: the image (A, B, C each written most significant byte
// first) read as a little-endian number. So A holds the low 32 bits of V with
// its bytes reversed, C the high 32 bits, and a clock is V * x^8 mod P(x).
#include "jxz1.h"

#include "internal.h"
#include "platform.h"

namespace kt {
namespace {

constexpr int kBlock = 12;

// Zero at load; filled once under g_once, read-only afterwards.
Jxz1Words g_table[256];
uint32_t g_builds;
OnceFlag g_once = KT_ONCE_INIT;

Jxz1Words xor_words(const Jxz1Words &u, const Jxz1Words &v) { return {u.a ^ v.a, u.b ^ v.b, u.c ^ v.c}; }

// Multiplication by x mod P(x), in register form.
Jxz1Words double_words(const Jxz1Words &w) {
    const uint32_t l0 = bswap32(w.a), l1 = bswap32(w.b), l2 = bswap32(w.c);
    uint32_t m2 = (l2 << 1) | (l1 >> 31);
    uint32_t m1 = (l1 << 1) | (l0 >> 31);
    uint32_t m0 = l0 << 1;
    if (l2 >> 31) {
        m0 ^= kQ0;
        m1 ^= kQ1;
        m2 ^= kQ2;
    }
    return {bswap32(m0), bswap32(m1), bswap32(m2)};
}

// T[i] = i(x) * x^96 mod P(x): T[1] is q itself, each power of two doubles
// the one before, and the rest follow by linearity.
void build_table() {
    g_table[0] = {0, 0, 0};
    g_table[1] = {bswap32(kQ0), bswap32(kQ1), bswap32(kQ2)};
    for (unsigned k = 1; k < 8; ++k) {
        const unsigned top = 1u << k;
        g_table[top] = double_words(g_table[top >> 1]);
        for (unsigned j = 1; j < top; ++j) g_table[top + j] = xor_words(g_table[top], g_table[j]);
    }
    ++g_builds;
}

void ensure_table() { run_once(g_once, build_table); }

// V = V * x^8 mod P(x): the byte shifted out of the top of V (the low byte
// of C) selects the feedback.
inline void jxz1_clock(uint32_t &a, uint32_t &b, uint32_t &c) {
    const Jxz1Words &t = g_table[c & 255];
    const uint32_t nc = ((c >> 8) | (b << 24)) ^ t.c;
    const uint32_t nb = ((b >> 8) | (a << 24)) ^ t.b;
    a = (a >> 8) ^ t.a;
    b = nb;
    c = nc;
}

// S0..S3 += A, B, C, A^B^C, the key block's words stored big-endian.
inline void jxz1_add_words(uint8_t *kb, uint32_t a, uint32_t b, uint32_t c) {
    store_be32(kb, load_be32(kb) + a);
    store_be32(kb + 4, load_be32(kb + 4) + b);
    store_be32(kb + 8, load_be32(kb + 8) + c);
    store_be32(kb + 12, load_be32(kb + 12) + (a ^ b ^ c));
}

}  // namespace

const Jxz1Words *jxz1_table() { return g_table; }
uint32_t jxz1_table_builds() { return g_builds; }

}  // namespace kt

using namespace kt;

extern "C" {

void jxz1_init(void) { ensure_table(); }

void jxz1_load_keys(const void *key1, const void *key2, void *reg, void *key_block) {
    ensure_table();
    const uint8_t *k1 = static_cast<const uint8_t *>(key1);
    const uint8_t *k2 = static_cast<const uint8_t *>(key2);
    uint8_t image[kBlock];
    for (int i = 0; i < 6; ++i) {
        image[i] = uint8_t(k1[i] + k2[i]);
        image[6 + i] = k2[i];
    }
    uint32_t a = load_be32(image), b = load_be32(image + 4), c = load_be32(image + 8);
    wipe(image, sizeof image);
    if (c == 0) c = kF;  // V never starts at zero, a value the register never leaves
    uint8_t kb[16] = {};
    for (int round = 0; round < 10; ++round) {
        jxz1_clock(a, b, c);
        jxz1_add_words(kb, a, b, c);
    }
    std::memcpy(key_block, kb, sizeof kb);
    wipe(kb, sizeof kb);
    store_host32(reg, a);
    store_host32(static_cast<uint8_t *>(reg) + 4, b);
    store_host32(static_cast<uint8_t *>(reg) + 8, c);
}

int32_t jxz1_genblocks(void *reg, void *key_block, void *data, int32_t len) {
    if (len < kBlock) return len;
    // Callers are meant to have run jxz1_init or jxz1_load_keys; a stream
    // resumed from a saved register in a fresh process must not meet an
    // unbuilt table. After the first build this is one check of a flag.
    ensure_table();
    uint8_t *p = static_cast<uint8_t *>(data);
    uint8_t *r = static_cast<uint8_t *>(reg);
    uint32_t a = load_host32(r), b = load_host32(r + 4), c = load_host32(r + 8);
    uint8_t k[16];
    std::memcpy(k, key_block, sizeof k);
    for (; len >= kBlock; len -= kBlock, p += kBlock) {
        const uint32_t w[3] = {a, b, c};
        for (int j = 0; j < kBlock; ++j) {  // image byte j: most significant first
            const uint8_t v = uint8_t(w[j >> 2] >> (24 - 8 * (j & 3)));
            const uint8_t t = k[v & 15];
            p[j] ^= uint8_t(v ^ t ^ k[t & 15]);
        }
        jxz1_clock(a, b, c);
        jxz1_add_words(k, a, b, c);
    }
    std::memcpy(key_block, k, sizeof k);
    wipe(k, sizeof k);
    store_host32(r, a);
    store_host32(r + 4, b);
    store_host32(r + 8, c);
    return len;
}

}  // extern "C"
