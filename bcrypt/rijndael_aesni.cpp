// rijndael_aesni.cpp - AES CBC (FIPS 197, NIST SP 800-38A) with the AES-NI
// instructions, over the round keys of either AES prockey as they are stored.
// Only this unit is compiled for AES-NI, function by function; the callers
// choose it at run time. The instructions take the same time for any data.
#include "rijndael_paths.h"

#if KT_X86_FAST_PATHS

#include <emmintrin.h>
#include <wmmintrin.h>

#define KT_AESNI __attribute__((target("aes,sse2")))
// Inlined into the entry points, which realign the stack on 32-bit x86: only
// there does GCC know the round keys it keeps on the stack are aligned (the
// 32-bit Windows ABI promises 4 bytes), and can read them as AESDEC's operand
// instead of with a separate unaligned load.
#define KT_AESNI_BODY __attribute__((target("aes,sse2"), always_inline)) inline

namespace {

// Decryption has no chain between blocks, so it runs this many at once;
// 32-bit x86 has 8 vector registers, x86-64 has 16.
#if defined(__x86_64__)
constexpr int kWide = 8;
#else
constexpr int kWide = 4;
#endif

KT_AESNI inline __m128i load(const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
KT_AESNI inline void store(uint8_t *p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }

template <int Nr>
KT_AESNI inline void load_keys(__m128i (&k)[Nr + 1], const kt::AesRoundKeys &keys) {
    k[0] = load(keys.first);
#pragma GCC unroll 14
    for (int r = 1; r < Nr; ++r) k[r] = load(keys.middle + keys.step * (r - 1));
    k[Nr] = load(keys.last);
}

// Rounds 1 to Nr - 1.
template <int Nr>
KT_AESNI inline __m128i middle_rounds(const __m128i (&k)[Nr + 1], __m128i b) {
#pragma GCC unroll 14
    for (int r = 1; r < Nr; ++r) b = _mm_aesenc_si128(b, k[r]);
    return b;
}

// The chain allows one block at a time, so what need not wait for it comes
// off it. AESENCLAST ends with the XOR of its key, so given the last round
// key XORed with the next plaintext block and key 0 it yields the next
// block's state after its first AddRoundKey (ciphertext ^ plaintext ^ key 0)
// at once; the ciphertext itself is one XOR away, beside the chain.
template <int Nr>
KT_AESNI_BODY void cbc_encrypt(uint8_t *p, size_t num_blocks, uint8_t *iv, const kt::AesRoundKeys &keys) {
    __m128i k[Nr + 1];
    load_keys<Nr>(k, keys);
    __m128i state = _mm_xor_si128(load(iv), _mm_xor_si128(load(p), k[0]));
    for (; num_blocks > 1; --num_blocks, p += 16) {
        const __m128i next = _mm_xor_si128(load(p + 16), k[0]);
        state = _mm_aesenclast_si128(middle_rounds<Nr>(k, state), _mm_xor_si128(k[Nr], next));
        store(p, _mm_xor_si128(state, next));
    }
    state = _mm_aesenclast_si128(middle_rounds<Nr>(k, state), k[Nr]);
    store(p, state);
    store(iv, state);
}

// Round key r, 0 <= r <= Nr, from where the prockey holds it.
template <int Nr>
KT_AESNI inline __m128i key_at(const kt::AesRoundKeys &keys, int r) {
    return load(r == 0 ? keys.first : r == Nr ? keys.last : keys.middle + keys.step * (r - 1));
}

// Where decryption takes its round keys from. x86-64 has registers for all
// of them, loaded once per call. 32-bit x86 has 8 and needs 4 for the blocks
// in flight: there each round loads its key from the prockey as it goes,
// which costs no more than reading a spilled copy, and the call does not
// first copy 11 to 15 keys to the stack.
#if defined(__x86_64__)
template <int Nr>
struct DecKeys {
    __m128i k[Nr + 1];
    KT_AESNI explicit DecKeys(const kt::AesRoundKeys &keys) { load_keys<Nr>(k, keys); }
    KT_AESNI __m128i operator[](int r) const { return k[r]; }
};
#else
template <int Nr>
struct DecKeys {
    const kt::AesRoundKeys &keys;
    KT_AESNI explicit DecKeys(const kt::AesRoundKeys &keys_) : keys(keys_) {}
    KT_AESNI __m128i operator[](int r) const { return key_at<Nr>(keys, r); }
};
#endif

// Decrypts the N blocks at p; |prev| is the ciphertext block before them, or
// the IV. AESDECLAST ends with the XOR of its key, so the CBC XOR with each
// block's predecessor goes into that key, beside the chain of rounds rather
// than after it. All blocks are read before the first store.
template <int Nr, int N>
KT_AESNI inline void decrypt_batch(const DecKeys<Nr> &k, uint8_t *p, __m128i prev) {
    __m128i b[N];
    const __m128i k0 = k[0];
#pragma GCC unroll 8
    for (int j = 0; j < N; ++j) b[j] = _mm_xor_si128(load(p + 16 * j), k0);
#pragma GCC unroll 14
    for (int r = 1; r < Nr; ++r) {
        const __m128i kr = k[r];
#pragma GCC unroll 8
        for (int j = 0; j < N; ++j) b[j] = _mm_aesdec_si128(b[j], kr);
    }
    const __m128i klast = k[Nr];
    b[0] = _mm_aesdeclast_si128(b[0], _mm_xor_si128(klast, prev));
#pragma GCC unroll 8
    for (int j = 1; j < N; ++j) b[j] = _mm_aesdeclast_si128(b[j], _mm_xor_si128(klast, load(p + 16 * (j - 1))));
#pragma GCC unroll 8
    for (int j = 0; j < N; ++j) store(p + 16 * j, b[j]);
}

// Blocks 0..n-1 are still ciphertext: decrypts batches of N from the end
// while N remain, and returns how many are left.
template <int Nr, int N>
KT_AESNI inline size_t decrypt_from_end(const DecKeys<Nr> &k, uint8_t *data, size_t n, const uint8_t *iv) {
    for (; n >= N; n -= N) {
        uint8_t *p = data + 16 * (n - N);
        decrypt_batch<Nr, N>(k, p, load(n > N ? p - 16 : iv));
    }
    return n;
}

// Walks back from the last block as the portable code does, a batch at a
// time; the IV is read with the first block and written at the end.
template <int Nr>
KT_AESNI_BODY void cbc_decrypt(uint8_t *data, size_t num_blocks, uint8_t *iv, const kt::AesRoundKeys &keys) {
    const DecKeys<Nr> k(keys);
    const __m128i last = load(data + 16 * (num_blocks - 1));
    size_t n = decrypt_from_end<Nr, kWide>(k, data, num_blocks, iv);
    if (kWide > 4) n = decrypt_from_end<Nr, 4>(k, data, n, iv);
    decrypt_from_end<Nr, 1>(k, data, n, iv);
    store(iv, last);
}

}  // namespace

namespace kt {

KT_FAST_PATH_ENTRY KT_AESNI void aesni_cbc_encrypt(uint8_t *data, size_t num_blocks, uint8_t *iv,
                                                   const AesRoundKeys &keys) {
    switch (keys.num_rounds) {
    case 14: return cbc_encrypt<14>(data, num_blocks, iv, keys);
    case 12: return cbc_encrypt<12>(data, num_blocks, iv, keys);
    default: return cbc_encrypt<10>(data, num_blocks, iv, keys);  // callers pass 10, 12 or 14
    }
}

KT_FAST_PATH_ENTRY KT_AESNI void aesni_cbc_decrypt(uint8_t *data, size_t num_blocks, uint8_t *iv,
                                                   const AesRoundKeys &keys) {
    switch (keys.num_rounds) {
    case 14: return cbc_decrypt<14>(data, num_blocks, iv, keys);
    case 12: return cbc_decrypt<12>(data, num_blocks, iv, keys);
    default: return cbc_decrypt<10>(data, num_blocks, iv, keys);
    }
}

}  // namespace kt

#endif  // KT_X86_FAST_PATHS
