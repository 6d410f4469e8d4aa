// md_buffered.h - the buffered absorb, padding and finish that the MD5 and
// SHA-1 engines share over their public contexts (RFC 1321 §3, FIPS 180-1
// §4): a 64-bit bit count, a block buffer of sixteen host-order words that
// holds the pending bytes packed four to a word, and a pending count. The
// engines differ only in the packing and in their compression. Not installed.
//
// A context is a caller's byte buffer at any address, so every field is read
// and written through memcpy at its offset in the public struct, never
// through a pointer to the struct: the byte layout is the struct's, the
// alignment is none. The compressions take the chaining words' bytes, load
// them into locals once and store them once, in the same pieces every time,
// so each load takes its value straight from the store before it.
#ifndef KTBCRYPT_MD_BUFFERED_H
#define KTBCRYPT_MD_BUFFERED_H

#include "internal.h"

namespace kt {

inline constexpr uint8_t kMdPadding[64] = {0x80};

// Engine supplies:
//   Context                        ktMD5Context or ktSHA1Context (for the layout)
//   kBigEndian                     packing within a word, and the byte order of
//                                  the length and the digest
//   compress_buffer(state, words)  one block of sixteen host-order words at
//                                  any alignment (the block buffer)
//   compress_blocks(state, p, n)   n whole blocks from a caller's buffer
// where |state| is the address of the context's chaining words.
template <class Engine>
struct MdBuffered {
    using Context = typename Engine::Context;
    static constexpr size_t kNumWords = sizeof(Context::state) / sizeof(uint32_t);
    static constexpr size_t kState = offsetof(Context, state);
    static constexpr size_t kCount = offsetof(Context, count);
    static constexpr size_t kBuffer = offsetof(Context, buffer);
    static constexpr size_t kPending = offsetof(Context, pending);

    // The fields other than the chaining words, copied in and out.
    static void load_count(const uint8_t *ctx, uint32_t count[2]) { std::memcpy(count, ctx + kCount, 8); }
    static void store_count(uint8_t *ctx, const uint32_t count[2]) { std::memcpy(ctx + kCount, count, 8); }
    // The mask keeps a damaged pending count inside the buffer.
    static uint32_t load_pending(const uint8_t *ctx) { return load_host32(ctx + kPending) & 63; }
    static void store_pending(uint8_t *ctx, uint32_t n) { store_host32(ctx + kPending, n); }

    // Where byte |i| (0 to 3) of a word sits in it.
    static unsigned shift(uint32_t i) { return Engine::kBigEndian ? 24 - 8 * i : 8 * i; }
    static uint32_t load(const uint8_t *p) { return Engine::kBigEndian ? load_be32(p) : load_le32(p); }

    // Puts |len| bytes at byte |pos| of the buffer, whole words at once where
    // it can. The word being filled has its unfilled bytes zero, so the bytes
    // that finish it are or-ed in and a word begun here starts from zero;
    // the words after the last one written keep what they held.
    static void append(uint8_t *buffer, uint32_t pos, const uint8_t *p, uint32_t len) {
        if ((pos & 3) != 0 && len > 0) {
            uint8_t *word = buffer + (pos & ~3u);
            uint32_t w = load_host32(word);
            for (; (pos & 3) != 0 && len > 0; ++pos, ++p, --len) w |= uint32_t(*p) << shift(pos & 3);
            store_host32(word, w);
        }
        for (; len >= 4; pos += 4, p += 4, len -= 4) store_host32(buffer + pos, load(p));
        if (len > 0) {
            uint32_t w = 0;
            for (uint32_t i = 0; i < len; ++i) w |= uint32_t(p[i]) << shift(i);
            store_host32(buffer + pos, w);
        }
    }

    static void update(uint8_t *ctx, const uint8_t *p, uint32_t len) {
        uint32_t count[2];
        load_count(ctx, count);
        const uint32_t bits = len << 3;
        count[0] += bits;
        if (count[0] < bits) ++count[1];
        count[1] += len >> 29;
        store_count(ctx, count);

        uint8_t *const buffer = ctx + kBuffer;
        const uint32_t pending = load_pending(ctx);
        // Not pending + len < 64: that sum wraps for a length near 2^32.
        if (pending != 0 && len < 64 - pending) {
            append(buffer, pending, p, len);
            store_pending(ctx, pending + len);
            return;
        }
        if (pending != 0) {
            const uint32_t fill = 64 - pending;
            append(buffer, pending, p, fill);
            Engine::compress_buffer(ctx + kState, buffer);
            p += fill;
            len -= fill;
        }
        if (len >= 64) {
            Engine::compress_blocks(ctx + kState, p, len / 64);
            p += len & ~63u;
            len &= 63;
        }
        append(buffer, 0, p, len);
        store_pending(ctx, len);
    }

    // The standard padding and length of the bytes absorbed so far, absorbed
    // as ordinary input: the context stays open.
    static void pad(uint8_t *ctx) {
        uint32_t count[2];
        load_count(ctx, count);
        uint8_t length[8];
        if (Engine::kBigEndian) {
            store_be32(length, count[1]);
            store_be32(length + 4, count[0]);
        } else {
            store_le32(length, count[0]);
            store_le32(length + 4, count[1]);
        }
        const uint32_t index = (count[0] >> 3) & 63;
        const uint32_t pad_len = index < 56 ? 56 - index : 120 - index;
        update(ctx, kMdPadding, pad_len);
        update(ctx, length, 8);
    }

    // Pads in the block buffer itself, a word at a time, and writes the state
    // words as the digest. Only the pending count is reset: the state keeps
    // the digest, the count the length, the buffer the last block.
    static void final(uint8_t *ctx, uint8_t *out) {
        uint8_t *const buffer = ctx + kBuffer;
        const uint32_t pending = load_pending(ctx);
        uint8_t *const last = buffer + 4 * (pending >> 2);
        store_host32(
            last, (pending & 3) == 0 ? 0x80u << shift(0) : load_host32(last) | 0x80u << shift(pending & 3));
        uint32_t i = (pending >> 2) + 1;  // the first word after the 0x80
        if (pending >= 56) {
            for (; i < 16; ++i) store_host32(buffer + 4 * i, 0);
            Engine::compress_buffer(ctx + kState, buffer);
            i = 0;
        }
        for (; i < 14; ++i) store_host32(buffer + 4 * i, 0);
        uint32_t count[2];
        load_count(ctx, count);
        store_host32(buffer + 56, count[Engine::kBigEndian ? 1 : 0]);  // bytes 56-63: the bit count
        store_host32(buffer + 60, count[Engine::kBigEndian ? 0 : 1]);
        Engine::compress_buffer(ctx + kState, buffer);

        for (size_t w = 0; w < kNumWords; ++w) {
            const uint32_t word = load_host32(ctx + kState + 4 * w);
            if (Engine::kBigEndian) store_be32(out + 4 * w, word);
            else store_le32(out + 4 * w, word);
        }
        store_pending(ctx, 0);
    }
};

}  // namespace kt

#endif  // KTBCRYPT_MD_BUFFERED_H
