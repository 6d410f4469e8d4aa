// twofish.cpp - the Twofish block transforms (Schneier et al., "Twofish: A
// 128-Bit Block Cipher", 1998, §4.1) over the prockey that twofish_key.cpp
// writes, and CBC in the library's scheme. One round list serves one block
// and several at once, through the prockey's S-box bytes or a key's full g
// tables. Table-driven, so not constant-time.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cbc.h"
#include "cpu.h"
#include "internal.h"
#include "platform.h"
#include "twofish.h"
#include "twofish_tables.h"

// The round loops are unrolled in full, so that every round's key offsets are
// constants and the words of several blocks stay in registers.
#if defined(__clang__)
#define KT_UNROLL _Pragma("unroll")
#elif defined(__GNUC__)
#define KT_UNROLL _Pragma("GCC unroll 16")
#else
#define KT_UNROLL
#endif
// The round pieces are always inlined, so that a round is never a call of
// its own (32-bit x86, short of registers, would otherwise keep one out of
// line); the table set-up is never inlined (see with_tables).
#if defined(__GNUC__)
#define KT_INLINE   inline __attribute__((always_inline))
#define KT_NOINLINE __attribute__((noinline))
#else
#define KT_INLINE inline
#define KT_NOINLINE
#endif
// GCC's straight-line vectoriser would gather a lone block's four output
// words into a vector through the stack before storing them: on the
// dependency chain of every block of the block-by-block walk.
#if defined(__GNUC__) && !defined(__clang__)
#define KT_SCALAR __attribute__((optimize("no-tree-slp-vectorize")))
#else
#define KT_SCALAR
#endif

namespace kt {
namespace {

using twofish::tables;

// Expanded-key word i of a caller's prockey.
inline uint32_t kw(const uint8_t *ks, int i) { return load_host32(ks + offsetof(TwofishKey, K) + 4 * i); }

// g(X) = S0[x0] ^ S1[x1] ^ S2[x2] ^ S3[x3], with S_j the key-dependent word
// table of byte j. Two ways to reach S_j, which give the same words: through
// the prockey's bytes and the MDS product tables (two dependent loads a
// byte), or through the four full tables built for one call (one load a
// byte). The full tables also carry a copy of the key words, so that both
// are reached from one base (on 32-bit x86 the stack pointer) and the
// prockey's address needs no register of its own.
// The SB bytes have a pointer of their own, from which each byte table's
// offset folds into the load's displacement.
struct SplitTables {
    const uint8_t *k;   // the prockey
    const uint8_t *sb;  // its SB bytes
    explicit SplitTables(const uint8_t *ks) : k(ks), sb(ks + offsetof(TwofishKey, SB)) {}
    uint32_t s(unsigned j, uint32_t x) const { return tables.mt[j][sb[256 * j + x]]; }
    uint32_t key(int i) const { return kw(k, i); }
};
struct FullTables {
    uint32_t w[4][256];  // w[j][x] = MT[j][SB[j][x]]
    uint32_t K[40];
    uint32_t s(unsigned j, uint32_t x) const { return w[j][x]; }
    uint32_t key(int i) const { return K[i]; }
};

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

// Round r: F from a and b, into c and d (§4.1). The words are not swapped
// between rounds; the next round passes them in the other order.
template <typename T>
KT_INLINE void encrypt_round(const T &t, int r, uint32_t a, uint32_t b, uint32_t &c, uint32_t &d) {
    const uint32_t t0 = g0(t, a), t1 = g1(t, b);
    c = rotr32(c ^ (t0 + t1 + t.key(2 * r + 8)), 1);
    d = rotl32(d, 1) ^ (t0 + 2 * t1 + t.key(2 * r + 9));
}
template <typename T>
KT_INLINE void decrypt_round(const T &t, int r, uint32_t a, uint32_t b, uint32_t &c, uint32_t &d) {
    const uint32_t t0 = g0(t, a), t1 = g1(t, b);
    c = rotl32(c, 1) ^ (t0 + t1 + t.key(2 * r + 8));
    d = rotr32(d ^ (t0 + 2 * t1 + t.key(2 * r + 9)), 1);
}

// The round lists: N independent blocks (words R0..R3 each) round by round,
// so that the loads of one block fill the latency of the others.
template <typename T, size_t N>
KT_INLINE void encrypt_rounds(const T &t, uint32_t (&x)[N][4]) {
    KT_UNROLL for (int r = 0; r < 16; r += 2) {
        KT_UNROLL for (size_t n = 0; n < N; ++n) encrypt_round(t, r, x[n][0], x[n][1], x[n][2], x[n][3]);
        KT_UNROLL for (size_t n = 0; n < N; ++n) encrypt_round(t, r + 1, x[n][2], x[n][3], x[n][0], x[n][1]);
    }
}
template <typename T, size_t N>
KT_INLINE void decrypt_rounds(const T &t, uint32_t (&x)[N][4]) {
    KT_UNROLL for (int r = 15; r > 0; r -= 2) {
        KT_UNROLL for (size_t n = 0; n < N; ++n) decrypt_round(t, r, x[n][2], x[n][3], x[n][0], x[n][1]);
        KT_UNROLL for (size_t n = 0; n < N; ++n) decrypt_round(t, r - 1, x[n][0], x[n][1], x[n][2], x[n][3]);
    }
}

// N blocks as words, in place: P0..P3 in and C0..C3 out, with the input
// whitening by K0..K3 and the output whitening by K4..K7, which also undoes
// the last round's swap.
// The words are written out one by one rather than in loops of four, which
// the compilers would vectorise, moving each word back out of a vector
// register on its way into the first round.
template <typename T, size_t N>
KT_INLINE void encrypt_words(const T &t, uint32_t (&x)[N][4]) {
    KT_UNROLL for (size_t n = 0; n < N; ++n) {
        x[n][0] ^= t.key(0);
        x[n][1] ^= t.key(1);
        x[n][2] ^= t.key(2);
        x[n][3] ^= t.key(3);
    }
    encrypt_rounds(t, x);
    KT_UNROLL for (size_t n = 0; n < N; ++n) {
        const uint32_t r0 = x[n][0], r1 = x[n][1];
        x[n][0] = x[n][2] ^ t.key(4);
        x[n][1] = x[n][3] ^ t.key(5);
        x[n][2] = r0 ^ t.key(6);
        x[n][3] = r1 ^ t.key(7);
    }
}
template <typename T, size_t N>
KT_INLINE void decrypt_words(const T &t, uint32_t (&x)[N][4]) {
    KT_UNROLL for (size_t n = 0; n < N; ++n) {
        const uint32_t c0 = x[n][0], c1 = x[n][1];
        x[n][0] = x[n][2] ^ t.key(6);
        x[n][1] = x[n][3] ^ t.key(7);
        x[n][2] = c0 ^ t.key(4);
        x[n][3] = c1 ^ t.key(5);
    }
    decrypt_rounds(t, x);
    KT_UNROLL for (size_t n = 0; n < N; ++n) {
        x[n][0] ^= t.key(0);
        x[n][1] ^= t.key(1);
        x[n][2] ^= t.key(2);
        x[n][3] ^= t.key(3);
    }
}

KT_INLINE void load_block(uint32_t w[4], const uint8_t *p) {
    w[0] = load_le32(p);
    w[1] = load_le32(p + 4);
    w[2] = load_le32(p + 8);
    w[3] = load_le32(p + 12);
}
KT_INLINE void store_block(uint8_t *p, const uint32_t w[4]) {
    store_le32(p, w[0]);
    store_le32(p + 4, w[1]);
    store_le32(p + 8, w[2]);
    store_le32(p + 12, w[3]);
}
// w ^= the block at p.
KT_INLINE void xor_block(uint32_t w[4], const uint8_t *p) {
    w[0] ^= load_le32(p);
    w[1] ^= load_le32(p + 4);
    w[2] ^= load_le32(p + 8);
    w[3] ^= load_le32(p + 12);
}

// The single-block transforms, through the prockey's bytes.
KT_SCALAR void twofish_block_encrypt(const uint8_t *k, uint8_t *block) {
    uint32_t x[1][4];
    load_block(x[0], block);
    encrypt_words(SplitTables{k}, x);
    store_block(block, x[0]);
}

KT_SCALAR void twofish_block_decrypt(const uint8_t *k, uint8_t *block) {
    uint32_t x[1][4];
    load_block(x[0], block);
    decrypt_words(SplitTables{k}, x);
    store_block(block, x[0]);
}

// CBC encryption for cbc::encrypt, with the chain kept in words: each
// block's first round then waits on no store and reload of the previous
// block. The chain into a block already holds its plaintext.
template <typename T>
struct CbcEncrypt {
    struct Chain {
        uint32_t w[1][4];
    };
    const T &t;
    KT_INLINE Chain start(const uint8_t *iv, const uint8_t *first) const {
        Chain c;
        load_block(c.w[0], iv);
        xor_block(c.w[0], first);
        return c;
    }
    KT_INLINE Chain last(Chain c, uint8_t *block) const {
        encrypt_words(t, c.w);
        store_block(block, c.w[0]);
        return c;
    }
    KT_INLINE Chain step(Chain c, uint8_t *block, const uint8_t *next) const {
        c = last(c, block);
        xor_block(c.w[0], next);
        return c;
    }
    KT_INLINE void store(uint8_t *iv, const Chain &c) const { store_block(iv, c.w[0]); }
};

// CBC decryption for cbc::decrypt: the W blocks at p (ciphertext on entry)
// decrypted together, then each XORed with the ciphertext before it, |prev|
// for the first. All input is read before the first store.
template <typename T>
struct CbcDecrypt {
    const T &t;
    template <size_t W>
    KT_INLINE void batch(uint8_t *p, const uint8_t *prev) const {
        uint32_t x[W][4], c[W][4];
        KT_UNROLL for (size_t n = 0; n < W; ++n) load_block(x[n], p + 16 * n);
        std::memcpy(c, x, sizeof c);
        decrypt_words(t, x);
        xor_block(x[0], prev);
        KT_UNROLL for (size_t n = 1; n < W; ++n) {
            x[n][0] ^= c[n - 1][0];
            x[n][1] ^= c[n - 1][1];
            x[n][2] ^= c[n - 1][2];
            x[n][3] ^= c[n - 1][3];
        }
        KT_UNROLL for (size_t n = 0; n < W; ++n) store_block(p + 16 * n, x[n]);
    }
};

// Decryption takes four blocks at once where there are registers for them:
// one block's round waits on two dependent loads a byte through the split
// tables, and four keep the load ports busy through that wait. 32-bit x86
// takes two.
template <typename T>
void cbc_decrypt_blocks(const T &t, uint8_t *data, int32_t len, uint8_t *iv) {
    if constexpr (sizeof(void *) == 8) cbc::decrypt<16, 4, 2, 1>(data, len, iv, CbcDecrypt<T>{t});
    else cbc::decrypt<16, 2, 1>(data, len, iv, CbcDecrypt<T>{t});
}

template <typename T>
void cbc_encrypt_blocks(const T &t, uint8_t *data, int32_t len, uint8_t *iv) {
    cbc::encrypt<16>(data, len, iv, CbcEncrypt<T>{t});
}

// Runs |fn| with the full tables, in a frame of its own, so that the short
// calls neither set up its 4 KiB nor share the long path's register
// allocation.
template <typename Fn>
KT_NOINLINE void with_full_tables(const uint8_t *k, TwofishFullTablesFn build, Fn fn) {
    FullTables full;  // key-dependent: wiped before the call returns
    build(full.w, k + offsetof(TwofishKey, SB));
    for (int i = 0; i < 40; ++i) full.K[i] = kw(k, i);
    fn(static_cast<const FullTables &>(full));
    wipe(&full, sizeof full);
}

// Runs |fn| with the tables a call of |num_blocks| blocks should use on
// |path|: the full ones from path.full_from blocks on. Out of line too, so
// that the exported functions stay the small frames the short calls want.
template <typename Fn>
KT_NOINLINE void with_tables(const uint8_t *k, size_t num_blocks, const TwofishPath &path, Fn fn) {
    if (num_blocks < path.full_from) {
        fn(SplitTables{k});
        return;
    }
    with_full_tables(k, path.build, fn);
}

// Calls of at least this many blocks build the full tables first: below it
// the build (1024 words, then the wipe) costs more than the loads it saves.
// Encryption, whose blocks wait on each other, gains from fewer blocks than
// decryption, which overlaps the loads of two or four; and the sooner, the
// faster the builder. The figures are the block counts from which the bench
// finds the full tables ahead, on the CPUs it has measured.
struct FullTableBlocks {
    size_t loads, ssse3, avx2;
};
constexpr FullTableBlocks kEncryptFullTableBlocks = {12, 10, 8};
constexpr size_t kDecryptFullTableBlocks = 16;

}  // namespace

// The full tables by table loads. Four SB bytes are read as one word and
// split by shifts; GCC is kept from vectorising the loop, which it would do
// with a shuffle per index, slower than these plain loads and stores.
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("no-tree-vectorize")))
#endif
void twofish_full_tables_loads(uint32_t w[4][256], const uint8_t *sb) {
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

// The order of preference: the reference walk when the test hook allows no
// feature, else the AVX2 builder, the SSSE3 builder, the table loads.
TwofishPath twofish_choose_path(bool encrypt) {
    if (!cpu_use(kCpuPlain)) return {true, 0, twofish_full_tables_loads};
    if constexpr (kTwofishSimd) {
        const uint32_t usable = cpu_usable();
        if ((usable & kCpuAvx2) != 0)
            return {false, encrypt ? kEncryptFullTableBlocks.avx2 : kDecryptFullTableBlocks,
                    twofish_full_tables_avx2};
        if ((usable & kCpuSsse3) != 0)
            return {false, encrypt ? kEncryptFullTableBlocks.ssse3 : kDecryptFullTableBlocks,
                    twofish_full_tables_ssse3};
    }
    return {false, encrypt ? kEncryptFullTableBlocks.loads : kDecryptFullTableBlocks,
            twofish_full_tables_loads};
}

void twofish_full_tables(uint32_t w[4][256], const uint8_t *sb) { twofish_choose_path(true).build(w, sb); }

}  // namespace kt

extern "C" {

void kttwofish_block_encrypt(void *block, const void *ks) {
    kt::twofish_block_encrypt(static_cast<const uint8_t *>(ks), static_cast<uint8_t *>(block));
}

void kttwofish_block_decrypt(void *block, const void *ks) {
    kt::twofish_block_decrypt(static_cast<const uint8_t *>(ks), static_cast<uint8_t *>(block));
}

// Encryptions too short for the full tables take the block-by-block walk, as
// the reference does; longer ones build the tables and keep the chain in
// words.
void kttwofish_cbc_encrypt(void *data, int32_t len, const void *ks, void *iv) {
    const kt::TwofishPath path = kt::twofish_choose_path(true);
    const uint8_t *k = static_cast<const uint8_t *>(ks);
    uint8_t *d = static_cast<uint8_t *>(data), *v = static_cast<uint8_t *>(iv);
    if (path.reference || len < int32_t(16 * path.full_from)) {
        kt::cbc_encrypt<16>(d, len, v, [k](uint8_t *block) { kt::twofish_block_encrypt(k, block); });
        return;
    }
    kt::with_full_tables(k, path.build,
                         [&](const kt::FullTables &t) { kt::cbc_encrypt_blocks(t, d, len, v); });
}

// Decryption takes several blocks at once, through the split tables or, for
// long calls, the full ones.
void kttwofish_cbc_decrypt(void *data, int32_t len, const void *ks, void *iv) {
    const kt::TwofishPath path = kt::twofish_choose_path(false);
    const uint8_t *k = static_cast<const uint8_t *>(ks);
    uint8_t *d = static_cast<uint8_t *>(data), *v = static_cast<uint8_t *>(iv);
    if (path.reference) {
        kt::cbc_decrypt<16>(d, len, v, [k](uint8_t *block) { kt::twofish_block_decrypt(k, block); });
        return;
    }
    if (len < 16) return;
    const size_t num_blocks = static_cast<size_t>(len) / 16;
    kt::with_tables(k, num_blocks, path, [&](const auto &t) { kt::cbc_decrypt_blocks(t, d, len, v); });
}

}  // extern "C"

#undef KT_UNROLL
#undef KT_INLINE
#undef KT_NOINLINE
#undef KT_SCALAR
