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

    // Puts byte |b| at byte |pos| of the buffer. The first byte of a word
    // replaces the whole word, so a partly filled word has its unfilled bytes
    // zero; the words after it keep what they held.
    static void put_byte(uint32_t buffer[16], uint32_t pos, uint8_t b) {
        uint32_t &w = buffer[pos >> 2];
        w = (pos & 3) == 0 ? uint32_t(b) << shift(0) : w | uint32_t(b) << shift(pos & 3);
    }

    static void append(uint32_t buffer[16], uint32_t pos, const uint8_t *p, uint32_t len) {
        for (uint32_t i = 0; i < len; ++i) put_byte(buffer, pos + i, p[i]);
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

    // Pads in the block buffer itself and writes the state words as the
    // digest. Only the pending count is reset: the state keeps the digest,
    // the count the length, the buffer the last block.
    static void final(Context *ctx, uint8_t *out) {
        uint32_t pos = uint32_t(ctx->pending) & 63;
        put_byte(ctx->buffer, pos++, 0x80);
        if (pos > 56) {
            while (pos < 64) put_byte(ctx->buffer, pos++, 0);
            Engine::compress_buffer(ctx->state, ctx->buffer);
            pos = 0;
        }
        while (pos < 56) put_byte(ctx->buffer, pos++, 0);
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
