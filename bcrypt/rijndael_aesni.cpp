// rijndael_aesni.cpp - AES CBC (FIPS 197, NIST SP 800-38A) with the AES-NI
// instructions, over the round keys of either AES prockey as they are stored.
// Only this unit is compiled for AES-NI, function by function; the callers
// choose it at run time. The instructions take the same time for any data.
#include "rijndael_paths.h"

#if KT_HAVE_AES_X86()

#include <emmintrin.h>
#include <wmmintrin.h>

#include "cbc.h"

// The bodies are inlined into the entry points (flattened), which realign
// the stack on 32-bit x86: only there does GCC know the round keys it keeps
// on the stack are aligned (the 32-bit Windows ABI promises 4 bytes), and
// can read them as AESDEC's operand instead of with a separate unaligned
// load.
#define KT_AESNI       __attribute__((target("aes,sse2")))
#define KT_AESNI_ENTRY KT_FAST_PATH_ENTRY __attribute__((target("aes,sse2"), flatten))

namespace {

using kt::AesRoundKeys;

// Decryption has no chain between blocks, so it runs this many at once;
// 32-bit x86 has 8 vector registers, x86-64 has 16.
#if defined(__x86_64__)
constexpr size_t kWide = 8;
#else
constexpr size_t kWide = 4;
#endif

KT_AESNI inline __m128i load128(const uint8_t *p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}
KT_AESNI inline void store128(uint8_t *p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }

template <int Nr>
KT_AESNI inline void load_keys(__m128i (&k)[Nr + 1], const AesRoundKeys &keys) {
#pragma GCC unroll 15
    for (int r = 0; r <= Nr; ++r) k[r] = load128(keys.key<Nr>(r));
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
struct Encrypt {
    using Chain = __m128i;  // the next block's state after AddRoundKey 0
    __m128i k[Nr + 1];

    KT_AESNI explicit Encrypt(const AesRoundKeys &keys) { load_keys<Nr>(k, keys); }
    KT_AESNI Chain start(const uint8_t *iv, const uint8_t *first) const {
        return _mm_xor_si128(load128(iv), _mm_xor_si128(load128(first), k[0]));
    }
    KT_AESNI Chain step(Chain state, uint8_t *p, const uint8_t *next) const {
        const __m128i in = _mm_xor_si128(load128(next), k[0]);
        state = _mm_aesenclast_si128(middle_rounds<Nr>(k, state), _mm_xor_si128(k[Nr], in));
        store128(p, _mm_xor_si128(state, in));
        return state;
    }
    KT_AESNI __m128i last(Chain state, uint8_t *p) const {
        const __m128i c = _mm_aesenclast_si128(middle_rounds<Nr>(k, state), k[Nr]);
        store128(p, c);
        return c;
    }
    KT_AESNI void store(uint8_t *iv, __m128i c) const { store128(iv, c); }

    KT_AESNI static void run(uint8_t *data, int32_t len, uint8_t *iv, const AesRoundKeys &keys) {
        if (len < 16) return;  // no block: no keys to load
        kt::cbc::encrypt<16>(data, len, iv, Encrypt(keys));
    }
};

// Where decryption takes its round keys from. x86-64 has registers for all
// of them, loaded once per call. 32-bit x86 has 8 and needs 4 for the blocks
// in flight: there each round loads its key from the prockey as it goes,
// which costs no more than reading a spilled copy, and the call does not
// first copy 11 to 15 keys to the stack.
#if defined(__x86_64__)
template <int Nr>
struct DecKeys {
    __m128i k[Nr + 1];
    KT_AESNI explicit DecKeys(const AesRoundKeys &keys) { load_keys<Nr>(k, keys); }
    KT_AESNI __m128i operator[](int r) const { return k[r]; }
};
#else
template <int Nr>
struct DecKeys {
    const AesRoundKeys &keys;
    KT_AESNI explicit DecKeys(const AesRoundKeys &keys_) : keys(keys_) {}
    KT_AESNI __m128i operator[](int r) const { return load128(keys.key<Nr>(r)); }
};
#endif

template <int Nr>
struct Decrypt {
    DecKeys<Nr> k;

    KT_AESNI explicit Decrypt(const AesRoundKeys &keys) : k(keys) {}

    // Decrypts the W blocks at p; |prev| is the ciphertext block before
    // them, or the IV. AESDECLAST ends with the XOR of its key, so the CBC
    // XOR with each block's predecessor goes into that key, beside the chain
    // of rounds rather than after it. All blocks are read before the first
    // store.
    template <size_t W>
    KT_AESNI void batch(uint8_t *p, const uint8_t *prev) const {
        __m128i b[W];
        const __m128i k0 = k[0];
#pragma GCC unroll 8
        for (size_t j = 0; j < W; ++j) b[j] = _mm_xor_si128(load128(p + 16 * j), k0);
#pragma GCC unroll 14
        for (int r = 1; r < Nr; ++r) {
            const __m128i kr = k[r];
#pragma GCC unroll 8
            for (size_t j = 0; j < W; ++j) b[j] = _mm_aesdec_si128(b[j], kr);
        }
        const __m128i klast = k[Nr];
        b[0] = _mm_aesdeclast_si128(b[0], _mm_xor_si128(klast, load128(prev)));
#pragma GCC unroll 8
        for (size_t j = 1; j < W; ++j)
            b[j] = _mm_aesdeclast_si128(b[j], _mm_xor_si128(klast, load128(p + 16 * (j - 1))));
#pragma GCC unroll 8
        for (size_t j = 0; j < W; ++j) store128(p + 16 * j, b[j]);
    }

    KT_AESNI static void run(uint8_t *data, int32_t len, uint8_t *iv, const AesRoundKeys &keys) {
        if (len < 16) return;
        if constexpr (kWide > 4) kt::cbc::decrypt<16, kWide, 4, 1>(data, len, iv, Decrypt(keys));
        else kt::cbc::decrypt<16, kWide, 1>(data, len, iv, Decrypt(keys));
    }
};

}  // namespace

namespace kt {
namespace aes {

KT_AESNI_ENTRY void aesni_cbc_encrypt(uint8_t *data, int32_t len, uint8_t *iv, const AesRoundKeys &keys) {
    with_rounds<Encrypt>(keys.num_rounds, data, len, iv, keys);
}

KT_AESNI_ENTRY void aesni_cbc_decrypt(uint8_t *data, int32_t len, uint8_t *iv, const AesRoundKeys &keys) {
    with_rounds<Decrypt>(keys.num_rounds, data, len, iv, keys);
}

}  // namespace aes
}  // namespace kt

#endif  // KT_HAVE_AES_X86()
