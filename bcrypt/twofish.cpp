// twofish.cpp - Twofish as its authors specify it (Schneier et al., "Twofish:
// A 128-Bit Block Cipher", 1998): the key set-up into the 1204-byte prockey
// with its key-dependent S-box bytes, the 16-round block transforms, and CBC
// in the library's scheme. Table-driven, so not constant-time.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "internal.h"
#include "platform.h"

namespace kt {
namespace {

// The prockey as stored: host-order words, read through memcpy because the
// caller's buffer may have any alignment.
struct TwofishKey {
    uint32_t k;            // key words / 2: 2, 3 or 4 (0 marks a refused key)
    uint32_t K[40];        // K0-K3 input, K4-K7 output whitening, K8-K39 round keys
    uint32_t S[4];         // S(k-1), ..., S0 in slots 0..k-1; slots from k on unwritten
    uint8_t SB[4][256];    // h's bytes under S, before the last q of each byte
};
static_assert(sizeof(TwofishKey) == KT_TWOFISH_PROCKEY_SIZE, "Twofish prockey layout");

// The 4-bit tables t0..t3 from which q0 and q1 are built (§4.3.5).
const uint8_t Q0_T[4][16] = {
    {0x8, 0x1, 0x7, 0xd, 0x6, 0xf, 0x3, 0x2, 0x0, 0xb, 0x5, 0x9, 0xe, 0xc, 0xa, 0x4},
    {0xe, 0xc, 0xb, 0x8, 0x1, 0x2, 0x3, 0x5, 0xf, 0x4, 0xa, 0x6, 0x7, 0x0, 0x9, 0xd},
    {0xb, 0xa, 0x5, 0xe, 0x6, 0xd, 0x9, 0x0, 0xc, 0x8, 0xf, 0x3, 0x2, 0x4, 0x7, 0x1},
    {0xd, 0x7, 0xf, 0x4, 0x1, 0x2, 0x6, 0xe, 0x9, 0xb, 0x3, 0x0, 0x8, 0x5, 0xc, 0xa},
};
const uint8_t Q1_T[4][16] = {
    {0x2, 0x8, 0xb, 0xd, 0xf, 0x7, 0x6, 0xe, 0x3, 0x1, 0x9, 0x4, 0x0, 0xa, 0xc, 0x5},
    {0x1, 0xe, 0x2, 0xb, 0x4, 0xc, 0x3, 0x7, 0x6, 0xd, 0xa, 0x5, 0xf, 0x9, 0x0, 0x8},
    {0x4, 0xc, 0x7, 0x5, 0x1, 0x6, 0x9, 0xa, 0x0, 0xe, 0xd, 0x8, 0x2, 0xb, 0x3, 0xf},
    {0xb, 0x9, 0x5, 0x1, 0xc, 0x3, 0xd, 0xe, 0x6, 0x4, 0x7, 0xf, 0x2, 0x0, 0x8, 0xa},
};

// The MDS matrix (§4.2), over GF(2^8) modulo x^8 + x^6 + x^5 + x^3 + 1.
const uint8_t MDS[4][4] = {
    {0x01, 0xef, 0x5b, 0x5b},
    {0x5b, 0xef, 0xef, 0x01},
    {0xef, 0x5b, 0x01, 0xef},
    {0xef, 0x01, 0xef, 0x5b},
};
const unsigned MDS_POLY = 0x169;
const unsigned RS_POLY = 0x14d;  // x^8 + x^6 + x^3 + x^2 + 1, for the RS code

// Library-wide tables, built once per process on first use and read-only
// afterwards. Plain zero-initialised storage: nothing runs at load.
struct TwofishTables {
    uint8_t q[2][256];     // q0, q1
    uint32_t mt[4][256];   // MDS column j times q(x), q = q1 for j = 0, 2 and q0 for j = 1, 3
};
TwofishTables tables;
OnceFlag q_built = KT_ONCE_INIT;
OnceFlag mt_built = KT_ONCE_INIT;

inline unsigned ror4(unsigned x) { return ((x >> 1) | (x << 3)) & 0xf; }

uint8_t q_permute(const uint8_t t[4][16], unsigned x) {
    const unsigned a0 = x >> 4, b0 = x & 0xf;
    const unsigned a1 = a0 ^ b0, b1 = (a0 ^ ror4(b0) ^ (a0 << 3)) & 0xf;
    const unsigned a2 = t[0][a1], b2 = t[1][b1];
    const unsigned a3 = a2 ^ b2, b3 = (a2 ^ ror4(b2) ^ (a2 << 3)) & 0xf;
    return uint8_t(t[3][b3] << 4 | t[2][a3]);
}

void build_q() {
    for (unsigned x = 0; x < 256; ++x) {
        tables.q[0][x] = q_permute(Q0_T, x);
        tables.q[1][x] = q_permute(Q1_T, x);
    }
}

unsigned gf_mul(unsigned a, unsigned b, unsigned poly) {
    unsigned r = 0;
    for (; b; b >>= 1) {
        if (b & 1) r ^= a;
        a <<= 1;
        if (a & 0x100) a ^= poly;
    }
    return r;
}

void build_mt() {
    for (unsigned j = 0; j < 4; ++j) {
        const uint8_t *q = tables.q[(j & 1) ? 0 : 1];
        for (unsigned x = 0; x < 256; ++x) {
            uint32_t w = 0;
            for (unsigned i = 0; i < 4; ++i) w |= uint32_t(gf_mul(MDS[i][j], q[x], MDS_POLY)) << (8 * i);
            tables.mt[j][x] = w;
        }
    }
}

// MT is built from Q0/Q1, so the second build waits for the first.
void ensure_tables() {
    run_once(q_built, build_q);
    run_once(mt_built, build_mt);
}

inline uint8_t byte_of(uint32_t w, unsigned j) { return uint8_t(w >> (8 * j)); }

// Which of q0 (0) and q1 (1) each layer of h applies to bytes 0..3, from the
// outermost key word in (layer 4, only for k = 4) to the last before the final
// permutation, which is q1, q0, q1, q0 and folded into MT (§4.3.2).
const uint8_t H_LAYER4[4] = {1, 0, 0, 1};
const uint8_t H_LAYER3[4] = {1, 1, 0, 0};
const uint8_t H_LAYER2[4] = {0, 1, 0, 1};
const uint8_t H_LAYER1[4] = {0, 0, 1, 1};

// Byte j of h(X, L) for k list words, stopped before its last permutation.
uint8_t h_byte(unsigned j, uint8_t x, const uint32_t *L, unsigned k) {
    if (k == 4) x = tables.q[H_LAYER4[j]][x] ^ byte_of(L[3], j);
    if (k >= 3) x = tables.q[H_LAYER3[j]][x] ^ byte_of(L[2], j);
    x = tables.q[H_LAYER2[j]][x] ^ byte_of(L[1], j);
    return tables.q[H_LAYER1[j]][x] ^ byte_of(L[0], j);
}

// h(i * 0x01010101, L): every input byte is i.
uint32_t h_repeated(uint8_t i, const uint32_t *L, unsigned k) {
    return tables.mt[0][h_byte(0, i, L, k)] ^ tables.mt[1][h_byte(1, i, L, k)] ^
           tables.mt[2][h_byte(2, i, L, k)] ^ tables.mt[3][h_byte(3, i, L, k)];
}

// One step of the remainder by the RS code's generator
// x^4 + (a + 1/a) x^3 + a x^2 + (a + 1/a) x + 1, with a = x in GF(2^8)/RS_POLY.
uint32_t rs_step(uint32_t r) {
    const uint32_t b = r >> 24;
    const uint32_t g2 = ((b << 1) ^ ((b & 0x80) ? RS_POLY : 0)) & 0xff;
    const uint32_t g3 = ((b >> 1) ^ ((b & 1) ? RS_POLY >> 1 : 0)) ^ g2;
    return (r << 8) ^ (g3 << 24) ^ (g2 << 16) ^ (g3 << 8) ^ b;
}

// S = RS * (M(2i), M(2i+1)) as bytes, done as the remainder of the 64-bit
// value with the odd word in the high half (§4.3).
uint32_t rs_encode(uint32_t even, uint32_t odd) {
    uint32_t r = odd;
    for (int i = 0; i < 4; ++i) r = rs_step(r);
    r ^= even;
    for (int i = 0; i < 4; ++i) r = rs_step(r);
    return r;
}

// Expanded-key word i of a caller's prockey.
inline uint32_t kw(const uint8_t *ks, int i) { return load_host32(ks + offsetof(TwofishKey, K) + 4 * i); }

// g(X) through the per-key bytes and the shared MDS tables. g1 takes X <<< 8,
// which is X's bytes in the order 3, 0, 1, 2.
inline uint32_t g0(const uint8_t *sb, uint32_t x) {
    return tables.mt[0][sb[x & 0xff]] ^ tables.mt[1][sb[256 + ((x >> 8) & 0xff)]] ^
           tables.mt[2][sb[512 + ((x >> 16) & 0xff)]] ^ tables.mt[3][sb[768 + (x >> 24)]];
}
inline uint32_t g1(const uint8_t *sb, uint32_t x) {
    return tables.mt[0][sb[x >> 24]] ^ tables.mt[1][sb[256 + (x & 0xff)]] ^
           tables.mt[2][sb[512 + ((x >> 8) & 0xff)]] ^ tables.mt[3][sb[768 + ((x >> 16) & 0xff)]];
}

// Round r: F from a and b, into c and d. The words are not swapped between
// rounds; the next round passes them in the other order.
#define TF_ENCRYPT_ROUND(r, a, b, c, d)                              \
    do {                                                             \
        const uint32_t t0 = g0(sb, a), t1 = g1(sb, b);               \
        c = rotr32(c ^ (t0 + t1 + kw(k, 2 * (r) + 8)), 1);           \
        d = rotl32(d, 1) ^ (t0 + 2 * t1 + kw(k, 2 * (r) + 9));       \
    } while (0)

#define TF_DECRYPT_ROUND(r, a, b, c, d)                              \
    do {                                                             \
        const uint32_t t0 = g0(sb, a), t1 = g1(sb, b);               \
        c = rotl32(c, 1) ^ (t0 + t1 + kw(k, 2 * (r) + 8));           \
        d = rotr32(d ^ (t0 + 2 * t1 + kw(k, 2 * (r) + 9)), 1);       \
    } while (0)

void twofish_block_encrypt(const uint8_t *k, uint8_t *block) {
    const uint8_t *sb = k + offsetof(TwofishKey, SB);
    uint32_t r0 = load_le32(block) ^ kw(k, 0), r1 = load_le32(block + 4) ^ kw(k, 1);
    uint32_t r2 = load_le32(block + 8) ^ kw(k, 2), r3 = load_le32(block + 12) ^ kw(k, 3);
    TF_ENCRYPT_ROUND(0, r0, r1, r2, r3);
    TF_ENCRYPT_ROUND(1, r2, r3, r0, r1);
    TF_ENCRYPT_ROUND(2, r0, r1, r2, r3);
    TF_ENCRYPT_ROUND(3, r2, r3, r0, r1);
    TF_ENCRYPT_ROUND(4, r0, r1, r2, r3);
    TF_ENCRYPT_ROUND(5, r2, r3, r0, r1);
    TF_ENCRYPT_ROUND(6, r0, r1, r2, r3);
    TF_ENCRYPT_ROUND(7, r2, r3, r0, r1);
    TF_ENCRYPT_ROUND(8, r0, r1, r2, r3);
    TF_ENCRYPT_ROUND(9, r2, r3, r0, r1);
    TF_ENCRYPT_ROUND(10, r0, r1, r2, r3);
    TF_ENCRYPT_ROUND(11, r2, r3, r0, r1);
    TF_ENCRYPT_ROUND(12, r0, r1, r2, r3);
    TF_ENCRYPT_ROUND(13, r2, r3, r0, r1);
    TF_ENCRYPT_ROUND(14, r0, r1, r2, r3);
    TF_ENCRYPT_ROUND(15, r2, r3, r0, r1);
    // Undo the last swap and whiten with K4..K7.
    store_le32(block, r2 ^ kw(k, 4));
    store_le32(block + 4, r3 ^ kw(k, 5));
    store_le32(block + 8, r0 ^ kw(k, 6));
    store_le32(block + 12, r1 ^ kw(k, 7));
}

void twofish_block_decrypt(const uint8_t *k, uint8_t *block) {
    const uint8_t *sb = k + offsetof(TwofishKey, SB);
    uint32_t r2 = load_le32(block) ^ kw(k, 4), r3 = load_le32(block + 4) ^ kw(k, 5);
    uint32_t r0 = load_le32(block + 8) ^ kw(k, 6), r1 = load_le32(block + 12) ^ kw(k, 7);
    TF_DECRYPT_ROUND(15, r2, r3, r0, r1);
    TF_DECRYPT_ROUND(14, r0, r1, r2, r3);
    TF_DECRYPT_ROUND(13, r2, r3, r0, r1);
    TF_DECRYPT_ROUND(12, r0, r1, r2, r3);
    TF_DECRYPT_ROUND(11, r2, r3, r0, r1);
    TF_DECRYPT_ROUND(10, r0, r1, r2, r3);
    TF_DECRYPT_ROUND(9, r2, r3, r0, r1);
    TF_DECRYPT_ROUND(8, r0, r1, r2, r3);
    TF_DECRYPT_ROUND(7, r2, r3, r0, r1);
    TF_DECRYPT_ROUND(6, r0, r1, r2, r3);
    TF_DECRYPT_ROUND(5, r2, r3, r0, r1);
    TF_DECRYPT_ROUND(4, r0, r1, r2, r3);
    TF_DECRYPT_ROUND(3, r2, r3, r0, r1);
    TF_DECRYPT_ROUND(2, r0, r1, r2, r3);
    TF_DECRYPT_ROUND(1, r2, r3, r0, r1);
    TF_DECRYPT_ROUND(0, r0, r1, r2, r3);
    store_le32(block, r0 ^ kw(k, 0));
    store_le32(block + 4, r1 ^ kw(k, 1));
    store_le32(block + 8, r2 ^ kw(k, 2));
    store_le32(block + 12, r3 ^ kw(k, 3));
}

#undef TF_ENCRYPT_ROUND
#undef TF_DECRYPT_ROUND

}  // namespace
}  // namespace kt

extern "C" {

KT_API uint32_t KT_CALL kttwofish_prockey_size(void) { return sizeof(kt::TwofishKey); }

KT_API void KT_CALL kttwofish_prockey(const void *key, void *ks, uint32_t key_bits) {
    using namespace kt;
    ensure_tables();
    uint8_t *out = static_cast<uint8_t *>(ks);
    if (key_bits < 128 || key_bits > 319) {  // refused: a key word count of 0 marks it
        std::memset(out, 0, sizeof(TwofishKey));
        return;
    }
    const unsigned k = key_bits >> 6;
    const uint8_t *in = static_cast<const uint8_t *>(key);
    uint32_t me[4], mo[4], s[4];
    for (unsigned i = 0; i < k; ++i) {
        me[i] = load_le32(in + 8 * i);
        mo[i] = load_le32(in + 8 * i + 4);
        s[k - 1 - i] = rs_encode(me[i], mo[i]);
    }
    store_host32(out + offsetof(TwofishKey, k), k);

    for (unsigned i = 0; i < 40; i += 2) {
        const uint32_t a = h_repeated(uint8_t(i), me, k);
        const uint32_t b = rotl32(h_repeated(uint8_t(i + 1), mo, k), 8);
        store_host32(out + offsetof(TwofishKey, K) + 4 * i, a + b);
        store_host32(out + offsetof(TwofishKey, K) + 4 * (i + 1), rotl32(a + 2 * b, 9));
    }
    for (unsigned i = 0; i < k; ++i) store_host32(out + offsetof(TwofishKey, S) + 4 * i, s[i]);

    uint8_t *sb = out + offsetof(TwofishKey, SB);
    for (unsigned j = 0; j < 4; ++j)
        for (unsigned x = 0; x < 256; ++x) sb[256 * j + x] = h_byte(j, uint8_t(x), s, k);

    wipe(me, sizeof me);
    wipe(mo, sizeof mo);
    wipe(s, sizeof s);
}

// The block transforms make sure the shared tables exist too, so a prockey
// copied in from elsewhere works before any key set-up in this process.
KT_API void KT_CALL kttwofish_block_encrypt(void *block, const void *ks) {
    kt::ensure_tables();
    kt::twofish_block_encrypt(static_cast<const uint8_t *>(ks), static_cast<uint8_t *>(block));
}

KT_API void KT_CALL kttwofish_block_decrypt(void *block, const void *ks) {
    kt::ensure_tables();
    kt::twofish_block_decrypt(static_cast<const uint8_t *>(ks), static_cast<uint8_t *>(block));
}

KT_API void KT_CALL kttwofish_cbc_encrypt(void *data, int32_t len, const void *ks, void *iv) {
    kt::ensure_tables();
    const uint8_t *k = static_cast<const uint8_t *>(ks);
    kt::cbc_encrypt<16>(static_cast<uint8_t *>(data), len, static_cast<uint8_t *>(iv),
                        [k](uint8_t *block) { kt::twofish_block_encrypt(k, block); });
}

KT_API void KT_CALL kttwofish_cbc_decrypt(void *data, int32_t len, const void *ks, void *iv) {
    kt::ensure_tables();
    const uint8_t *k = static_cast<const uint8_t *>(ks);
    kt::cbc_decrypt<16>(static_cast<uint8_t *>(data), len, static_cast<uint8_t *>(iv),
                        [k](uint8_t *block) { kt::twofish_block_decrypt(k, block); });
}

}  // extern "C"
