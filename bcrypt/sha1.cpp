// sha1.cpp - the SHA-1 engine (FIPS 180-1) over the public 96-byte context, a
// caller's byte buffer at any alignment (md_buffered.h reaches its fields).
// The block buffer holds pending bytes packed big-endian into host words, the
// form the message schedule reads, so a buffered block is compressed from its
// words and a caller's block from its bytes.
#include "internal.h"

#include "sha1_shani.h"
#include "md_buffered.h"

static_assert(sizeof(ktSHA1Context) == KT_SHA1_STATE_SIZE, "public SHA-1 context layout");

namespace {

// The process-wide context area: zero-initialised static storage that no
// library function reads or writes.
alignas(8) ktSHA1Context sha1_shared_area;

inline uint32_t f_choose(uint32_t b, uint32_t c, uint32_t d) { return (b & c) | (~b & d); }
inline uint32_t f_parity(uint32_t b, uint32_t c, uint32_t d) { return b ^ c ^ d; }
inline uint32_t f_majority(uint32_t b, uint32_t c, uint32_t d) { return (b & c) | (b & d) | (c & d); }

// W[t] for t >= 16 from the 16-word circular schedule (FIPS 180-1 §7, method 2).
inline uint32_t schedule(uint32_t W[16], int t) {
    const uint32_t x = W[(t + 13) & 15] ^ W[(t + 8) & 15] ^ W[(t + 2) & 15] ^ W[t & 15];
    return W[t & 15] = kt::rotl32(x, 1);
}

template <uint32_t (*f)(uint32_t, uint32_t, uint32_t)>
inline void step(uint32_t &a, uint32_t &b, uint32_t &c, uint32_t &d, uint32_t &e, uint32_t w, uint32_t k) {
    const uint32_t temp = kt::rotl32(a, 5) + f(b, c, d) + e + w + k;
    e = d;
    d = c;
    c = kt::rotl32(b, 30);
    b = a;
    a = temp;
}

// FIPS 180-1 §7: four rounds of 20 steps over the schedule of one block,
// sixteen host-order words at any alignment; |state| is the context's
// chaining words, at any alignment.
void sha1_compress(uint8_t *state, const void *block) {
    uint32_t W[16];
    std::memcpy(W, block, sizeof W);
    uint32_t a = kt::load_host32(state + 0), b = kt::load_host32(state + 4), c = kt::load_host32(state + 8),
             d = kt::load_host32(state + 12), e = kt::load_host32(state + 16);

    int t = 0;
    for (; t < 16; ++t) step<f_choose>(a, b, c, d, e, W[t], 0x5a827999);
    for (; t < 20; ++t) step<f_choose>(a, b, c, d, e, schedule(W, t), 0x5a827999);
    for (; t < 40; ++t) step<f_parity>(a, b, c, d, e, schedule(W, t), 0x6ed9eba1);
    for (; t < 60; ++t) step<f_majority>(a, b, c, d, e, schedule(W, t), 0x8f1bbcdc);
    for (; t < 80; ++t) step<f_parity>(a, b, c, d, e, schedule(W, t), 0xca62c1d6);

    kt::store_host32(state + 0, kt::load_host32(state + 0) + a);
    kt::store_host32(state + 4, kt::load_host32(state + 4) + b);
    kt::store_host32(state + 8, kt::load_host32(state + 8) + c);
    kt::store_host32(state + 12, kt::load_host32(state + 12) + d);
    kt::store_host32(state + 16, kt::load_host32(state + 16) + e);
}

// A 64-byte block from the caller's buffer, at any alignment.
void sha1_compress_bytes(uint8_t *state, const uint8_t *block) {
    uint32_t W[16];
    for (int i = 0; i < 16; ++i) W[i] = kt::load_be32(block + 4 * i);
    sha1_compress(state, W);
}

// Every compression goes through these two: the SHA-NI code where the CPU has
// it, which reads the same bytes and words as the code above.
void sha1_compress_blocks(uint8_t *state, const uint8_t *p, size_t num_blocks) {
#if KT_X86_FAST_PATHS
    if (kt::cpu_use_shani()) return kt::sha1_shani_compress_bytes(state, p, num_blocks);
#endif
    for (; num_blocks > 0; --num_blocks, p += 64) sha1_compress_bytes(state, p);
}

void sha1_compress_buffer(uint8_t *state, const uint8_t *buffer) {
#if KT_X86_FAST_PATHS
    if (kt::cpu_use_shani()) return kt::sha1_shani_compress_words(state, buffer);
#endif
    sha1_compress(state, buffer);
}

// Big-endian packing; a caller's blocks go to the compression in one call,
// so the SHA-NI code takes them all at once.
struct Sha1Engine {
    using Context = ktSHA1Context;
    static constexpr bool kBigEndian = true;
    static void compress_buffer(uint8_t *state, const uint8_t *buffer) {
        sha1_compress_buffer(state, buffer);
    }
    static void compress_blocks(uint8_t *state, const uint8_t *p, size_t num_blocks) {
        sha1_compress_blocks(state, p, num_blocks);
    }
};
using Sha1 = kt::MdBuffered<Sha1Engine>;

}  // namespace

extern "C" {

uint32_t ktSHA1StateSize(void) { return sizeof(ktSHA1Context); }

void *ktSHA1State(void) { return &sha1_shared_area; }

// Every byte of the context is written, field by field (in the sizes that
// the engine reads them back in, so that the loads take the stored values
// straight from the store queue).
void ktSHA1Init(void *vctx) {
    static constexpr uint32_t kInitial[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};
    static constexpr uint32_t kZeroCount[2] = {0, 0};
    uint8_t *ctx = static_cast<uint8_t *>(vctx);
    std::memcpy(ctx + Sha1::kState, kInitial, sizeof kInitial);
    Sha1::store_count(ctx, kZeroCount);
    std::memset(ctx + Sha1::kBuffer, 0, 64);
    Sha1::store_pending(ctx, 0);
}

void ktSHA1Update(void *vctx, const void *data, uint32_t len) {
    if (vctx == nullptr || len == 0) return;
    Sha1::update(static_cast<uint8_t *>(vctx), static_cast<const uint8_t *>(data), len);
}

void ktSHA1Pad_new(void *vctx) { Sha1::pad(static_cast<uint8_t *>(vctx)); }

// The pending bytes are copied into a padded block image that is then
// absorbed after them, so they count twice and remain pending. Keyed hashes
// made with this padding depend on exactly this behaviour.
void ktSHA1Pad(void *vctx) {
    uint8_t *ctx = static_cast<uint8_t *>(vctx);
    uint32_t count[2];
    Sha1::load_count(ctx, count);
    const uint32_t n = (count[0] >> 3) & 63;
    uint8_t block[64];
    for (int i = 0; i < 16; ++i)  // message order
        kt::store_be32(block + 4 * i, kt::load_host32(ctx + Sha1::kBuffer + 4 * i));
    block[n] = 0x80;
    if (n <= 55) {
        std::memset(block + n + 1, 0, 55 - n);
    } else {
        std::memset(block + n + 1, 0, 63 - n);
        ktSHA1Update(ctx, block, 64);
        std::memset(block, 0, 56);
    }
    Sha1::load_count(ctx, count);  // the count after any extra block
    kt::store_be32(block + 56, count[1]);
    kt::store_be32(block + 60, count[0]);
    ktSHA1Update(ctx, block, 64);
}

void ktSHA1Final(void *vctx, void *digest) {
    if (vctx == nullptr) return;
    Sha1::final(static_cast<uint8_t *>(vctx), static_cast<uint8_t *>(digest));
}

void ktSHA1(const void *data, uint32_t len, void *digest) {
    ktSHA1Context ctx;
    ktSHA1Init(&ctx);
    ktSHA1Update(&ctx, data, len);
    ktSHA1Final(&ctx, digest);
}

}  // extern "C"
