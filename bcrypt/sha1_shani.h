// sha1_shani.h - SHA-1 compression with the x86 SHA extensions, chosen by
// sha1.cpp when kt::cpu_use_shani() says so. Not installed.
#ifndef KTBCRYPT_SHA1_SHANI_H
#define KTBCRYPT_SHA1_SHANI_H

#include <cstddef>
#include <cstdint>

#include "cpu.h"

#if KT_X86_FAST_PATHS
namespace kt {

// SHA-1 compression into the five chaining words at |state| (the context's,
// at any alignment): |num_blocks| 64-byte blocks from a
// caller's buffer, or one block of sixteen host-order message words at any
// alignment (the context's block buffer).
void sha1_shani_compress_bytes(uint8_t *state, const uint8_t *blocks, size_t num_blocks);
void sha1_shani_compress_words(uint8_t *state, const uint8_t *block);

}  // namespace kt
#endif  // KT_X86_FAST_PATHS

#endif  // KTBCRYPT_SHA1_SHANI_H
