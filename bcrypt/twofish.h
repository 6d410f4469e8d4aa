// twofish.h - what the Twofish units share: the prockey layout (from
// prockeys.h), the builders of a key's full g tables with the features each
// needs, and the one chooser of a CBC call's path. Not installed; nothing
// here is exported.
#ifndef KTBCRYPT_TWOFISH_H
#define KTBCRYPT_TWOFISH_H

#include <cstddef>
#include <cstdint>

#include "cpu.h"
#include "prockeys.h"

namespace kt {

using prockey::TwofishKey;

// A key's full g tables: w[j][x] = MDS column j times q(SB[j][x]), the words
// the portable code reaches through the prockey's SB bytes and the MDS
// product tables. |sb| is the prockey's 1024 SB bytes; |w| may have any
// alignment.
using TwofishFullTablesFn = void (*)(uint32_t w[4][256], const uint8_t *sb);

// By one table load an entry; always built.
void twofish_full_tables_loads(uint32_t w[4][256], const uint8_t *sb);

// By SSSE3 or AVX2 byte shuffles, 16 or 32 entries at a time
// (twofish_simd.cpp); built only where KT_HAVE_TWOFISH_X86() is 1, and called
// only when the CPU and the test hook allow kCpuSsse3 or kCpuAvx2 (with
// kCpuSsse3).
constexpr bool kTwofishSimd = KT_HAVE_TWOFISH_X86() != 0;
void twofish_full_tables_ssse3(uint32_t w[4][256], const uint8_t *sb);
void twofish_full_tables_avx2(uint32_t w[4][256], const uint8_t *sb);

// How a CBC call runs, for one direction under the current feature mask.
struct TwofishPath {
    // The reference walk (the test hook's mask 0): one block at a time
    // through the prockey's bytes, the chain through memory.
    bool reference;
    // Otherwise the chain stays in words, and calls of at least this many
    // blocks build the full tables first, with |build|.
    size_t full_from;
    TwofishFullTablesFn build;
};
TwofishPath twofish_choose_path(bool encrypt);

// The full tables by the builder twofish_choose_path picks; for the tests.
void twofish_full_tables(uint32_t w[4][256], const uint8_t *sb);

}  // namespace kt

#endif  // KTBCRYPT_TWOFISH_H
