// cpu.h - the optional x86 fast paths: AES-NI CBC for both AES interfaces and
// SHA-NI compression for SHA-1, with the CPU checks that choose them. The
// portable code stays the reference and is always built; the fast paths read
// and write the same prockey, IV and context bytes. Not installed.
#ifndef KTBCRYPT_CPU_H
#define KTBCRYPT_CPU_H

#include <cstddef>
#include <cstdint>

// Only GCC-compatible x86 compilers build the fast paths (per-function target
// attributes, <cpuid.h>); every other target compiles the portable code alone.
#if (defined(__i386__) || defined(__x86_64__)) && defined(__GNUC__)
#define KT_X86_FAST_PATHS 1
#else
#define KT_X86_FAST_PATHS 0
#endif

namespace kt {

// What the CPU offers, read with CPUID once, on first use; false off x86.
bool cpu_has_aesni();  // AES-NI and SSE2
bool cpu_has_shani();  // the SHA extensions, SSSE3 and SSE2

// Whether a call takes the fast path: the CPU has it and it is not forced off.
bool cpu_use_aesni();
bool cpu_use_shani();

// Test hook, not exported (the library has no configuration): while on,
// every call takes the portable code.
void cpu_force_portable(bool on);

#if KT_X86_FAST_PATHS

// The fast paths' entry points. Compiled SSE code may keep 16-byte values on
// the stack with aligned accesses, which 32-bit Windows callers do not
// guarantee (4 bytes only); on 32-bit x86 each entry point realigns it.
#if defined(__i386__)
#define KT_FAST_PATH_ENTRY __attribute__((force_align_arg_pointer))
#else
#define KT_FAST_PATH_ENTRY
#endif

// The round keys of one CBC direction in the order its rounds use them:
// key 0 at |first|, key r for 0 < r < num_rounds at |middle| + step * (r - 1),
// key num_rounds at |last|. Each key is 16 prockey bytes at any alignment,
// four host-order schedule words, which on x86 are the FIPS 197 round key.
struct AesRoundKeys {
    const uint8_t *first, *middle;
    ptrdiff_t step;
    const uint8_t *last;
    int num_rounds;  // 10, 12 or 14
};

// CBC in place over |num_blocks| >= 1 whole blocks, leaving the last
// ciphertext block in |iv|: the library's scheme, with the same results.
// Decryption takes the equivalent inverse cipher's keys (FIPS 197 §5.3.5).
void aesni_cbc_encrypt(uint8_t *data, size_t num_blocks, uint8_t *iv, const AesRoundKeys &keys);
void aesni_cbc_decrypt(uint8_t *data, size_t num_blocks, uint8_t *iv, const AesRoundKeys &keys);

// SHA-1 compression into state[5]: |num_blocks| 64-byte blocks from a
// caller's buffer, or one block of sixteen host-order message words (the
// context's block buffer).
void sha1_shani_compress_bytes(uint32_t state[5], const uint8_t *blocks, size_t num_blocks);
void sha1_shani_compress_words(uint32_t state[5], const uint32_t block[16]);

#endif  // KT_X86_FAST_PATHS

}  // namespace kt

#endif  // KTBCRYPT_CPU_H
