// md5.cpp - the MD5 engine (RFC 1321) over the public 92-byte context, a
// caller's byte buffer at any alignment (md_buffered.h reaches its fields).
// The block buffer holds pending bytes packed little-endian into host words,
// so a buffered block is compressed from its words and a caller's block from
// its bytes; both feed the same round function.
#include "internal.h"
#include "md_buffered.h"

static_assert(sizeof(ktMD5Context) == KT_MD5_STATE_SIZE, "public MD5 context layout");

namespace {

// The process-wide context area: zero-initialised static storage that no
// library function reads or writes.
alignas(8) ktMD5Context md5_shared_area;

// RFC 1321's F, G, H and I in forms with the fewest operations after b, the
// word the previous step has just produced: the rest starts as soon as c and
// d are known. G is (b & d) | (c & ~d) with the two disjoint parts added.
inline uint32_t F(uint32_t b, uint32_t c, uint32_t d) { return d ^ (b & (c ^ d)); }
inline uint32_t H(uint32_t b, uint32_t c, uint32_t d) { return b ^ (c ^ d); }
inline uint32_t I(uint32_t b, uint32_t c, uint32_t d) { return c ^ (b | ~d); }

// a = b + ((a + f(b, c, d) + X + T) <<< s), with a + X + T summed first, off
// the chain through b.
#define MD5_STEP(f, a, b, c, d, x, s, t) (a) = (b) + kt::rotl32(((a) + (x) + (t)) + f((b), (c), (d)), (s))
#define MD5_STEP_G(a, b, c, d, x, s, t) \
    (a) = (b) + kt::rotl32(((a) + (x) + (t) + ((c) & ~(d))) + ((b) & (d)), (s))

// The message words of one block: an array, or host-order words at any
// alignment read one by one (the block buffer, just written word by word,
// so each load takes its word from the store before it).
struct ArrayWords {
    const uint32_t *x;
    uint32_t operator[](int k) const { return x[k]; }
};
struct HostWords {
    const uint8_t *p;
    uint32_t operator[](int k) const { return kt::load_host32(p + 4 * k); }
};

// RFC 1321 §3.4: four rounds of sixteen steps over the words X[0..15];
// |state| is the context's chaining words, at any alignment.
template <class Words>
void md5_compress(uint8_t *state, const Words X) {
    uint32_t a = kt::load_host32(state + 0), b = kt::load_host32(state + 4), c = kt::load_host32(state + 8),
             d = kt::load_host32(state + 12);

    MD5_STEP(F, a, b, c, d, X[0], 7, 0xd76aa478);
    MD5_STEP(F, d, a, b, c, X[1], 12, 0xe8c7b756);
    MD5_STEP(F, c, d, a, b, X[2], 17, 0x242070db);
    MD5_STEP(F, b, c, d, a, X[3], 22, 0xc1bdceee);
    MD5_STEP(F, a, b, c, d, X[4], 7, 0xf57c0faf);
    MD5_STEP(F, d, a, b, c, X[5], 12, 0x4787c62a);
    MD5_STEP(F, c, d, a, b, X[6], 17, 0xa8304613);
    MD5_STEP(F, b, c, d, a, X[7], 22, 0xfd469501);
    MD5_STEP(F, a, b, c, d, X[8], 7, 0x698098d8);
    MD5_STEP(F, d, a, b, c, X[9], 12, 0x8b44f7af);
    MD5_STEP(F, c, d, a, b, X[10], 17, 0xffff5bb1);
    MD5_STEP(F, b, c, d, a, X[11], 22, 0x895cd7be);
    MD5_STEP(F, a, b, c, d, X[12], 7, 0x6b901122);
    MD5_STEP(F, d, a, b, c, X[13], 12, 0xfd987193);
    MD5_STEP(F, c, d, a, b, X[14], 17, 0xa679438e);
    MD5_STEP(F, b, c, d, a, X[15], 22, 0x49b40821);

    MD5_STEP_G(a, b, c, d, X[1], 5, 0xf61e2562);
    MD5_STEP_G(d, a, b, c, X[6], 9, 0xc040b340);
    MD5_STEP_G(c, d, a, b, X[11], 14, 0x265e5a51);
    MD5_STEP_G(b, c, d, a, X[0], 20, 0xe9b6c7aa);
    MD5_STEP_G(a, b, c, d, X[5], 5, 0xd62f105d);
    MD5_STEP_G(d, a, b, c, X[10], 9, 0x02441453);
    MD5_STEP_G(c, d, a, b, X[15], 14, 0xd8a1e681);
    MD5_STEP_G(b, c, d, a, X[4], 20, 0xe7d3fbc8);
    MD5_STEP_G(a, b, c, d, X[9], 5, 0x21e1cde6);
    MD5_STEP_G(d, a, b, c, X[14], 9, 0xc33707d6);
    MD5_STEP_G(c, d, a, b, X[3], 14, 0xf4d50d87);
    MD5_STEP_G(b, c, d, a, X[8], 20, 0x455a14ed);
    MD5_STEP_G(a, b, c, d, X[13], 5, 0xa9e3e905);
    MD5_STEP_G(d, a, b, c, X[2], 9, 0xfcefa3f8);
    MD5_STEP_G(c, d, a, b, X[7], 14, 0x676f02d9);
    MD5_STEP_G(b, c, d, a, X[12], 20, 0x8d2a4c8a);

    MD5_STEP(H, a, b, c, d, X[5], 4, 0xfffa3942);
    MD5_STEP(H, d, a, b, c, X[8], 11, 0x8771f681);
    MD5_STEP(H, c, d, a, b, X[11], 16, 0x6d9d6122);
    MD5_STEP(H, b, c, d, a, X[14], 23, 0xfde5380c);
    MD5_STEP(H, a, b, c, d, X[1], 4, 0xa4beea44);
    MD5_STEP(H, d, a, b, c, X[4], 11, 0x4bdecfa9);
    MD5_STEP(H, c, d, a, b, X[7], 16, 0xf6bb4b60);
    MD5_STEP(H, b, c, d, a, X[10], 23, 0xbebfbc70);
    MD5_STEP(H, a, b, c, d, X[13], 4, 0x289b7ec6);
    MD5_STEP(H, d, a, b, c, X[0], 11, 0xeaa127fa);
    MD5_STEP(H, c, d, a, b, X[3], 16, 0xd4ef3085);
    MD5_STEP(H, b, c, d, a, X[6], 23, 0x04881d05);
    MD5_STEP(H, a, b, c, d, X[9], 4, 0xd9d4d039);
    MD5_STEP(H, d, a, b, c, X[12], 11, 0xe6db99e5);
    MD5_STEP(H, c, d, a, b, X[15], 16, 0x1fa27cf8);
    MD5_STEP(H, b, c, d, a, X[2], 23, 0xc4ac5665);

    MD5_STEP(I, a, b, c, d, X[0], 6, 0xf4292244);
    MD5_STEP(I, d, a, b, c, X[7], 10, 0x432aff97);
    MD5_STEP(I, c, d, a, b, X[14], 15, 0xab9423a7);
    MD5_STEP(I, b, c, d, a, X[5], 21, 0xfc93a039);
    MD5_STEP(I, a, b, c, d, X[12], 6, 0x655b59c3);
    MD5_STEP(I, d, a, b, c, X[3], 10, 0x8f0ccc92);
    MD5_STEP(I, c, d, a, b, X[10], 15, 0xffeff47d);
    MD5_STEP(I, b, c, d, a, X[1], 21, 0x85845dd1);
    MD5_STEP(I, a, b, c, d, X[8], 6, 0x6fa87e4f);
    MD5_STEP(I, d, a, b, c, X[15], 10, 0xfe2ce6e0);
    MD5_STEP(I, c, d, a, b, X[6], 15, 0xa3014314);
    MD5_STEP(I, b, c, d, a, X[13], 21, 0x4e0811a1);
    MD5_STEP(I, a, b, c, d, X[4], 6, 0xf7537e82);
    MD5_STEP(I, d, a, b, c, X[11], 10, 0xbd3af235);
    MD5_STEP(I, c, d, a, b, X[2], 15, 0x2ad7d2bb);
    MD5_STEP(I, b, c, d, a, X[9], 21, 0xeb86d391);

    kt::store_host32(state + 0, kt::load_host32(state + 0) + a);
    kt::store_host32(state + 4, kt::load_host32(state + 4) + b);
    kt::store_host32(state + 8, kt::load_host32(state + 8) + c);
    kt::store_host32(state + 12, kt::load_host32(state + 12) + d);
}

#undef MD5_STEP
#undef MD5_STEP_G

// A 64-byte block from the caller's buffer, at any alignment.
void md5_compress_bytes(uint8_t *state, const uint8_t *block) {
    uint32_t X[16];
    for (int i = 0; i < 16; ++i) X[i] = kt::load_le32(block + 4 * i);
    md5_compress(state, ArrayWords{X});
}

// Sixteen host-order words at any alignment: the context's block buffer.
void md5_compress_words(uint8_t *state, const uint8_t *words) { md5_compress(state, HostWords{words}); }

// Little-endian packing; a caller's blocks go to the round function one by one.
struct Md5Engine {
    using Context = ktMD5Context;
    static constexpr bool kBigEndian = false;
    static void compress_buffer(uint8_t *state, const uint8_t *buffer) { md5_compress_words(state, buffer); }
    static void compress_blocks(uint8_t *state, const uint8_t *p, size_t num_blocks) {
        for (; num_blocks > 0; --num_blocks, p += 64) md5_compress_bytes(state, p);
    }
};
using Md5 = kt::MdBuffered<Md5Engine>;

}  // namespace

extern "C" {

uint32_t ktMD5StateSize(void) { return sizeof(ktMD5Context); }

void *ktMD5State(void) { return &md5_shared_area; }

// Every byte of the context is written, field by field (in the sizes that
// the engine reads them back in, so that the loads take the stored values
// straight from the store queue).
void ktMD5Init(void *vctx) {
    static constexpr uint32_t kInitial[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    static constexpr uint32_t kZeroCount[2] = {0, 0};
    uint8_t *ctx = static_cast<uint8_t *>(vctx);
    std::memcpy(ctx + Md5::kState, kInitial, sizeof kInitial);
    Md5::store_count(ctx, kZeroCount);
    std::memset(ctx + Md5::kBuffer, 0, 64);
    Md5::store_pending(ctx, 0);
}

void ktMD5Update(void *vctx, const void *data, uint32_t len) {
    if (vctx == nullptr || len == 0) return;
    Md5::update(static_cast<uint8_t *>(vctx), static_cast<const uint8_t *>(data), len);
}

void ktMD5Pad(void *vctx) { Md5::pad(static_cast<uint8_t *>(vctx)); }

void ktMD5Final(void *vctx, void *digest) {
    if (vctx == nullptr) return;
    Md5::final(static_cast<uint8_t *>(vctx), static_cast<uint8_t *>(digest));
}

void ktMD5(const void *data, uint32_t len, void *digest) {
    ktMD5Context ctx;
    ktMD5Init(&ctx);
    ktMD5Update(&ctx, data, len);
    ktMD5Final(&ctx, digest);
}

}  // extern "C"
