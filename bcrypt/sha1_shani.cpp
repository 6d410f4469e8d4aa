// sha1_shani.cpp - SHA-1 compression (FIPS 180-1 §7) with the x86 SHA
// extensions. Only this unit is compiled for them, function by function; the
// engine chooses it at run time and keeps everything else in its own code.
#include "sha1_shani.h"

#include "internal.h"

#if KT_X86_FAST_PATHS

#include <emmintrin.h>
#include <immintrin.h>
#include <tmmintrin.h>

#define KT_SHANI __attribute__((target("sha,ssse3")))

namespace {

// Four message words W[4g..4g+3] with W[4g] in the top lane, as SHA1RNDS4
// takes them. Block bytes are big-endian words, so all 16 bytes are reversed;
// host-order words on x86 only need their lanes reversed, and are read one
// by one: the context's buffer has usually just been written a word at a
// time, and a 16-byte load over four such stores would wait for them to
// reach the cache instead of taking them from the store queue.
template <bool kHostWords>
KT_SHANI inline __m128i load_group(const uint8_t *p) {
    if constexpr (kHostWords) {
        const __m128i w0 = _mm_loadu_si32(p), w1 = _mm_loadu_si32(p + 4);
        const __m128i w2 = _mm_loadu_si32(p + 8), w3 = _mm_loadu_si32(p + 12);
        return _mm_unpacklo_epi64(_mm_unpacklo_epi32(w3, w2), _mm_unpacklo_epi32(w1, w0));
    } else {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        return _mm_shuffle_epi8(x, _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
    }
}

// The next group from the four before it: W[t] = rotl1(W[t-3] ^ W[t-8] ^
// W[t-14] ^ W[t-16]). SHA1MSG1 gives W[t-16] ^ W[t-14]; SHA1MSG2 adds W[t-3],
// which for the group's last word is its first, and rotates.
KT_SHANI inline __m128i next_group(__m128i g4, __m128i g3, __m128i g2, __m128i g1) {
    return _mm_sha1msg2_epu32(_mm_xor_si128(_mm_sha1msg1_epu32(g4, g3), g2), g1);
}

// Steps 4g..4g+3 with function and constant F (0 to 3, one per 20 steps),
// given |e_w|, their E plus W[4g]. Their successors' E is A of now, rotated
// by 30: SHA1NEXTE adds it to |w_next|, and SHA1RNDS4 overwrites ABCD.
// Both become ready when the steps before finish, but only SHA1RNDS4 is on
// the chain, so it comes first: a CPU that issues the older of two ready
// instructions first, where they share a unit, then starts it at once. The
// copy of ABCD that the two destructive instructions need goes to
// SHA1NEXTE, and SHA1RNDS4 works in place: a register move on the chain
// costs a cycle or two per step wherever the CPU does not eliminate it. The
// pair is written as one asm statement because compilers neither keep this
// order nor this choice of copy on their own: they move SHA1NEXTE above
// SHA1RNDS4, or add register moves, or both.
template <int F>
KT_SHANI inline void four_steps(__m128i &abcd, __m128i &e_w, __m128i w_next) {
    __m128i next = abcd;
    __asm__("sha1rnds4 %3, %2, %0\n\tsha1nexte %4, %1"
            : "+x"(abcd), "+x"(next)
            : "x"(e_w), "i"(F), "x"(w_next));
    e_w = next;
}

template <bool kHostWords>
KT_SHANI void compress(uint8_t *state, const uint8_t *p, size_t num_blocks) {
    if (num_blocks == 0) return;
    // A in the top lane, D in the bottom; E alone in the top lane of |e|.
    // The successor of a block's last four steps is the next block's first:
    // its E (the block's starting E plus the rotated A, which SHA1NEXTE
    // adds) and W[0] are ready before the block ends, so the chain from one
    // block to the next is SHA1RNDS4 and the feed-forward addition alone.
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(state)), 0x1b);
    __m128i e = _mm_set_epi32(static_cast<int>(kt::load_host32(state + 16)), 0, 0, 0);
    __m128i e_w = _mm_add_epi32(e, load_group<kHostWords>(p));
    for (; num_blocks > 0; --num_blocks, p += 64) {
        // The feed-forward copy of ABCD, made opaque so that it is the copy
        // that moves to another register, not the value SHA1RNDS4 works on.
        __m128i abcd0 = abcd;
        __asm__("" : "+x"(abcd0));
        __m128i w0 = load_group<kHostWords>(p), w1 = load_group<kHostWords>(p + 16);
        __m128i w2 = load_group<kHostWords>(p + 32), w3 = load_group<kHostWords>(p + 48);
        four_steps<0>(abcd, e_w, w1);  // 0-3
        four_steps<0>(abcd, e_w, w2);  // 4-7
        four_steps<0>(abcd, e_w, w3);  // 8-11
        w0 = next_group(w0, w1, w2, w3);
        four_steps<0>(abcd, e_w, w0);  // 12-15
        w1 = next_group(w1, w2, w3, w0);
        four_steps<0>(abcd, e_w, w1);  // 16-19
        w2 = next_group(w2, w3, w0, w1);
        four_steps<1>(abcd, e_w, w2);  // 20-23
        w3 = next_group(w3, w0, w1, w2);
        four_steps<1>(abcd, e_w, w3);  // 24-27
        w0 = next_group(w0, w1, w2, w3);
        four_steps<1>(abcd, e_w, w0);  // 28-31
        w1 = next_group(w1, w2, w3, w0);
        four_steps<1>(abcd, e_w, w1);  // 32-35
        w2 = next_group(w2, w3, w0, w1);
        four_steps<1>(abcd, e_w, w2);  // 36-39
        w3 = next_group(w3, w0, w1, w2);
        four_steps<2>(abcd, e_w, w3);  // 40-43
        w0 = next_group(w0, w1, w2, w3);
        four_steps<2>(abcd, e_w, w0);  // 44-47
        w1 = next_group(w1, w2, w3, w0);
        four_steps<2>(abcd, e_w, w1);  // 48-51
        w2 = next_group(w2, w3, w0, w1);
        four_steps<2>(abcd, e_w, w2);  // 52-55
        w3 = next_group(w3, w0, w1, w2);
        four_steps<2>(abcd, e_w, w3);  // 56-59
        w0 = next_group(w0, w1, w2, w3);
        four_steps<3>(abcd, e_w, w0);  // 60-63
        w1 = next_group(w1, w2, w3, w0);
        four_steps<3>(abcd, e_w, w1);  // 64-67
        w2 = next_group(w2, w3, w0, w1);
        four_steps<3>(abcd, e_w, w2);  // 68-71
        w3 = next_group(w3, w0, w1, w2);
        four_steps<3>(abcd, e_w, w3);  // 72-75
        // The last block has no successor: its own first group stands in.
        const __m128i w_next = load_group<kHostWords>(num_blocks > 1 ? p + 64 : p);
        four_steps<3>(abcd, e_w, e);  // 76-79, leaving the next block's E
        e = e_w;
        e_w = _mm_add_epi32(e, w_next);
        abcd = _mm_add_epi32(abcd, abcd0);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i *>(state), _mm_shuffle_epi32(abcd, 0x1b));
    kt::store_host32(state + 16, static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(e, 12))));
}

}  // namespace

namespace kt {

KT_FAST_PATH_ENTRY void sha1_shani_compress_bytes(uint8_t *state, const uint8_t *blocks, size_t num_blocks) {
    compress<false>(state, blocks, num_blocks);
}

KT_FAST_PATH_ENTRY void sha1_shani_compress_words(uint8_t *state, const uint8_t *block) {
    compress<true>(state, block, 1);
}

}  // namespace kt

#endif  // KT_X86_FAST_PATHS
