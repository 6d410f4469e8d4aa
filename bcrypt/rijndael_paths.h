// rijndael_paths.h - the AES CBC implementations side by side: the round keys
// of one direction as each of them reads them, every path's entry points
// with the check that says whether a call may take it, and the choosers that
// hold the order of preference. The portable code is the reference; each
// fast path reads the same prockey bytes and gives the same results.
// A new path needs its unit, its entry points and check here, its place in
// the chooser, its row in tests/cpu_paths.h and its mask in fuzz/fuzz_aes.cpp.
// Not installed; nothing here is exported.
#ifndef KTBCRYPT_RIJNDAEL_PATHS_H
#define KTBCRYPT_RIJNDAEL_PATHS_H

#include <cstddef>
#include <cstdint>

#include "cpu.h"

namespace kt {

// The round keys of one CBC direction in the order its rounds use them:
// key 0 at |first|, key r for 0 < r < num_rounds at |middle| + step * (r - 1),
// key num_rounds at |last|. Each key is 16 prockey bytes at any alignment,
// four host-order schedule words (on a little-endian host, the FIPS 197
// round key as bytes).
struct AesRoundKeys {
    const uint8_t *first, *middle;
    ptrdiff_t step;
    const uint8_t *last;
    int num_rounds;  // 10, 12 or 14

    // Round key r, 0 <= r <= Nr, for Nr = num_rounds.
    template <int Nr>
    const uint8_t *key(int r) const {
        return r == 0 ? first : r == Nr ? last : middle + step * (r - 1);
    }
};

namespace aes {

// Runs Body<Nr>::run(args...) for Nr = num_rounds: 10, 12 or 14 (callers
// pass no other; anything else runs 10). Body::run is compiled for its
// path's instruction set and must not be always_inline, since this function
// is not: either the entry point is flattened, which inlines it all the
// same, or run is flattened itself and called.
template <template <int> class Body, typename... Args>
inline __attribute__((always_inline)) void with_rounds(int num_rounds, Args &&...args) {
    switch (num_rounds) {
        case 14: return Body<14>::run(args...);
        case 12: return Body<12>::run(args...);
        default: return Body<10>::run(args...);
    }
}

// Every path's entry points have the library's CBC contract (cbc.h) over
// |len| bytes; decryption takes the equivalent inverse cipher's keys
// (FIPS 197 §5.3.5). Only the portable ones are defined off x86, where the
// choosers name no other.

// The tables (rijndael_core.cpp): every target. Their lookups are indexed by
// key and data bytes, so they are not constant-time.
void portable_cbc_encrypt(uint8_t *data, int32_t len, uint8_t *iv, const AesRoundKeys &keys);
void portable_cbc_decrypt(uint8_t *data, int32_t len, uint8_t *iv, const AesRoundKeys &keys);

// SSSE3 byte shuffles (rijndael_ssse3.cpp), constant-time, for x86 without
// AES-NI.
void ssse3_cbc_encrypt(uint8_t *data, int32_t len, uint8_t *iv, const AesRoundKeys &keys);
void ssse3_cbc_decrypt(uint8_t *data, int32_t len, uint8_t *iv, const AesRoundKeys &keys);

// The AES-NI instructions (rijndael_aesni.cpp).
void aesni_cbc_encrypt(uint8_t *data, int32_t len, uint8_t *iv, const AesRoundKeys &keys);
void aesni_cbc_decrypt(uint8_t *data, int32_t len, uint8_t *iv, const AesRoundKeys &keys);

// VAES on 256- and 512-bit registers (rijndael_vaes.cpp): decryption only,
// as the chain of encryption allows one block at a time.
void vaes256_cbc_decrypt(uint8_t *data, int32_t len, uint8_t *iv, const AesRoundKeys &keys);
void vaes512_cbc_decrypt(uint8_t *data, int32_t len, uint8_t *iv, const AesRoundKeys &keys);

// Whether the x86 paths are built at all.
constexpr bool kHaveX86Paths = KT_HAVE_AES_X86();

// Below this many blocks, broadcasting the round keys to the wide registers
// costs more than the width saves: AES-NI, which every VAES CPU has, takes
// the call unless it is masked off.
constexpr size_t kMinVaesBlocks = 8;

// The capability checks, over one reading of cpu_usable().
inline bool ssse3_capable(uint32_t have) { return kHaveX86Paths && (have & kCpuSsse3) != 0; }
inline bool aesni_capable(uint32_t have) { return kHaveX86Paths && (have & kCpuAesni) != 0; }
inline bool vaes256_capable(uint32_t have, size_t num_blocks) {
    return kHaveX86Paths && (have & (kCpuAvx2 | kCpuVaes256)) == (kCpuAvx2 | kCpuVaes256) &&
           (num_blocks >= kMinVaesBlocks || !aesni_capable(have));
}
inline bool vaes512_capable(uint32_t have, size_t num_blocks) {
    return kHaveX86Paths && (have & kCpuVaes512) != 0 &&
           (num_blocks >= kMinVaesBlocks || !aesni_capable(have));
}

// The choosers: the first path in order of preference that the call may
// take runs. Inline in each interface, so that a short call reaches its
// path with one call less between the caller's data and the first round.
inline void cbc_encrypt(uint8_t *data, int32_t len, uint8_t *iv, const AesRoundKeys &keys) {
    if constexpr (kHaveX86Paths) {
        const uint32_t have = cpu_usable();
        if (aesni_capable(have)) return aesni_cbc_encrypt(data, len, iv, keys);
        if (ssse3_capable(have)) return ssse3_cbc_encrypt(data, len, iv, keys);
    }
    portable_cbc_encrypt(data, len, iv, keys);
}

inline void cbc_decrypt(uint8_t *data, int32_t len, uint8_t *iv, const AesRoundKeys &keys) {
    if constexpr (kHaveX86Paths) {
        const uint32_t have = cpu_usable();
        const size_t num_blocks = len > 0 ? size_t(len) / 16 : 0;
        if (vaes512_capable(have, num_blocks)) return vaes512_cbc_decrypt(data, len, iv, keys);
        if (vaes256_capable(have, num_blocks)) return vaes256_cbc_decrypt(data, len, iv, keys);
        if (aesni_capable(have)) return aesni_cbc_decrypt(data, len, iv, keys);
        if (ssse3_capable(have)) return ssse3_cbc_decrypt(data, len, iv, keys);
    }
    portable_cbc_decrypt(data, len, iv, keys);
}

}  // namespace aes
}  // namespace kt

#endif  // KTBCRYPT_RIJNDAEL_PATHS_H
