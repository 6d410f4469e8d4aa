// md_buffered.h - the buffered absorb, padding and finish that the MD5 and
// SHA-1 engines share over their public contexts (RFC 1321 §3, FIPS 180-1
// §4): a 64-bit bit count, a block buffer of sixteen host-order words that
// holds the pending bytes packed four to a word, and a pending count. The
// engines differ only in the packing and in their compression. Not installed.
#ifndef KTBCRYPT_MD_BUFFERED_H
#define KTBCRYPT_MD_BUFFERED_H

#include "internal.h"

namespace kt {

inline constexpr uint8_t kMdPadding[64] = {0x80};

// Engine supplies:
//   Context                        ktMD5Context or ktSHA1Context
//   kBigEndian                     packing within a word, and the byte order of
//                                  the length and the digest
//   compress_buffer(state, words)  one block from the block buffer
//   compress_blocks(state, p, n)   n whole blocks from a caller's buffer
template <class Engine>
struct MdBuffered {
    using Context = typename Engine::Context;

    // Where byte |i| (0 to 3) of a word sits in it.
    static unsigned shift(uint32_t i) { return Engine::kBigEndian ? 24 - 8 * i : 8 * i; }
    static uint32_t load(const uint8_t *p) { return Engine::kBigEndian ? load_be32(p) : load_le32(p); }

    // Puts |len| bytes at byte |pos| of the buffer, whole words at once where
    // it can. The word being filled has its unfilled bytes zero, so the bytes
    // that finish it are or-ed in and a word begun here starts from zero;
    // the words after the last one written keep what they held.
    static void append(uint32_t buffer[16], uint32_t pos, const uint8_t *p, uint32_t len) {
        for (; (pos & 3) != 0 && len > 0; ++pos, ++p, --len) buffer[pos >> 2] |= uint32_t(*p) << shift(pos & 3);
        for (; len >= 4; pos += 4, p += 4, len -= 4) buffer[pos >> 2] = load(p);
        if (len > 0) {
            uint32_t w = 0;
            for (uint32_t i = 0; i < len; ++i) w |= uint32_t(p[i]) << shift(i);
            buffer[pos >> 2] = w;
        }
    }

    static void update(Context *ctx, const uint8_t *p, uint32_t len) {
        const uint32_t bits = len << 3;
        ctx->count[0] += bits;
        if (ctx->count[0] < bits) ++ctx->count[1];
        ctx->count[1] += len >> 29;

        // The mask keeps a damaged pending count inside the buffer.
        const uint32_t pending = uint32_t(ctx->pending) & 63;
        if (pending != 0) {
            // Not pending + len < 64: that sum wraps for a length near 2^32.
            if (len < 64 - pending) {
                append(ctx->buffer, pending, p, len);
                ctx->pending = int32_t(pending + len);
                return;
            }
            const uint32_t fill = 64 - pending;
            append(ctx->buffer, pending, p, fill);
            Engine::compress_buffer(ctx->state, ctx->buffer);
            p += fill;
            len -= fill;
        }
        if (len >= 64) {
            Engine::compress_blocks(ctx->state, p, len / 64);
            p += len & ~63u;
            len &= 63;
        }
        append(ctx->buffer, 0, p, len);
        ctx->pending = int32_t(len);
    }

    // The standard padding and length of the bytes absorbed so far, absorbed
    // as ordinary input: the context stays open.
    static void pad(Context *ctx) {
        uint8_t length[8];
        if (Engine::kBigEndian) {
            store_be32(length, ctx->count[1]);
            store_be32(length + 4, ctx->count[0]);
        } else {
            store_le32(length, ctx->count[0]);
            store_le32(length + 4, ctx->count[1]);
        }
        const uint32_t index = (ctx->count[0] >> 3) & 63;
        const uint32_t pad_len = index < 56 ? 56 - index : 120 - index;
        update(ctx, kMdPadding, pad_len);
        update(ctx, length, 8);
    }

    // Pads in the block buffer itself, a word at a time, and writes the state
    // words as the digest. Only the pending count is reset: the state keeps
    // the digest, the count the length, the buffer the last block.
    static void final(Context *ctx, uint8_t *out) {
        const uint32_t pending = uint32_t(ctx->pending) & 63;
        uint32_t &last = ctx->buffer[pending >> 2];
        last = (pending & 3) == 0 ? 0x80u << shift(0) : last | 0x80u << shift(pending & 3);
        uint32_t i = (pending >> 2) + 1;  // the first word after the 0x80
        if (pending >= 56) {
            for (; i < 16; ++i) ctx->buffer[i] = 0;
            Engine::compress_buffer(ctx->state, ctx->buffer);
            i = 0;
        }
        for (; i < 14; ++i) ctx->buffer[i] = 0;
        ctx->buffer[14] = ctx->count[Engine::kBigEndian ? 1 : 0];  // bytes 56-63: the bit count
        ctx->buffer[15] = ctx->count[Engine::kBigEndian ? 0 : 1];
        Engine::compress_buffer(ctx->state, ctx->buffer);

        constexpr size_t num_words = sizeof ctx->state / sizeof ctx->state[0];
        for (size_t w = 0; w < num_words; ++w) {
            if (Engine::kBigEndian)
                store_be32(out + 4 * w, ctx->state[w]);
            else
                store_le32(out + 4 * w, ctx->state[w]);
        }
        ctx->pending = 0;
    }
};

}  // namespace kt

#endif  // KTBCRYPT_MD_BUFFERED_H
