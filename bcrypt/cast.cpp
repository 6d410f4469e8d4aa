// cast.cpp - CAST-128 (RFC 2144): the key schedule of §2.4 into the 132-byte
// prockey, the 12- and 16-round block transforms of §2.2 and §2.3, and CBC in
// the library's scheme. Table-driven, so not constant-time.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cast_sboxes.h"
#include "cbc.h"
#include "cpu.h"
#include "internal.h"
#include "platform.h"
#include "prockeys.h"

namespace kt {
namespace {

using cast_sboxes::S1;
using cast_sboxes::S2;
using cast_sboxes::S3;
using cast_sboxes::S4;
using cast_sboxes::S5;
using cast_sboxes::S6;
using cast_sboxes::S7;
using cast_sboxes::S8;

// The prockey (prockeys.h) as stored: host-order words, read through memcpy
// because the caller's buffer may have any alignment.
using prockey::CastKey;

// Byte i (0 = most significant byte of w[0]) of a 16-byte big-endian vector:
// the x0..xF and z0..zF of RFC 2144 §2.4.
inline uint32_t b(const uint32_t w[4], int i) { return (w[i >> 2] >> (24 - 8 * (i & 3))) & 0xff; }

void z_from_x(uint32_t z[4], const uint32_t x[4]) {
    z[0] = x[0] ^ S5[b(x, 13)] ^ S6[b(x, 15)] ^ S7[b(x, 12)] ^ S8[b(x, 14)] ^ S7[b(x, 8)];
    z[1] = x[2] ^ S5[b(z, 0)] ^ S6[b(z, 2)] ^ S7[b(z, 1)] ^ S8[b(z, 3)] ^ S8[b(x, 10)];
    z[2] = x[3] ^ S5[b(z, 7)] ^ S6[b(z, 6)] ^ S7[b(z, 5)] ^ S8[b(z, 4)] ^ S5[b(x, 9)];
    z[3] = x[1] ^ S5[b(z, 10)] ^ S6[b(z, 9)] ^ S7[b(z, 11)] ^ S8[b(z, 8)] ^ S6[b(x, 11)];
}

void x_from_z(uint32_t x[4], const uint32_t z[4]) {
    x[0] = z[2] ^ S5[b(z, 5)] ^ S6[b(z, 7)] ^ S7[b(z, 4)] ^ S8[b(z, 6)] ^ S7[b(z, 0)];
    x[1] = z[0] ^ S5[b(x, 0)] ^ S6[b(x, 2)] ^ S7[b(x, 1)] ^ S8[b(x, 3)] ^ S8[b(z, 2)];
    x[2] = z[1] ^ S5[b(x, 7)] ^ S6[b(x, 6)] ^ S7[b(x, 5)] ^ S8[b(x, 4)] ^ S5[b(z, 1)];
    x[3] = z[3] ^ S5[b(x, 10)] ^ S6[b(x, 9)] ^ S7[b(x, 11)] ^ S8[b(x, 8)] ^ S6[b(z, 3)];
}

// The four subkey formulas of §2.4, in the order K1-K4, K5-K8, K9-K12,
// K13-K16; the second half of the schedule reuses them for K17-K32.
void keys_a(uint32_t k[4], const uint32_t z[4]) {
    k[0] = S5[b(z, 8)] ^ S6[b(z, 9)] ^ S7[b(z, 7)] ^ S8[b(z, 6)] ^ S5[b(z, 2)];
    k[1] = S5[b(z, 10)] ^ S6[b(z, 11)] ^ S7[b(z, 5)] ^ S8[b(z, 4)] ^ S6[b(z, 6)];
    k[2] = S5[b(z, 12)] ^ S6[b(z, 13)] ^ S7[b(z, 3)] ^ S8[b(z, 2)] ^ S7[b(z, 9)];
    k[3] = S5[b(z, 14)] ^ S6[b(z, 15)] ^ S7[b(z, 1)] ^ S8[b(z, 0)] ^ S8[b(z, 12)];
}
void keys_b(uint32_t k[4], const uint32_t x[4]) {
    k[0] = S5[b(x, 3)] ^ S6[b(x, 2)] ^ S7[b(x, 12)] ^ S8[b(x, 13)] ^ S5[b(x, 8)];
    k[1] = S5[b(x, 1)] ^ S6[b(x, 0)] ^ S7[b(x, 14)] ^ S8[b(x, 15)] ^ S6[b(x, 13)];
    k[2] = S5[b(x, 7)] ^ S6[b(x, 6)] ^ S7[b(x, 8)] ^ S8[b(x, 9)] ^ S7[b(x, 3)];
    k[3] = S5[b(x, 5)] ^ S6[b(x, 4)] ^ S7[b(x, 10)] ^ S8[b(x, 11)] ^ S8[b(x, 7)];
}
void keys_c(uint32_t k[4], const uint32_t z[4]) {
    k[0] = S5[b(z, 3)] ^ S6[b(z, 2)] ^ S7[b(z, 12)] ^ S8[b(z, 13)] ^ S5[b(z, 9)];
    k[1] = S5[b(z, 1)] ^ S6[b(z, 0)] ^ S7[b(z, 14)] ^ S8[b(z, 15)] ^ S6[b(z, 12)];
    k[2] = S5[b(z, 7)] ^ S6[b(z, 6)] ^ S7[b(z, 8)] ^ S8[b(z, 9)] ^ S7[b(z, 2)];
    k[3] = S5[b(z, 5)] ^ S6[b(z, 4)] ^ S7[b(z, 10)] ^ S8[b(z, 11)] ^ S8[b(z, 6)];
}
void keys_d(uint32_t k[4], const uint32_t x[4]) {
    k[0] = S5[b(x, 8)] ^ S6[b(x, 9)] ^ S7[b(x, 7)] ^ S8[b(x, 6)] ^ S5[b(x, 3)];
    k[1] = S5[b(x, 10)] ^ S6[b(x, 11)] ^ S7[b(x, 5)] ^ S8[b(x, 4)] ^ S6[b(x, 7)];
    k[2] = S5[b(x, 12)] ^ S6[b(x, 13)] ^ S7[b(x, 3)] ^ S8[b(x, 2)] ^ S7[b(x, 8)];
    k[3] = S5[b(x, 14)] ^ S6[b(x, 15)] ^ S7[b(x, 1)] ^ S8[b(x, 0)] ^ S8[b(x, 13)];
}

inline void put4(uint8_t *dst, const uint32_t k[4], uint32_t mask) {
    for (int i = 0; i < 4; ++i) store_host32(dst + 4 * i, k[i] & mask);
}

// Sixteen subkeys from the running x and z, stored ANDed with mask straight
// into the prockey, so the only working words are x, z and one group of four.
void schedule_half(uint32_t x[4], uint32_t z[4], uint8_t *dst, uint32_t mask) {
    uint32_t k[4];
    z_from_x(z, x);
    keys_a(k, z);
    put4(dst, k, mask);
    x_from_z(x, z);
    keys_b(k, x);
    put4(dst + 16, k, mask);
    z_from_x(z, x);
    keys_c(k, z);
    put4(dst + 32, k, mask);
    x_from_z(x, z);
    keys_d(k, x);
    put4(dst + 48, k, mask);
    wipe(k, sizeof k);
}

// Subkey i (0-based) of a caller's prockey.
inline uint32_t km(const uint8_t *ks, int i) { return load_host32(ks + offsetof(CastKey, km) + 4 * i); }
inline uint32_t kr(const uint8_t *ks, int i) { return load_host32(ks + offsetof(CastKey, kr) + 4 * i); }

// A rotation by 0..31 without a test for 0: x86 does it in one instruction.
inline uint32_t rol(uint32_t v, uint32_t n) { return (v << n) | (v >> (-n & 31)); }

// S1..S4 side by side, so that one base register reaches all four and the
// decryption of four blocks at once keeps its states in registers.
struct RoundBoxes {
    uint32_t s[4][256];
};
constexpr RoundBoxes make_round_boxes() {
    RoundBoxes b{};
    for (int x = 0; x < 256; ++x) {
        b.s[0][x] = S1[x];
        b.s[1][x] = S2[x];
        b.s[2][x] = S3[x];
        b.s[3][x] = S4[x];
    }
    return b;
}
constexpr RoundBoxes kBoxes = make_round_boxes();
static_assert(kBoxes.s[0][0] == S1[0] && kBoxes.s[3][255] == S4[255], "round boxes");

// The eight-block decryption is flattened, in a frame of its own: left to
// GCC, it calls a varying set of its 128 round functions out of line (which
// ones changes with unrelated edits), each call spilling the states around
// it.
#if defined(__GNUC__)
#define KT_CAST_FLATTENED __attribute__((noinline, flatten))
#else
#define KT_CAST_FLATTENED
#endif

// The three round functions of §2.2. The rotation goes 16 bits further, so
// that Ia and Ib, which the first operation combines, sit in the low half
// where a byte is taken in one instruction: Ia at bits 8-15, Ib at 0-7, Ic at
// 24-31 and Id at 16-23. The extra 16 is added to the subkey, off the data's
// critical path.
inline uint32_t f1(uint32_t d, uint32_t m, uint32_t r) {
    const uint32_t i = rol(m + d, (r + 16) & 31);
    const auto &S = kBoxes.s;
    return ((S[0][(i >> 8) & 0xff] ^ S[1][i & 0xff]) - S[2][i >> 24]) + S[3][(i >> 16) & 0xff];
}
inline uint32_t f2(uint32_t d, uint32_t m, uint32_t r) {
    const uint32_t i = rol(m ^ d, (r + 16) & 31);
    const auto &S = kBoxes.s;
    return ((S[0][(i >> 8) & 0xff] - S[1][i & 0xff]) + S[2][i >> 24]) ^ S[3][(i >> 16) & 0xff];
}
inline uint32_t f3(uint32_t d, uint32_t m, uint32_t r) {
    const uint32_t i = rol(m - d, (r + 16) & 31);
    const auto &S = kBoxes.s;
    return ((S[0][(i >> 8) & 0xff] + S[1][i & 0xff]) ^ S[2][i >> 24]) - S[3][(i >> 16) & 0xff];
}

// Round n (1-based) with its type: (L, R) = (R, L ^ f(R)). The halves are not
// swapped; the two variables simply trade roles from one round to the next.
#define CAST_ROUND(f, n, l, r) (l) ^= f((r), km(k, (n)-1), kr(k, (n)-1))

int32_t rounds_of(const uint8_t *ks) {
    int32_t n;
    std::memcpy(&n, ks + offsetof(CastKey, rounds), 4);
    return n;
}

// The rounds of one block, (L, R) in and (L, R) after the last round out;
// |full| runs rounds 13-16.
inline void cast_encrypt_words(const uint8_t *k, bool full, uint32_t &l, uint32_t &r) {
    CAST_ROUND(f1, 1, l, r);
    CAST_ROUND(f2, 2, r, l);
    CAST_ROUND(f3, 3, l, r);
    CAST_ROUND(f1, 4, r, l);
    CAST_ROUND(f2, 5, l, r);
    CAST_ROUND(f3, 6, r, l);
    CAST_ROUND(f1, 7, l, r);
    CAST_ROUND(f2, 8, r, l);
    CAST_ROUND(f3, 9, l, r);
    CAST_ROUND(f1, 10, r, l);
    CAST_ROUND(f2, 11, l, r);
    CAST_ROUND(f3, 12, r, l);
    if (full) {
        CAST_ROUND(f1, 13, l, r);
        CAST_ROUND(f2, 14, r, l);
        CAST_ROUND(f3, 15, l, r);
        CAST_ROUND(f1, 16, r, l);
    }
}

// in and out may be the same 8 bytes: the input is read before any output.
void cast_block_encrypt(const void *ks, const uint8_t *in, uint8_t *out) {
    const uint8_t *k = static_cast<const uint8_t *>(ks);
    uint32_t l = load_be32(in), r = load_be32(in + 4);
    cast_encrypt_words(k, rounds_of(k) > 12, l, r);
    store_be32(out, r);  // the halves leave swapped (§2.2)
    store_be32(out + 4, l);
}

// The rounds of decryption, 16 (when the key has them) down to 1, each
// through ROUND(f, n, l, r): one list for one block and for several at once.
#define CAST_DECRYPT_ROUNDS(ROUND) \
    do {                           \
        if (rounds_of(k) > 12) {   \
            ROUND(f1, 16, l, r);   \
            ROUND(f3, 15, r, l);   \
            ROUND(f2, 14, l, r);   \
            ROUND(f1, 13, r, l);   \
        }                          \
        ROUND(f3, 12, l, r);       \
        ROUND(f2, 11, r, l);       \
        ROUND(f1, 10, l, r);       \
        ROUND(f3, 9, r, l);        \
        ROUND(f2, 8, l, r);        \
        ROUND(f1, 7, r, l);        \
        ROUND(f3, 6, l, r);        \
        ROUND(f2, 5, r, l);        \
        ROUND(f1, 4, l, r);        \
        ROUND(f3, 3, r, l);        \
        ROUND(f2, 2, l, r);        \
        ROUND(f1, 1, r, l);        \
    } while (0)

void cast_block_decrypt(const void *ks, const uint8_t *in, uint8_t *out) {
    const uint8_t *k = static_cast<const uint8_t *>(ks);
    uint32_t l = load_be32(in), r = load_be32(in + 4);
    CAST_DECRYPT_ROUNDS(CAST_ROUND);
    store_be32(out, r);
    store_be32(out + 4, l);
}

// Four and eight independent blocks (l0, r0) .. through one round each.
#define CAST_ROUND4(f, n, l, r)       \
    do {                              \
        CAST_ROUND(f, n, l##0, r##0); \
        CAST_ROUND(f, n, l##1, r##1); \
        CAST_ROUND(f, n, l##2, r##2); \
        CAST_ROUND(f, n, l##3, r##3); \
    } while (0)
#define CAST_ROUND8(f, n, l, r)       \
    do {                              \
        CAST_ROUND4(f, n, l, r);      \
        CAST_ROUND(f, n, l##4, r##4); \
        CAST_ROUND(f, n, l##5, r##5); \
        CAST_ROUND(f, n, l##6, r##6); \
        CAST_ROUND(f, n, l##7, r##7); \
    } while (0)

// The decrypted (l, r) of the block at q, XORed with the ciphertext before
// it at |prev|, stored halves swapped.
inline void cbc_store(uint8_t *q, uint32_t l, uint32_t r, const uint8_t *prev) {
    store_be32(q, r ^ load_be32(prev));
    store_be32(q + 4, l ^ load_be32(prev + 4));
}

// Decrypt the four or eight blocks at p (ciphertext on entry) round by
// round, so that the table loads of one fill the latency of the others; then
// XOR in the ciphertext before each, |before| for the first. The results
// are stored last block first, so each chaining value is read from the
// ciphertext still in place rather than kept through the rounds.
void cast_decrypt_four(const uint8_t *k, uint8_t *p, const uint8_t *before) {
    uint32_t l0 = load_be32(p), r0 = load_be32(p + 4), l1 = load_be32(p + 8), r1 = load_be32(p + 12);
    uint32_t l2 = load_be32(p + 16), r2 = load_be32(p + 20), l3 = load_be32(p + 24), r3 = load_be32(p + 28);
    CAST_DECRYPT_ROUNDS(CAST_ROUND4);
    cbc_store(p + 24, l3, r3, p + 16);
    cbc_store(p + 16, l2, r2, p + 8);
    cbc_store(p + 8, l1, r1, p);
    cbc_store(p, l0, r0, before);
}

// x86-64 has registers enough for eight blocks to keep up with the round's
// latency; 32-bit x86, with seven, spills even the four.
#if defined(__x86_64__)
constexpr size_t kDecryptWide = 8;
#else
constexpr size_t kDecryptWide = 4;
#endif

[[maybe_unused]] KT_CAST_FLATTENED void cast_decrypt_eight(const uint8_t *k, uint8_t *p,
                                                           const uint8_t *before) {
    uint32_t l0 = load_be32(p), r0 = load_be32(p + 4), l1 = load_be32(p + 8), r1 = load_be32(p + 12);
    uint32_t l2 = load_be32(p + 16), r2 = load_be32(p + 20), l3 = load_be32(p + 24), r3 = load_be32(p + 28);
    uint32_t l4 = load_be32(p + 32), r4 = load_be32(p + 36), l5 = load_be32(p + 40), r5 = load_be32(p + 44);
    uint32_t l6 = load_be32(p + 48), r6 = load_be32(p + 52), l7 = load_be32(p + 56), r7 = load_be32(p + 60);
    CAST_DECRYPT_ROUNDS(CAST_ROUND8);
    cbc_store(p + 56, l7, r7, p + 48);
    cbc_store(p + 48, l6, r6, p + 40);
    cbc_store(p + 40, l5, r5, p + 32);
    cbc_store(p + 32, l4, r4, p + 24);
    cbc_store(p + 24, l3, r3, p + 16);
    cbc_store(p + 16, l2, r2, p + 8);
    cbc_store(p + 8, l1, r1, p);
    cbc_store(p, l0, r0, before);
}

// The plain-C fast path (kCpuPlain) in the CBC driver's terms: encryption
// keeps the chain in words, decryption takes eight (where the registers
// allow) or four blocks at a time.
struct WordEncrypt {
    struct Chain {
        uint32_t l, r;
    };  // the ciphertext block before, as words
    const uint8_t *k;
    bool full;

    Chain start(const uint8_t *iv, const uint8_t *) const { return {load_be32(iv), load_be32(iv + 4)}; }
    Chain step(Chain c, uint8_t *p, const uint8_t *) const { return last(c, p); }
    Chain last(Chain c, uint8_t *p) const {
        uint32_t l = load_be32(p) ^ c.l, r = load_be32(p + 4) ^ c.r;
        cast_encrypt_words(k, full, l, r);
        store_be32(p, r);  // the halves leave swapped (§2.2)
        store_be32(p + 4, l);
        return {r, l};
    }
    void store(uint8_t *iv, Chain c) const {
        store_be32(iv, c.l);
        store_be32(iv + 4, c.r);
    }
};

struct WideDecrypt {
    const uint8_t *k;

    template <size_t W>
    void batch(uint8_t *p, const uint8_t *prev) const {
        if constexpr (W == 8) {
            cast_decrypt_eight(k, p, prev);
        } else if constexpr (W == 4) {
            cast_decrypt_four(k, p, prev);
        } else {
            static_assert(W == 1, "eight, four or one block");
            cast_block_decrypt(k, p, p);
            xor_into(p, prev, 8);
        }
    }
};

void cast_cbc_encrypt(uint8_t *data, int32_t len, const uint8_t *k, uint8_t *iv) {
    if (cpu_use(kCpuPlain)) return cbc::encrypt<8>(data, len, iv, WordEncrypt{k, rounds_of(k) > 12});
    cbc_encrypt<8>(data, len, iv, [k](uint8_t *block) { cast_block_encrypt(k, block, block); });
}

void cast_cbc_decrypt(uint8_t *data, int32_t len, const uint8_t *k, uint8_t *iv) {
    if (cpu_use(kCpuPlain)) {
        if constexpr (kDecryptWide == 8) return cbc::decrypt<8, 8, 4, 1>(data, len, iv, WideDecrypt{k});
        return cbc::decrypt<8, 4, 1>(data, len, iv, WideDecrypt{k});
    }
    cbc_decrypt<8>(data, len, iv, [k](uint8_t *block) { cast_block_decrypt(k, block, block); });
}

#undef KT_CAST_FLATTENED
#undef CAST_DECRYPT_ROUNDS
#undef CAST_ROUND8
#undef CAST_ROUND4
#undef CAST_ROUND

}  // namespace
}  // namespace kt

extern "C" {

uint32_t ktcast_prockey_size(void) { return sizeof(kt::CastKey); }

void ktcast_prockey(void *ks, const void *key, int32_t key_len) {
    using namespace kt;
    // RFC 2144 §2.5: a key shorter than 128 bits is padded with zero bytes on
    // the right. Only the bytes below min(key_len, 16) are read.
    const size_t num_read = key_len <= 0 ? 0 : key_len > 16 ? 16 : static_cast<size_t>(key_len);
    uint8_t padded[16] = {0};
    if (num_read > 0) std::memcpy(padded, key, num_read);

    uint8_t *out = static_cast<uint8_t *>(ks);
    uint32_t x[4], z[4];
    for (int i = 0; i < 4; ++i) x[i] = load_be32(padded + 4 * i);
    schedule_half(x, z, out + offsetof(CastKey, km), 0xffffffffu);  // K1..K16
    schedule_half(x, z, out + offsetof(CastKey, kr), 31u);          // K17..K32
    const int32_t rounds = key_len > 10 ? 16 : 12;
    std::memcpy(out + offsetof(CastKey, rounds), &rounds, 4);

    wipe(padded, sizeof padded);
    wipe(x, sizeof x);
    wipe(z, sizeof z);
}

// The plain-C fast path unless the test hook asks for the reference
// block-by-block walk (mask 0).
void ktcast_cbc_encrypt(void *data, int32_t len, const void *ks, void *iv) {
    kt::cast_cbc_encrypt(static_cast<uint8_t *>(data), len, static_cast<const uint8_t *>(ks),
                         static_cast<uint8_t *>(iv));
}

void ktcast_cbc_decrypt(void *data, int32_t len, const void *ks, void *iv) {
    kt::cast_cbc_decrypt(static_cast<uint8_t *>(data), len, static_cast<const uint8_t *>(ks),
                         static_cast<uint8_t *>(iv));
}

}  // extern "C"
