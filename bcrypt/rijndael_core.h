// rijndael_core.h - the one AES core behind both prockey layouts: FIPS 197
// KeyExpansion (§5.2), InvMixColumns for the equivalent inverse cipher's
// schedule (§5.3.5), and CBC (NIST SP 800-38A) over one direction's round
// keys, whose choosers pick the implementation once per call
// (rijndael_paths.h).
// Not installed; nothing here is exported.
#ifndef KTBCRYPT_RIJNDAEL_CORE_H
#define KTBCRYPT_RIJNDAEL_CORE_H

#include <cstddef>
#include <cstdint>

#include "rijndael_paths.h"

namespace kt {
namespace aes {

// Expands w[0..nk-1] (column words, row 0 in the low byte) group by group:
// nk = 4 fills w[4..43], 6 fills w[6..53], 8 fills w[8..63]; no other nk
// expands anything. Both this and inv_mix_columns compute without tables, so
// they take the same time for every key.
void expand_key(uint32_t (&w)[64], size_t nk);

// InvMixColumns (FIPS 197 §5.3.3) of one column word.
uint32_t inv_mix_columns(uint32_t w);

}  // namespace aes
}  // namespace kt

#endif  // KTBCRYPT_RIJNDAEL_CORE_H
