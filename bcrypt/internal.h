// internal.h - helpers shared by the library's units: byte order, rotations,
// the chaining XOR, the once-only initialisation, wiping, and the library's
// CBC scheme over a block function. Not installed; nothing here is exported.
#ifndef KTBCRYPT_INTERNAL_H
#define KTBCRYPT_INTERNAL_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(_WIN32)
#  ifndef WIN32_LEAN_AND_MEAN
#    define WIN32_LEAN_AND_MEAN
#  endif
#  include <windows.h>
#else
#  include <pthread.h>
#endif

#include "ktbcrypt.h"

namespace kt {

// ---------------------------------------------------------------------------
// Byte order. Loads and stores go byte by byte (host order through memcpy),
// so any alignment is fine.

inline uint32_t load_le32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint32_t load_be32(const uint8_t *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
inline void store_le32(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); p[2] = uint8_t(v >> 16); p[3] = uint8_t(v >> 24);
}
inline void store_be32(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v >> 24); p[1] = uint8_t(v >> 16); p[2] = uint8_t(v >> 8); p[3] = uint8_t(v);
}
inline uint16_t load_le16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }
inline void store_le16(uint8_t *p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }

// Host-order word access to caller buffers of unknown alignment.
inline uint32_t load_host32(const void *p) { uint32_t v; std::memcpy(&v, p, 4); return v; }
inline void store_host32(void *p, uint32_t v) { std::memcpy(p, &v, 4); }

inline uint32_t bswap32(uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0xff00u) | ((v << 8) & 0xff0000u) | (v << 24);
}

// ---------------------------------------------------------------------------
// Rotations; a count of 0 (or 32) leaves the word unchanged, without UB.

inline uint32_t rotl32(uint32_t v, unsigned n) { n &= 31; return n ? (v << n) | (v >> (32 - n)) : v; }
inline uint32_t rotr32(uint32_t v, unsigned n) { n &= 31; return n ? (v >> n) | (v << (32 - n)) : v; }
inline uint16_t rotl16(uint16_t v, unsigned n) { return uint16_t((v << n) | (v >> (16 - n))); }
inline uint16_t rotr16(uint16_t v, unsigned n) { return uint16_t((v >> n) | (v << (16 - n))); }

// ---------------------------------------------------------------------------
// xor_into: dst ^= src over n bytes (n a multiple of 4 when both pointers are
// 4-byte aligned). Word-wise when both pointers are aligned, byte-wise
// otherwise; the two paths give the same bytes.

inline void xor_into_bytes(uint8_t *dst, const uint8_t *src, size_t n) {
    for (size_t i = 0; i < n; ++i) dst[i] ^= src[i];
}
inline void xor_into_words(uint8_t *dst, const uint8_t *src, size_t n) {
    for (size_t i = 0; i < n; i += 4) {  // memcpy: one load, no aliasing trouble
        uint32_t a, b;
        std::memcpy(&a, dst + i, 4);
        std::memcpy(&b, src + i, 4);
        a ^= b;
        std::memcpy(dst + i, &a, 4);
    }
}
inline void xor_into(uint8_t *dst, const uint8_t *src, size_t n) {
    if (((reinterpret_cast<uintptr_t>(dst) | reinterpret_cast<uintptr_t>(src)) & 3) != 0 || (n & 3) != 0)
        xor_into_bytes(dst, src, n);
    else
        xor_into_words(dst, src, n);
}

// ---------------------------------------------------------------------------
// The library's CBC scheme (AES, Twofish, CAST, RC2): in place, whole blocks
// only, trailing bytes untouched, a length below one block changes neither
// data nor IV, the IV ends holding the last ciphertext block. BlockFn
// transforms one N-byte block in place.

template <size_t N, typename BlockFn>
void cbc_encrypt(uint8_t *data, int32_t len, uint8_t *iv, BlockFn encrypt) {
    if (len < static_cast<int32_t>(N)) return;
    const size_t blocks = static_cast<size_t>(len) / N;
    const uint8_t *chain = iv;
    for (size_t i = 0; i < blocks; ++i) {
        uint8_t *block = data + i * N;
        xor_into(block, chain, N);
        encrypt(block);
        chain = block;
    }
    std::memcpy(iv, chain, N);
}

template <size_t N, typename BlockFn>
void cbc_decrypt(uint8_t *data, int32_t len, uint8_t *iv, BlockFn decrypt) {
    if (len < static_cast<int32_t>(N)) return;
    const size_t blocks = static_cast<size_t>(len) / N;
    uint8_t last[N];
    std::memcpy(last, data + (blocks - 1) * N, N);
    // Last block first: each predecessor is still ciphertext when it is needed.
    for (size_t i = blocks; i-- > 0;) {
        decrypt(data + i * N);
        xor_into(data + i * N, i > 0 ? data + (i - 1) * N : iv, N);
    }
    std::memcpy(iv, last, N);
}

// ---------------------------------------------------------------------------
// wipe: clears memory that held secrets in a way the optimiser keeps.

inline void wipe(void *p, size_t n) {
#if defined(__GNUC__)
    // A full-speed memset that the optimiser must keep: the empty asm takes
    // the pointer and may read any memory. SecureZeroMemory and a volatile
    // loop store one byte at a time, too slow for the per-call 4 KiB tables.
    std::memset(p, 0, n);
    __asm__ __volatile__("" : : "r"(p) : "memory");
#elif defined(_WIN32)
    SecureZeroMemory(p, n);
#else
    volatile uint8_t *v = static_cast<volatile uint8_t *>(p);
    while (n--) *v++ = 0;
#endif
}

// ---------------------------------------------------------------------------
// Once-only initialisation of process-wide tables. A OnceFlag is a plain
// zero-initialised object (no constructor runs at load); run_once calls init
// exactly once per process, and a caller that arrives during the build waits
// until it is complete. The platform's own primitive is used on Windows so
// that the DLL needs no threading runtime.

#if defined(_WIN32)
struct OnceFlag { INIT_ONCE once; };
#define KT_ONCE_INIT {INIT_ONCE_STATIC_INIT}
inline BOOL CALLBACK run_once_thunk(PINIT_ONCE, PVOID fn, PVOID *) {
    reinterpret_cast<void (*)()>(fn)();
    return TRUE;
}
inline void run_once(OnceFlag &flag, void (*init)()) {
    InitOnceExecuteOnce(&flag.once, run_once_thunk, reinterpret_cast<PVOID>(init), nullptr);
}
#else
struct OnceFlag { pthread_once_t once; };
#define KT_ONCE_INIT {PTHREAD_ONCE_INIT}
inline void run_once(OnceFlag &flag, void (*init)()) { pthread_once(&flag.once, init); }
#endif

}  // namespace kt

#endif  // KTBCRYPT_INTERNAL_H
