// rijndael_vaes.cpp - AES CBC decryption (FIPS 197, NIST SP 800-38A) with the
// VAES instructions on 256- and 512-bit registers, two or four blocks to a
// register and several registers in flight, over the round keys of either
// AES prockey as they are stored. Only this unit is compiled for VAES and
// AVX2 or AVX-512, function by function; the core chooses it at run time.
// Encryption stays with AES-NI: its chain allows one block at a time. The
// instructions take the same time for any data.
#include "rijndael_paths.h"

#if KT_HAVE_AES_X86()

#include <immintrin.h>

#include "cbc.h"

// The bodies are inlined into the entry points (flattened), which realign
// the stack on 32-bit x86, so that GCC knows the keys it keeps there are
// aligned.
#define KT_VAES256       __attribute__((target("vaes,avx2,avx,aes,sse2")))
#define KT_VAES512       __attribute__((target("vaes,avx512f,avx512bw,avx512vl,avx2,avx,aes,sse2")))
#define KT_VAES256_ENTRY KT_FAST_PATH_ENTRY __attribute__((target("vaes,avx2,avx,aes,sse2"), flatten))
#define KT_VAES512_ENTRY \
    KT_FAST_PATH_ENTRY __attribute__((target("vaes,avx512f,avx512bw,avx512vl,avx2,avx,aes,sse2"), flatten))

namespace {

using kt::AesRoundKeys;

// Registers in flight: x86-64 has 16 YMM and 32 ZMM registers, 32-bit x86
// only 8 of either, where the round keys come from memory instead.
#if defined(__x86_64__)
constexpr size_t kWide256 = 8, kWide512 = 8;  // 16 and 32 blocks
#else
constexpr size_t kWide256 = 4, kWide512 = 4;  // 8 and 16 blocks
#endif

// ---------------------------------------------------------------------------
// 256-bit registers: blocks 2i and 2i + 1 in register i.

KT_VAES256 inline __m256i load256(const uint8_t *p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}
KT_VAES256 inline void store256(uint8_t *p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v);
}
KT_VAES256 inline __m128i load128(const uint8_t *p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

template <int Nr>
struct Decrypt256 {
    __m256i k[Nr + 1];

    KT_VAES256 explicit Decrypt256(const AesRoundKeys &keys) {
#pragma GCC unroll 15
        for (int r = 0; r <= Nr; ++r) k[r] = _mm256_broadcastsi128_si256(load128(keys.key<Nr>(r)));
    }

    // Decrypts the 2N blocks at p, the register for blocks 2j, 2j+1 XORed
    // with blocks 2j-1, 2j; |prev| is the block before p (the IV at the start
    // of the data). Stored last to first, so every block read is still
    // ciphertext: block 0 and |prev| are written by none of the stores
    // before the last.
    template <size_t N>
    KT_VAES256 void pairs(uint8_t *p, const uint8_t *prev) const {
        __m256i b[N];
#pragma GCC unroll 8
        for (size_t j = 0; j < N; ++j) b[j] = _mm256_xor_si256(load256(p + 32 * j), k[0]);
#pragma GCC unroll 14
        for (int r = 1; r < Nr; ++r) {
#pragma GCC unroll 8
            for (size_t j = 0; j < N; ++j) b[j] = _mm256_aesdec_epi128(b[j], k[r]);
        }
        // AESDECLAST ends with the XOR of its key, so each register's
        // predecessors go into that key, beside the chain of rounds rather
        // than after it.
#pragma GCC unroll 8
        for (size_t j = N - 1; j > 0; --j)
            store256(p + 32 * j,
                     _mm256_aesdeclast_epi128(b[j], _mm256_xor_si256(k[Nr], load256(p + 32 * j - 16))));
        // The first register's predecessors, |prev| and block 0, read only
        // now: loaded before the rounds, they would take a register through
        // them or go to the stack.
        const __m256i head =
            kt::cbc::adjacent<16>(prev, p)
                ? load256(prev)
                : _mm256_inserti128_si256(_mm256_castsi128_si256(load128(prev)), load128(p), 1);
        store256(p, _mm256_aesdeclast_epi128(b[0], _mm256_xor_si256(k[Nr], head)));
    }

    // W blocks: an even number in register pairs, or block 0 alone on the
    // keys' 128-bit halves.
    template <size_t W>
    KT_VAES256 void batch(uint8_t *p, const uint8_t *prev) const {
        if constexpr (W > 1) {
            static_assert(W % 2 == 0, "whole registers");
            pairs<W / 2>(p, prev);
        } else {
            __m128i b = _mm_xor_si128(load128(p), _mm256_castsi256_si128(k[0]));
#pragma GCC unroll 14
            for (int r = 1; r < Nr; ++r) b = _mm_aesdec_si128(b, _mm256_castsi256_si128(k[r]));
            b = _mm_aesdeclast_si128(b, _mm256_castsi256_si128(k[Nr]));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(p), _mm_xor_si128(b, load128(prev)));
        }
    }

    KT_VAES256 static void run(uint8_t *data, int32_t len, uint8_t *iv, const AesRoundKeys &keys) {
        // Checked before the keys are set up: with the driver's own check
        // after them, GCC loads the keys on the way to that exit and then
        // widens them in registers, not with a broadcast from memory.
        if (len < 16) return;
        kt::cbc::decrypt<16, 2 * kWide256, 2, 1>(data, len, iv, Decrypt256(keys));
    }
};

// ---------------------------------------------------------------------------
// 512-bit registers: blocks 4i to 4i + 3 in register i. The last one to
// three blocks (at the start of the data) go through one masked register.

KT_VAES512 inline __m512i load512(const uint8_t *p) { return _mm512_loadu_si512(p); }
KT_VAES512 inline void store512(uint8_t *p, __m512i v) { _mm512_storeu_si512(p, v); }

// The zero-masked forms of broadcast and alignr: the plain ones trip GCC 12's
// uninitialised-variable warning inside its own header.
KT_VAES512 inline __m512i broadcast512(const uint8_t *p) {
    return _mm512_maskz_broadcast_i32x4(0xffff, _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
}

// The block at |prev| followed by blocks 0 to 2 of |first| (blocks 0 to 3).
KT_VAES512 inline __m512i prev_then(const uint8_t *prev, __m512i first) {
    return _mm512_maskz_alignr_epi64(0xff, first, broadcast512(prev), 6);
}

template <int Nr>
struct Decrypt512 {
    __m512i k[Nr + 1];

    KT_VAES512 explicit Decrypt512(const AesRoundKeys &keys) {
#pragma GCC unroll 15
        for (int r = 0; r <= Nr; ++r) k[r] = broadcast512(keys.key<Nr>(r));
    }

    KT_VAES512 __m512i decrypt(__m512i b) const {
        b = _mm512_xor_si512(b, k[0]);
#pragma GCC unroll 14
        for (int r = 1; r < Nr; ++r) b = _mm512_aesdec_epi128(b, k[r]);
        return _mm512_aesdeclast_epi128(b, k[Nr]);
    }

    // Decrypts the 4N blocks at p as Decrypt256::pairs does, four to a
    // register.
    template <size_t N>
    KT_VAES512 void quads(uint8_t *p, const uint8_t *prev) const {
        __m512i b[N];
#pragma GCC unroll 8
        for (size_t j = 0; j < N; ++j) b[j] = _mm512_xor_si512(load512(p + 64 * j), k[0]);
#pragma GCC unroll 14
        for (int r = 1; r < Nr; ++r) {
#pragma GCC unroll 8
            for (size_t j = 0; j < N; ++j) b[j] = _mm512_aesdec_epi128(b[j], k[r]);
        }
#pragma GCC unroll 8
        for (size_t j = 0; j < N; ++j) b[j] = _mm512_aesdeclast_epi128(b[j], k[Nr]);
#pragma GCC unroll 8
        for (size_t j = N - 1; j > 0; --j)
            store512(p + 64 * j, _mm512_xor_si512(b[j], load512(p + 64 * j - 16)));
        const __m512i head = kt::cbc::adjacent<16>(prev, p) ? load512(prev) : prev_then(prev, load512(p));
        store512(p, _mm512_xor_si512(b[0], head));
    }

    // W blocks: a multiple of four in whole registers, or one to three (the
    // first blocks of the data) in one register whose other lanes are
    // neither read nor written.
    template <size_t W>
    KT_VAES512 void batch(uint8_t *p, const uint8_t *prev) const {
        if constexpr (W % 4 == 0) {
            quads<W / 4>(p, prev);
        } else {
            static_assert(W < 4, "whole registers or one masked register");
            constexpr __mmask8 lanes = __mmask8((1u << (2 * W)) - 1);
            const __m512i c = _mm512_maskz_loadu_epi64(lanes, p);
            _mm512_mask_storeu_epi64(p, lanes, _mm512_xor_si512(decrypt(c), prev_then(prev, c)));
        }
    }

    KT_VAES512 static void run(uint8_t *data, int32_t len, uint8_t *iv, const AesRoundKeys &keys) {
        if (len < 16) return;
        kt::cbc::decrypt<16, 4 * kWide512, 4, 3, 2, 1>(data, len, iv, Decrypt512(keys));
    }
};

}  // namespace

namespace kt {
namespace aes {

KT_VAES256_ENTRY void vaes256_cbc_decrypt(uint8_t *data, int32_t len, uint8_t *iv, const AesRoundKeys &keys) {
    with_rounds<Decrypt256>(keys.num_rounds, data, len, iv, keys);
}

KT_VAES512_ENTRY void vaes512_cbc_decrypt(uint8_t *data, int32_t len, uint8_t *iv, const AesRoundKeys &keys) {
    with_rounds<Decrypt512>(keys.num_rounds, data, len, iv, keys);
}

}  // namespace aes
}  // namespace kt

#endif  // KT_HAVE_AES_X86()
