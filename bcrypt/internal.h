// internal.h - portable helpers shared by the library's units: byte order,
// rotations and the chaining XOR. What needs the operating system (the
// once-only initialisation, the lock, wipe) is in platform.h. Not installed; nothing here is exported.
#ifndef KTBCRYPT_INTERNAL_H
#define KTBCRYPT_INTERNAL_H

#include <cstddef>
#include <cstdint>
#include <cstring>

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
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
inline void store_be32(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
inline uint16_t load_le16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }
inline void store_le16(uint8_t *p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

// Host-order word access to caller buffers of unknown alignment.
inline uint32_t load_host32(const void *p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline void store_host32(void *p, uint32_t v) { std::memcpy(p, &v, 4); }

inline uint32_t bswap32(uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0xff00u) | ((v << 8) & 0xff0000u) | (v << 24);
}

// ---------------------------------------------------------------------------
// Rotations; a count of 0 (or 32) leaves the word unchanged, without UB.

inline uint32_t rotl32(uint32_t v, unsigned n) {
    n &= 31;
    return n ? (v << n) | (v >> (32 - n)) : v;
}
inline uint32_t rotr32(uint32_t v, unsigned n) {
    n &= 31;
    return n ? (v >> n) | (v << (32 - n)) : v;
}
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
    else xor_into_words(dst, src, n);
}

}  // namespace kt

// The CBC mode over a block function (cbc_encrypt, cbc_decrypt) is in cbc.h,
// which units that include only this header still get.
#include "cbc.h"

#endif  // KTBCRYPT_INTERNAL_H
