// rc4.h - RC4's two working forms and the test hook that picks between them.
// A call runs on the 258 prockey bytes themselves (the byte form), or, when it
// is long enough on a CPU where that pays, on a copy of S widened to 32-bit
// words that is written back as bytes at the end (the word form). Both give
// the same bytes and leave the same state. Not installed; nothing here is
// exported.
#ifndef KTBCRYPT_RC4_H
#define KTBCRYPT_RC4_H

#include <cstddef>

namespace kt {

// The shortest call (in bytes) that takes the word form; kRc4NoWords where
// the byte form takes every call.
constexpr size_t kRc4NoWords = ~size_t(0);

// Test hook, not exported: calls of |min_len| bytes or more take the word
// form from now on (0: every call; kRc4NoWords: none), whatever the CPU.
// Returns the old setting. rc4_reset_word_form() returns to the CPU's own
// choice. The CPU-feature hook's mask 0 still runs the byte-by-byte
// reference loop throughout.
size_t rc4_set_word_form(size_t min_len);
void rc4_reset_word_form();

}  // namespace kt

#endif  // KTBCRYPT_RC4_H
