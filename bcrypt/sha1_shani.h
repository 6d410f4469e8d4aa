// sha1_shani.h - SHA-1 compression with the x86 SHA extensions, chosen by
// sha1.cpp when kt::cpu_use_shani() says so. Not installed.
#ifndef KTBCRYPT_SHA1_SHANI_H
#define KTBCRYPT_SHA1_SHANI_H

#include <cstddef>
#include <cstdint>

#include "cpu.h"

#if KT_X86_FAST_PATHS
namespace kt {

// SHA-1 compression into state[5]: |num_blocks| 64-byte blocks from a
// caller's buffer, or one block of sixteen host-order message words (the
// context's block buffer).
void sha1_shani_compress_bytes(uint32_t state[5], const uint8_t *blocks, size_t num_blocks);
void sha1_shani_compress_words(uint32_t state[5], const uint32_t block[16]);

}  // namespace kt
#endif  // KT_X86_FAST_PATHS

#endif  // KTBCRYPT_SHA1_SHANI_H
