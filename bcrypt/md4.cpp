// md4.cpp - the MD4 engine (RFC 1320) over the public 88-byte context: the
// chaining words, one 64-bit bit count and a block buffer in message order.
// Every block is copied into the context before it is compressed, and Final
// wipes the whole context. The context is a caller's byte buffer at any
// alignment: its fields are reached through memcpy at their offsets, the
// chaining words loaded into locals once per call and stored once.
#include "internal.h"
#include "platform.h"

static_assert(sizeof(ktMD4Context) == KT_MD4_STATE_SIZE, "public MD4 context layout");

namespace {

const uint8_t kPadding[64] = {0x80};

// RFC 1320's F, G and H in forms with the fewest operations after b, the
// word the previous step has just produced. G, the majority, is split into
// two parts with no bit in common, so it can be added part by part: the part
// without b joins the sum off the chain through b.
inline uint32_t F(uint32_t b, uint32_t c, uint32_t d) { return d ^ (b & (c ^ d)); }
inline uint32_t G_without_b(uint32_t c, uint32_t d) { return c & d; }
inline uint32_t G_with_b(uint32_t b, uint32_t c, uint32_t d) { return b & (c ^ d); }
inline uint32_t H(uint32_t b, uint32_t c, uint32_t d) { return b ^ (c ^ d); }

// a + X (+ the round constant) is summed first, off the chain through b.
// Each step reads its message word X[k] from the block where it is used, so
// on x86 it is an operand of the addition: a copy of all sixteen words would
// not fit in the registers beside the four chaining words, and would only be
// stored to the stack and read back.
#define MD4_X(k)                 kt::load_le32(block + 4 * (k))
#define MD4_R1(a, b, c, d, k, s) (a) = kt::rotl32(((a) + MD4_X(k)) + F((b), (c), (d)), (s))
#define MD4_R2(a, b, c, d, k, s) \
    (a) = kt::rotl32(((a) + MD4_X(k) + 0x5a827999u + G_without_b((c), (d))) + G_with_b((b), (c), (d)), (s))
#define MD4_R3(a, b, c, d, k, s) (a) = kt::rotl32(((a) + MD4_X(k) + 0x6ed9eba1u) + H((b), (c), (d)), (s))

// RFC 1320 §3.4: three rounds of sixteen steps over one 64-byte block at any
// alignment; |state| is the context's chaining words, at any alignment.
void md4_compress(uint8_t *state, const uint8_t *block) {
    uint32_t a = kt::load_host32(state + 0), b = kt::load_host32(state + 4), c = kt::load_host32(state + 8),
             d = kt::load_host32(state + 12);

    // One line per four steps, as RFC 1320 §3.4 lists them.
    // clang-format off
    MD4_R1(a, b, c, d, 0, 3);  MD4_R1(d, a, b, c, 1, 7);  MD4_R1(c, d, a, b, 2, 11);  MD4_R1(b, c, d, a, 3, 19);
    MD4_R1(a, b, c, d, 4, 3);  MD4_R1(d, a, b, c, 5, 7);  MD4_R1(c, d, a, b, 6, 11);  MD4_R1(b, c, d, a, 7, 19);
    MD4_R1(a, b, c, d, 8, 3);  MD4_R1(d, a, b, c, 9, 7);  MD4_R1(c, d, a, b, 10, 11); MD4_R1(b, c, d, a, 11, 19);
    MD4_R1(a, b, c, d, 12, 3); MD4_R1(d, a, b, c, 13, 7); MD4_R1(c, d, a, b, 14, 11); MD4_R1(b, c, d, a, 15, 19);

    MD4_R2(a, b, c, d, 0, 3);  MD4_R2(d, a, b, c, 4, 5);  MD4_R2(c, d, a, b, 8, 9);   MD4_R2(b, c, d, a, 12, 13);
    MD4_R2(a, b, c, d, 1, 3);  MD4_R2(d, a, b, c, 5, 5);  MD4_R2(c, d, a, b, 9, 9);   MD4_R2(b, c, d, a, 13, 13);
    MD4_R2(a, b, c, d, 2, 3);  MD4_R2(d, a, b, c, 6, 5);  MD4_R2(c, d, a, b, 10, 9);  MD4_R2(b, c, d, a, 14, 13);
    MD4_R2(a, b, c, d, 3, 3);  MD4_R2(d, a, b, c, 7, 5);  MD4_R2(c, d, a, b, 11, 9);  MD4_R2(b, c, d, a, 15, 13);

    MD4_R3(a, b, c, d, 0, 3);  MD4_R3(d, a, b, c, 8, 9);  MD4_R3(c, d, a, b, 4, 11);  MD4_R3(b, c, d, a, 12, 15);
    MD4_R3(a, b, c, d, 2, 3);  MD4_R3(d, a, b, c, 10, 9); MD4_R3(c, d, a, b, 6, 11);  MD4_R3(b, c, d, a, 14, 15);
    MD4_R3(a, b, c, d, 1, 3);  MD4_R3(d, a, b, c, 9, 9);  MD4_R3(c, d, a, b, 5, 11);  MD4_R3(b, c, d, a, 13, 15);
    MD4_R3(a, b, c, d, 3, 3);  MD4_R3(d, a, b, c, 11, 9); MD4_R3(c, d, a, b, 7, 11);  MD4_R3(b, c, d, a, 15, 15);
    // clang-format on

    kt::store_host32(state + 0, kt::load_host32(state + 0) + a);
    kt::store_host32(state + 4, kt::load_host32(state + 4) + b);
    kt::store_host32(state + 8, kt::load_host32(state + 8) + c);
    kt::store_host32(state + 12, kt::load_host32(state + 12) + d);
}

#undef MD4_X
#undef MD4_R1
#undef MD4_R2
#undef MD4_R3

constexpr size_t kState = offsetof(ktMD4Context, state);
constexpr size_t kCount = offsetof(ktMD4Context, count);
constexpr size_t kBuffer = offsetof(ktMD4Context, buffer);

uint64_t load_count(const uint8_t *ctx) {
    uint64_t count;
    std::memcpy(&count, ctx + kCount, sizeof count);
    return count;
}
void store_count(uint8_t *ctx, uint64_t count) { std::memcpy(ctx + kCount, &count, sizeof count); }

}  // namespace

extern "C" {

uint32_t ktMD4StateSize(void) { return sizeof(ktMD4Context); }

// The block buffer keeps whatever it held: nothing reads a buffer byte before
// one has been copied there.
void ktMD4Init(void *vctx) {
    uint8_t *ctx = static_cast<uint8_t *>(vctx);
    static constexpr uint32_t kInitial[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    std::memcpy(ctx + kState, kInitial, sizeof kInitial);
    store_count(ctx, 0);
}

void ktMD4Update(void *vctx, const void *data, uint32_t len) {
    if (len == 0) return;  // also keeps a null |data| away from memcpy
    uint8_t *ctx = static_cast<uint8_t *>(vctx);
    uint8_t *const buffer = ctx + kBuffer;
    const uint8_t *p = static_cast<const uint8_t *>(data);
    const uint64_t count = load_count(ctx);
    const uint32_t index = uint32_t(count >> 3) & 63;
    store_count(ctx, count + (uint64_t(len) << 3));

    if (index != 0 && len < 64 - index) {
        std::memcpy(buffer + index, p, len);
        return;
    }
    if (index != 0) {
        const uint32_t part = 64 - index;
        std::memcpy(buffer + index, p, part);
        md4_compress(ctx + kState, buffer);
        p += part;
        len -= part;
    }
    // The copy is compressed from the caller's bytes, the same bytes, so the
    // compression does not wait for the copy's stores.
    for (; len >= 64; p += 64, len -= 64) {
        std::memcpy(buffer, p, 64);
        md4_compress(ctx + kState, p);
    }
    if (len != 0) std::memcpy(buffer, p, len);
}

void ktMD4Pad(void *vctx) {
    const uint64_t count = load_count(static_cast<const uint8_t *>(vctx));
    uint8_t length[8];
    kt::store_le32(length, uint32_t(count));
    kt::store_le32(length + 4, uint32_t(count >> 32));
    const uint32_t index = uint32_t(count >> 3) & 63;
    const uint32_t pad_len = index < 56 ? 56 - index : 120 - index;
    ktMD4Update(vctx, kPadding, pad_len);
    ktMD4Update(vctx, length, 8);
}

void ktMD4Final(void *vctx, void *digest) {
    uint8_t *ctx = static_cast<uint8_t *>(vctx);
    const uint64_t count = load_count(ctx);
    const uint32_t n = uint32_t(count >> 3) & 63;
    uint8_t block[64];
    std::memcpy(block, ctx + kBuffer, n);
    block[n] = 0x80;
    std::memset(block + n + 1, 0, 63 - n);
    if (n > 55) {
        md4_compress(ctx + kState, block);
        std::memset(block, 0, 56);
    }
    kt::store_le32(block + 56, uint32_t(count));
    kt::store_le32(block + 60, uint32_t(count >> 32));
    md4_compress(ctx + kState, block);

    uint8_t *out = static_cast<uint8_t *>(digest);
    for (int i = 0; i < 4; ++i) kt::store_le32(out + 4 * i, kt::load_host32(ctx + kState + 4 * i));
    kt::wipe(ctx, sizeof(ktMD4Context));
}

void ktMD4(const void *data, uint32_t len, void *digest) {
    ktMD4Context ctx;
    ktMD4Init(&ctx);
    ktMD4Update(&ctx, data, len);
    ktMD4Final(&ctx, digest);
}

}  // extern "C"
