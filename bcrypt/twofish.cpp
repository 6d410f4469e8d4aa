// twofish.cpp - Twofish as its authors specify it (Schneier et al., "Twofish:
// A 128-Bit Block Cipher", 1998): the key set-up into the 1204-byte prockey
// with its key-dependent S-box bytes, the 16-round block transforms, and CBC
// in the library's scheme. Table-driven, so not constant-time.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "cpu.h"
#include "internal.h"
#include "platform.h"
#include "twofish_tables.h"

namespace kt {
namespace {

using namespace twofish;

// The prockey as stored: host-order words, read through memcpy because the
// caller's buffer may have any alignment.
struct TwofishKey {
    uint32_t k;            // key words / 2: 2, 3 or 4 (0 marks a refused key)
    uint32_t K[40];        // K0-K3 input, K4-K7 output whitening, K8-K39 round keys
    uint32_t S[4];         // S(k-1), ..., S0 in slots 0..k-1; slots from k on unwritten
    uint8_t SB[4][256];    // h's bytes under S, before the last q of each byte
};
static_assert(sizeof(TwofishKey) == KT_TWOFISH_PROCKEY_SIZE, "Twofish prockey layout");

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

void build_mt() {
    for (unsigned j = 0; j < 4; ++j) {
        const uint8_t *q = tables.q[column_uses_q0(j) ? 0 : 1];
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

// The portable single-block transforms: g(X) through the per-key bytes and
// the shared MDS tables. g1 takes X <<< 8, which is X's bytes in the order
// 3, 0, 1, 2.
inline uint32_t g0_bytes(const uint8_t *sb, uint32_t x) {
    return tables.mt[0][sb[x & 0xff]] ^ tables.mt[1][sb[256 + ((x >> 8) & 0xff)]] ^
           tables.mt[2][sb[512 + ((x >> 16) & 0xff)]] ^ tables.mt[3][sb[768 + (x >> 24)]];
}
inline uint32_t g1_bytes(const uint8_t *sb, uint32_t x) {
    return tables.mt[0][sb[x >> 24]] ^ tables.mt[1][sb[256 + (x & 0xff)]] ^
           tables.mt[2][sb[512 + ((x >> 8) & 0xff)]] ^ tables.mt[3][sb[768 + ((x >> 16) & 0xff)]];
}

// Round r: F from a and b, into c and d. The words are not swapped between
// rounds; the next round passes them in the other order.
#define TF_ENCRYPT_ROUND(r, a, b, c, d)                              \
    do {                                                             \
        const uint32_t t0 = g0_bytes(sb, a), t1 = g1_bytes(sb, b);   \
        c = rotr32(c ^ (t0 + t1 + kw(k, 2 * (r) + 8)), 1);           \
        d = rotl32(d, 1) ^ (t0 + 2 * t1 + kw(k, 2 * (r) + 9));       \
    } while (0)

#define TF_DECRYPT_ROUND(r, a, b, c, d)                              \
    do {                                                             \
        const uint32_t t0 = g0_bytes(sb, a), t1 = g1_bytes(sb, b);   \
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

// The round loops are unrolled in full, so that every round's key offsets are
// constants and the words of two blocks stay in registers.
#if defined(__clang__)
#define KT_UNROLL _Pragma("unroll")
#elif defined(__GNUC__)
#define KT_UNROLL _Pragma("GCC unroll 16")
#else
#define KT_UNROLL
#endif
// The round pieces are always inlined: 32-bit x86 otherwise keeps a round
// out of line in the single-block code.
#if defined(__GNUC__)
#define KT_INLINE inline __attribute__((always_inline))
#define KT_NOINLINE __attribute__((noinline))
#else
#define KT_INLINE inline
#define KT_NOINLINE
#endif

// g(X) = S0[x0] ^ S1[x1] ^ S2[x2] ^ S3[x3], with S_j the key-dependent word
// table of byte j. Two ways to reach S_j: through the prockey's bytes and the
// shared MDS tables (two dependent loads a byte), or through the four full
// tables built for one call (one load a byte). Both give the same words.
// The full tables also carry a copy of the key words beside them: on 32-bit
// x86 both are then reached from the stack pointer, and the prockey's address
// needs no register of its own.
struct SplitTables {
    const uint8_t *sb;  // the prockey's SB
    uint32_t s(unsigned j, uint32_t x) const { return tables.mt[j][sb[256 * j + x]]; }
    uint32_t key(const uint8_t *k, int i) const { return kw(k, i); }
};
struct FullTables {
    uint32_t w[4][256];  // w[j][x] = MT[j][SB[j][x]]
    uint32_t K[40];
    uint32_t s(unsigned j, uint32_t x) const { return w[j][x]; }
    uint32_t key(const uint8_t *, int i) const { return K[i]; }
};

// The full tables by table loads, where no vector builder may run. Four SB
// bytes are read as one word and split by shifts. GCC would otherwise
// vectorise the loop into a shuffle per index, several times slower than
// these plain loads and stores.
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("no-tree-vectorize")))
#endif
void build_full_tables(uint32_t w[4][256], const uint8_t *sb) {
    for (unsigned j = 0; j < 4; ++j) {
        const uint32_t *mt = tables.mt[j];
        for (unsigned x = 0; x < 256; x += 4) {
            const uint32_t i = load_le32(sb + 256 * j + x);
            w[j][x] = mt[i & 0xff];
            w[j][x + 1] = mt[(i >> 8) & 0xff];
            w[j][x + 2] = mt[(i >> 16) & 0xff];
            w[j][x + 3] = mt[i >> 24];
        }
    }
}

// Calls of at least this many blocks build the full tables first: below it
// the build (1024 words, then the wipe) costs more than the loads it saves.
// Encryption, whose blocks wait on each other, gains from fewer blocks than
// decryption, which overlaps the loads of two or four; and the sooner, the
// faster the builder.
struct FullTableBlocks {
    size_t loads, ssse3, avx2;
};
constexpr FullTableBlocks kEncryptFullTableBlocks = {12, 10, 8};
constexpr size_t kDecryptFullTableBlocks = 16;

size_t full_table_blocks(bool encrypt) {
    if (!encrypt) return kDecryptFullTableBlocks;
#if KT_HAVE_TWOFISH_SIMD
    if (cpu_use(kCpuAvx2)) return kEncryptFullTableBlocks.avx2;
    if (cpu_use(kCpuSsse3)) return kEncryptFullTableBlocks.ssse3;
#endif
    return kEncryptFullTableBlocks.loads;
}

// g0 takes X, g1 takes X <<< 8, which is X's bytes in the order 3, 0, 1, 2.
// The byte from bits 16-23 takes two operations to extract, one more than
// the others, so its word comes last in the chain of XORs.
template <typename T>
KT_INLINE uint32_t g0(const T &t, uint32_t x) {
    return t.s(0, x & 0xff) ^ t.s(1, (x >> 8) & 0xff) ^ t.s(3, x >> 24) ^ t.s(2, (x >> 16) & 0xff);
}
template <typename T>
KT_INLINE uint32_t g1(const T &t, uint32_t x) {
    return t.s(0, x >> 24) ^ t.s(1, x & 0xff) ^ t.s(2, (x >> 8) & 0xff) ^ t.s(3, (x >> 16) & 0xff);
}

// Round r: F from a and b, into c and d. The words are not swapped between
// rounds; the next round passes them in the other order.
template <typename T>
KT_INLINE void encrypt_round(const T &t, const uint8_t *k, int r, uint32_t a, uint32_t b, uint32_t &c,
                          uint32_t &d) {
    const uint32_t t0 = g0(t, a), t1 = g1(t, b);
    c = rotr32(c ^ (t0 + t1 + t.key(k, 2 * r + 8)), 1);
    d = rotl32(d, 1) ^ (t0 + 2 * t1 + t.key(k, 2 * r + 9));
}
template <typename T>
KT_INLINE void decrypt_round(const T &t, const uint8_t *k, int r, uint32_t a, uint32_t b, uint32_t &c,
                          uint32_t &d) {
    const uint32_t t0 = g0(t, a), t1 = g1(t, b);
    c = rotl32(c, 1) ^ (t0 + t1 + t.key(k, 2 * r + 8));
    d = rotr32(d ^ (t0 + 2 * t1 + t.key(k, 2 * r + 9)), 1);
}

// One block as four words, in place: on entry P0..P3, on exit C0..C3.
template <typename T>
KT_INLINE void encrypt_words(const T &t, const uint8_t *k, uint32_t &w0, uint32_t &w1, uint32_t &w2, uint32_t &w3) {
    uint32_t r0 = w0 ^ t.key(k, 0), r1 = w1 ^ t.key(k, 1), r2 = w2 ^ t.key(k, 2), r3 = w3 ^ t.key(k, 3);
    KT_UNROLL for (int r = 0; r < 16; r += 2) {
        encrypt_round(t, k, r, r0, r1, r2, r3);
        encrypt_round(t, k, r + 1, r2, r3, r0, r1);
    }
    // Undo the last swap and whiten with K4..K7.
    w0 = r2 ^ t.key(k, 4); w1 = r3 ^ t.key(k, 5); w2 = r0 ^ t.key(k, 6); w3 = r1 ^ t.key(k, 7);
}

// One block as four words, in place: on entry C0..C3, on exit P0..P3.
template <typename T>
inline void decrypt_words(const T &t, const uint8_t *k, uint32_t w[4]) {
    uint32_t r2 = w[0] ^ t.key(k, 4), r3 = w[1] ^ t.key(k, 5), r0 = w[2] ^ t.key(k, 6), r1 = w[3] ^ t.key(k, 7);
    KT_UNROLL for (int r = 15; r > 0; r -= 2) {
        decrypt_round(t, k, r, r2, r3, r0, r1);
        decrypt_round(t, k, r - 1, r0, r1, r2, r3);
    }
    w[0] = r0 ^ t.key(k, 0); w[1] = r1 ^ t.key(k, 1); w[2] = r2 ^ t.key(k, 2); w[3] = r3 ^ t.key(k, 3);
}

// Two independent blocks at once, round by round, so that the loads of one
// fill the latency of the other.
template <typename T>
inline void decrypt_words2(const T &t, const uint8_t *k, uint32_t x[4], uint32_t y[4]) {
    uint32_t x2 = x[0] ^ t.key(k, 4), x3 = x[1] ^ t.key(k, 5), x0 = x[2] ^ t.key(k, 6), x1 = x[3] ^ t.key(k, 7);
    uint32_t y2 = y[0] ^ t.key(k, 4), y3 = y[1] ^ t.key(k, 5), y0 = y[2] ^ t.key(k, 6), y1 = y[3] ^ t.key(k, 7);
    KT_UNROLL for (int r = 15; r > 0; r -= 2) {
        decrypt_round(t, k, r, x2, x3, x0, x1);
        decrypt_round(t, k, r, y2, y3, y0, y1);
        decrypt_round(t, k, r - 1, x0, x1, x2, x3);
        decrypt_round(t, k, r - 1, y0, y1, y2, y3);
    }
    x[0] = x0 ^ t.key(k, 0); x[1] = x1 ^ t.key(k, 1); x[2] = x2 ^ t.key(k, 2); x[3] = x3 ^ t.key(k, 3);
    y[0] = y0 ^ t.key(k, 0); y[1] = y1 ^ t.key(k, 1); y[2] = y2 ^ t.key(k, 2); y[3] = y3 ^ t.key(k, 3);
}

// Four independent blocks at once, where there are registers for them: one
// round of one block waits on two loads a byte through the split tables, and
// four keep the load ports busy through that wait.
constexpr bool kDecryptFour = sizeof(void *) == 8;

template <typename T>
inline void decrypt_words4(const T &t, const uint8_t *k, uint32_t b[4][4]) {
    uint32_t a2 = b[0][0] ^ t.key(k, 4), a3 = b[0][1] ^ t.key(k, 5), a0 = b[0][2] ^ t.key(k, 6), a1 = b[0][3] ^ t.key(k, 7);
    uint32_t b2 = b[1][0] ^ t.key(k, 4), b3 = b[1][1] ^ t.key(k, 5), b0 = b[1][2] ^ t.key(k, 6), b1 = b[1][3] ^ t.key(k, 7);
    uint32_t c2 = b[2][0] ^ t.key(k, 4), c3 = b[2][1] ^ t.key(k, 5), c0 = b[2][2] ^ t.key(k, 6), c1 = b[2][3] ^ t.key(k, 7);
    uint32_t d2 = b[3][0] ^ t.key(k, 4), d3 = b[3][1] ^ t.key(k, 5), d0 = b[3][2] ^ t.key(k, 6), d1 = b[3][3] ^ t.key(k, 7);
    KT_UNROLL for (int r = 15; r > 0; r -= 2) {
        decrypt_round(t, k, r, a2, a3, a0, a1);
        decrypt_round(t, k, r, b2, b3, b0, b1);
        decrypt_round(t, k, r, c2, c3, c0, c1);
        decrypt_round(t, k, r, d2, d3, d0, d1);
        decrypt_round(t, k, r - 1, a0, a1, a2, a3);
        decrypt_round(t, k, r - 1, b0, b1, b2, b3);
        decrypt_round(t, k, r - 1, c0, c1, c2, c3);
        decrypt_round(t, k, r - 1, d0, d1, d2, d3);
    }
    const uint32_t w[4][4] = {{a0, a1, a2, a3}, {b0, b1, b2, b3}, {c0, c1, c2, c3}, {d0, d1, d2, d3}};
    for (int n = 0; n < 4; ++n)
        for (int j = 0; j < 4; ++j) b[n][j] = w[n][j] ^ t.key(k, j);
}

inline void load_block(uint32_t w[4], const uint8_t *p) {
    for (int i = 0; i < 4; ++i) w[i] = load_le32(p + 4 * i);
}
inline void store_block(uint8_t *p, const uint32_t w[4]) {
    for (int i = 0; i < 4; ++i) store_le32(p + 4 * i, w[i]);
}

// CBC over whole blocks (num_blocks >= 1) with the chain kept in words; the
// library's scheme, with the same bytes as the block-by-block walk. The chain
// is four plain variables rather than an array: each block's first round
// then waits on no store and reload of the previous block (which 32-bit x86,
// short of registers, would otherwise make), nor on vector moves.
template <typename T>
void cbc_encrypt_blocks(const T &t, const uint8_t *k, uint8_t *data, size_t num_blocks, uint8_t *iv) {
    uint32_t c0 = load_le32(iv), c1 = load_le32(iv + 4), c2 = load_le32(iv + 8), c3 = load_le32(iv + 12);
    for (size_t i = 0; i < num_blocks; ++i) {
        uint8_t *p = data + 16 * i;
        c0 ^= load_le32(p); c1 ^= load_le32(p + 4); c2 ^= load_le32(p + 8); c3 ^= load_le32(p + 12);
        encrypt_words(t, k, c0, c1, c2, c3);
        store_le32(p, c0); store_le32(p + 4, c1); store_le32(p + 8, c2); store_le32(p + 12, c3);
    }
    store_le32(iv, c0); store_le32(iv + 4, c1); store_le32(iv + 8, c2); store_le32(iv + 12, c3);
}

// From the last block to the first, four or two at a time: all inputs are
// ciphertext, and those that chain into later blocks stay in words.
template <typename T>
void cbc_decrypt_blocks(const T &t, const uint8_t *k, uint8_t *data, size_t num_blocks, uint8_t *iv) {
    uint32_t last[4], x[4], y[4], cy[4], prev[4];
    load_block(last, data + 16 * (num_blocks - 1));
    size_t i = num_blocks;
    if constexpr (kDecryptFour) {
        uint32_t b[4][4], c[4][4];  // the four blocks, and their ciphertext
        for (; i >= 4; i -= 4) {
            uint8_t *p = data + 16 * (i - 4);
            for (int n = 0; n < 4; ++n) load_block(b[n], p + 16 * n);
            std::memcpy(c, b, sizeof b);
            decrypt_words4(t, k, b);
            load_block(prev, i > 4 ? p - 16 : iv);
            for (int j = 0; j < 4; ++j) b[0][j] ^= prev[j];
            for (int n = 1; n < 4; ++n)
                for (int j = 0; j < 4; ++j) b[n][j] ^= c[n - 1][j];
            for (int n = 0; n < 4; ++n) store_block(p + 16 * n, b[n]);
        }
    }
    for (; i >= 2; i -= 2) {
        uint8_t *p = data + 16 * (i - 2);
        load_block(y, p);       // block i-2
        load_block(x, p + 16);  // block i-1
        std::memcpy(cy, y, sizeof y);
        decrypt_words2(t, k, x, y);
        load_block(prev, i > 2 ? p - 16 : iv);
        for (int j = 0; j < 4; ++j) {
            x[j] ^= cy[j];
            y[j] ^= prev[j];
        }
        store_block(p + 16, x);
        store_block(p, y);
    }
    if (i == 1) {
        load_block(x, data);
        decrypt_words(t, k, x);
        load_block(prev, iv);
        for (int j = 0; j < 4; ++j) x[j] ^= prev[j];
        store_block(data, x);
    }
    store_block(iv, last);
}

// Runs |fn| with the full tables, in a frame of its own: the short calls then
// neither set up the 4 KiB frame nor share its register allocation, which
// cost 32-bit x86 a tenth of its speed on 64-byte decryptions.
template <typename Fn>
KT_NOINLINE void with_full_tables(const uint8_t *k, Fn fn) {
    FullTables full;  // key-dependent: wiped before the call returns
    twofish_full_tables(full.w, k + offsetof(TwofishKey, SB));
    for (int i = 0; i < 40; ++i) full.K[i] = kw(k, i);
    fn(static_cast<const FullTables &>(full));
    wipe(&full, sizeof full);
}

// Runs |fn| with the tables a call of |num_blocks| blocks should use: the
// full ones from |full_blocks| blocks on. An |fn| that takes only the full
// tables is called only with enough blocks. Out of line too: inlined into
// the exported functions, the short path ran slower on x86-64.
template <typename Fn>
KT_NOINLINE void with_tables(const uint8_t *k, size_t num_blocks, size_t full_blocks, Fn fn) {
    if constexpr (std::is_invocable_v<Fn, const SplitTables &>) {
        if (num_blocks < full_blocks) {
            fn(SplitTables{k + offsetof(TwofishKey, SB)});
            return;
        }
    }
    with_full_tables(k, fn);
}

#undef KT_UNROLL
#undef KT_INLINE
#undef KT_NOINLINE

}  // namespace

void twofish_full_tables(uint32_t w[4][256], const uint8_t *sb) {
#if KT_HAVE_TWOFISH_SIMD
    if (cpu_use(kCpuAvx2)) return twofish_full_tables_avx2(w, sb);
    if (cpu_use(kCpuSsse3)) return twofish_full_tables_ssse3(w, sb);
#endif
    ensure_tables();
    build_full_tables(w, sb);
}

}  // namespace kt

extern "C" {

uint32_t kttwofish_prockey_size(void) { return sizeof(kt::TwofishKey); }

void kttwofish_prockey(const void *key, void *ks, uint32_t key_bits) {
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
void kttwofish_block_encrypt(void *block, const void *ks) {
    kt::ensure_tables();
    kt::twofish_block_encrypt(static_cast<const uint8_t *>(ks), static_cast<uint8_t *>(block));
}

void kttwofish_block_decrypt(void *block, const void *ks) {
    kt::ensure_tables();
    kt::twofish_block_decrypt(static_cast<const uint8_t *>(ks), static_cast<uint8_t *>(block));
}

// The portable walk (the test hook's mask 0) takes one block at a time
// through the prockey's bytes, as do encryptions too short for the full
// tables; otherwise the chain stays in words, long calls build the full
// tables, and decryption takes four blocks at once on 64-bit hosts (two on
// others, which lack the registers).
void kttwofish_cbc_encrypt(void *data, int32_t len, const void *ks, void *iv) {
    kt::ensure_tables();
    const uint8_t *k = static_cast<const uint8_t *>(ks);
    uint8_t *d = static_cast<uint8_t *>(data), *v = static_cast<uint8_t *>(iv);
    if (kt::cpu_portable_only() || len < int32_t(16 * kt::full_table_blocks(true))) {
        kt::cbc_encrypt<16>(d, len, v, [k](uint8_t *block) { kt::twofish_block_encrypt(k, block); });
        return;
    }
    const size_t num_blocks = static_cast<size_t>(len) / 16;
    kt::with_tables(k, num_blocks, 0, [&](const kt::FullTables &t) { kt::cbc_encrypt_blocks(t, k, d, num_blocks, v); });
}

void kttwofish_cbc_decrypt(void *data, int32_t len, const void *ks, void *iv) {
    kt::ensure_tables();
    const uint8_t *k = static_cast<const uint8_t *>(ks);
    uint8_t *d = static_cast<uint8_t *>(data), *v = static_cast<uint8_t *>(iv);
    if (kt::cpu_portable_only()) {
        kt::cbc_decrypt<16>(d, len, v, [k](uint8_t *block) { kt::twofish_block_decrypt(k, block); });
        return;
    }
    if (len < 16) return;
    const size_t num_blocks = static_cast<size_t>(len) / 16;
    kt::with_tables(k, num_blocks, kt::full_table_blocks(false),
                    [&](const auto &t) { kt::cbc_decrypt_blocks(t, k, d, num_blocks, v); });
}

}  // extern "C"
