// rijndael_vaes.cpp - AES CBC decryption (FIPS 197, NIST SP 800-38A) with the
// VAES instructions on 256- and 512-bit registers, two or four blocks to a
// register and several registers in flight, over the round keys of either
// AES prockey as they are stored. Only this unit is compiled for VAES and
// AVX2 or AVX-512, function by function; the core chooses it at run time.
// Encryption stays with AES-NI: its chain allows one block at a time. The
// instructions take the same time for any data.
#include "rijndael_paths.h"

#if KT_X86_FAST_PATHS

#include <immintrin.h>

#define KT_VAES256 __attribute__((target("vaes,avx2,avx,aes,sse2")))
#define KT_VAES512 __attribute__((target("vaes,avx512f,avx512bw,avx512vl,avx2,avx,aes,sse2")))
// The loops are inlined into the entry points, which realign the stack on
// 32-bit x86, so that GCC knows the keys it keeps there are aligned.
#define KT_VAES256_BODY __attribute__((target("vaes,avx2,avx,aes,sse2"), always_inline)) inline
#define KT_VAES512_BODY \
    __attribute__((target("vaes,avx512f,avx512bw,avx512vl,avx2,avx,aes,sse2"), always_inline)) inline

namespace {

// Registers in flight: x86-64 has 16 YMM and 32 ZMM registers, 32-bit x86
// only 8 of either, where the round keys come from memory instead.
#if defined(__x86_64__)
constexpr int kWide256 = 8, kWide512 = 8;  // 16 and 32 blocks
#else
constexpr int kWide256 = 4, kWide512 = 4;  // 8 and 16 blocks
#endif

template <int Nr>
const uint8_t *round_key(const kt::AesRoundKeys &keys, int r) {
    return r == 0 ? keys.first : r == Nr ? keys.last : keys.middle + keys.step * (r - 1);
}

// ---------------------------------------------------------------------------
// 256-bit registers: blocks 2i and 2i + 1 in register i.

KT_VAES256 inline __m256i load256(const uint8_t *p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)); }
KT_VAES256 inline void store256(uint8_t *p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v); }
KT_VAES256 inline __m128i load128(const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }

template <int Nr>
KT_VAES256 inline void load_keys256(__m256i (&k)[Nr + 1], const kt::AesRoundKeys &keys) {
#pragma GCC unroll 15
    for (int r = 0; r <= Nr; ++r) k[r] = _mm256_broadcastsi128_si256(load128(round_key<Nr>(keys, r)));
}

// Decrypts the 2N blocks at p, the register for blocks 2j, 2j+1 XORed with
// blocks 2j-1, 2j; |head| holds, for the first register, the block before p
// (the IV at the start of the data) and block 0. Stored last to first, so
// every block read is still ciphertext.
template <int Nr, int N>
KT_VAES256 inline void decrypt_batch256(const __m256i (&k)[Nr + 1], uint8_t *p, __m256i head) {
    __m256i b[N];
#pragma GCC unroll 8
    for (int j = 0; j < N; ++j) b[j] = _mm256_xor_si256(load256(p + 32 * j), k[0]);
#pragma GCC unroll 14
    for (int r = 1; r < Nr; ++r) {
#pragma GCC unroll 8
        for (int j = 0; j < N; ++j) b[j] = _mm256_aesdec_epi128(b[j], k[r]);
    }
#pragma GCC unroll 8
    for (int j = 0; j < N; ++j) b[j] = _mm256_aesdeclast_epi128(b[j], k[Nr]);
#pragma GCC unroll 8
    for (int j = N - 1; j > 0; --j) store256(p + 32 * j, _mm256_xor_si256(b[j], load256(p + 32 * j - 16)));
    store256(p, _mm256_xor_si256(b[0], head));
}

// The first register's predecessors: the block before p, or the IV.
KT_VAES256 inline __m256i head256(const uint8_t *data, const uint8_t *p, const uint8_t *iv) {
    if (p > data) return load256(p - 16);
    return _mm256_inserti128_si256(_mm256_castsi128_si256(load128(iv)), load128(p), 1);
}

template <int Nr>
KT_VAES256_BODY void cbc_decrypt256(uint8_t *data, size_t n, uint8_t *iv, const kt::AesRoundKeys &keys) {
    __m256i k[Nr + 1];
    load_keys256<Nr>(k, keys);
    const __m128i last = load128(data + 16 * (n - 1));
    for (; n >= 2 * kWide256; n -= 2 * kWide256) {
        uint8_t *p = data + 16 * (n - 2 * kWide256);
        decrypt_batch256<Nr, kWide256>(k, p, head256(data, p, iv));
    }
    for (; n >= 2; n -= 2) {
        uint8_t *p = data + 16 * (n - 2);
        decrypt_batch256<Nr, 1>(k, p, head256(data, p, iv));
    }
    if (n == 1) {  // block 0, on the 128-bit halves of the keys
        __m128i b = _mm_xor_si128(load128(data), _mm256_castsi256_si128(k[0]));
#pragma GCC unroll 14
        for (int r = 1; r < Nr; ++r) b = _mm_aesdec_si128(b, _mm256_castsi256_si128(k[r]));
        b = _mm_aesdeclast_si128(b, _mm256_castsi256_si128(k[Nr]));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(data), _mm_xor_si128(b, load128(iv)));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i *>(iv), last);
}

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

template <int Nr>
KT_VAES512 inline void load_keys512(__m512i (&k)[Nr + 1], const kt::AesRoundKeys &keys) {
#pragma GCC unroll 15
    for (int r = 0; r <= Nr; ++r)
        k[r] = broadcast512(round_key<Nr>(keys, r));
}

template <int Nr>
KT_VAES512 inline __m512i decrypt512(const __m512i (&k)[Nr + 1], __m512i b) {
    b = _mm512_xor_si512(b, k[0]);
#pragma GCC unroll 14
    for (int r = 1; r < Nr; ++r) b = _mm512_aesdec_epi128(b, k[r]);
    return _mm512_aesdeclast_epi128(b, k[Nr]);
}

template <int Nr, int N>
KT_VAES512 inline void decrypt_batch512(const __m512i (&k)[Nr + 1], uint8_t *p, __m512i head) {
    __m512i b[N];
#pragma GCC unroll 8
    for (int j = 0; j < N; ++j) b[j] = _mm512_xor_si512(load512(p + 64 * j), k[0]);
#pragma GCC unroll 14
    for (int r = 1; r < Nr; ++r) {
#pragma GCC unroll 8
        for (int j = 0; j < N; ++j) b[j] = _mm512_aesdec_epi128(b[j], k[r]);
    }
#pragma GCC unroll 8
    for (int j = 0; j < N; ++j) b[j] = _mm512_aesdeclast_epi128(b[j], k[Nr]);
#pragma GCC unroll 8
    for (int j = N - 1; j > 0; --j) store512(p + 64 * j, _mm512_xor_si512(b[j], load512(p + 64 * j - 16)));
    store512(p, _mm512_xor_si512(b[0], head));
}

// The IV followed by blocks 0 to 2 of |first| (blocks 0 to 3).
KT_VAES512 inline __m512i iv_then(const uint8_t *iv, __m512i first) {
    return _mm512_maskz_alignr_epi64(0xff, first, broadcast512(iv), 6);
}

template <int Nr>
KT_VAES512_BODY void cbc_decrypt512(uint8_t *data, size_t n, uint8_t *iv, const kt::AesRoundKeys &keys) {
    __m512i k[Nr + 1];
    load_keys512<Nr>(k, keys);
    const __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + 16 * (n - 1)));
    for (; n >= 4 * kWide512; n -= 4 * kWide512) {
        uint8_t *p = data + 16 * (n - 4 * kWide512);
        decrypt_batch512<Nr, kWide512>(k, p, p > data ? load512(p - 16) : iv_then(iv, load512(p)));
    }
    for (; n >= 4; n -= 4) {
        uint8_t *p = data + 16 * (n - 4);
        decrypt_batch512<Nr, 1>(k, p, p > data ? load512(p - 16) : iv_then(iv, load512(p)));
    }
    if (n > 0) {  // blocks 0 to n - 1; the masked lanes are neither read nor written
        const __mmask8 lanes = __mmask8((1u << (2 * n)) - 1);
        const __m512i c = _mm512_maskz_loadu_epi64(lanes, data);
        _mm512_mask_storeu_epi64(data, lanes, _mm512_xor_si512(decrypt512<Nr>(k, c), iv_then(iv, c)));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i *>(iv), last);
}

}  // namespace

namespace kt {

KT_FAST_PATH_ENTRY KT_VAES256 void vaes256_cbc_decrypt(uint8_t *data, size_t num_blocks, uint8_t *iv,
                                                       const AesRoundKeys &keys) {
    switch (keys.num_rounds) {
    case 14: return cbc_decrypt256<14>(data, num_blocks, iv, keys);
    case 12: return cbc_decrypt256<12>(data, num_blocks, iv, keys);
    default: return cbc_decrypt256<10>(data, num_blocks, iv, keys);  // callers pass 10, 12 or 14
    }
}

KT_FAST_PATH_ENTRY KT_VAES512 void vaes512_cbc_decrypt(uint8_t *data, size_t num_blocks, uint8_t *iv,
                                                       const AesRoundKeys &keys) {
    switch (keys.num_rounds) {
    case 14: return cbc_decrypt512<14>(data, num_blocks, iv, keys);
    case 12: return cbc_decrypt512<12>(data, num_blocks, iv, keys);
    default: return cbc_decrypt512<10>(data, num_blocks, iv, keys);
    }
}

}  // namespace kt

#endif  // KT_X86_FAST_PATHS
