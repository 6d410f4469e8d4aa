// rijndael_core.h - the one AES core behind both prockey layouts: FIPS 197
// KeyExpansion (§5.2), InvMixColumns for the equivalent inverse cipher's
// schedule (§5.3.5), and CBC (NIST SP 800-38A) over one direction's round
// keys, which picks the implementation once per call.
// Not installed; nothing here is exported.
#ifndef KTBCRYPT_RIJNDAEL_CORE_H
#define KTBCRYPT_RIJNDAEL_CORE_H

#include <cstddef>
#include <cstdint>

#include "internal.h"
#include "rijndael_paths.h"

namespace kt {
namespace aes {

// Expands w[0..nk-1] (column words, row 0 in the low byte) group by group:
// nk = 4 fills w[4..43], 6 fills w[6..53], 8 fills w[8..63]; no other nk
// expands anything.
void expand_key(uint32_t (&w)[64], size_t nk);

// InvMixColumns of one column, on all four bytes at once: f2, f4, f8 are the
// bytes times 2, 4 and 8 in GF(2^8), f9 = 9 times; byte 0 of the result is
// 14*a0 ^ 11*a1 ^ 13*a2 ^ 9*a3 and the other rows are its rotations.
inline uint32_t inv_mix_columns(uint32_t w) {
    auto xtime = [](uint32_t v) { return ((v & 0x7f7f7f7f) << 1) ^ (((v & 0x80808080) >> 7) * 0x1b); };
    const uint32_t f2 = xtime(w), f4 = xtime(f2), f8 = xtime(f4), f9 = f8 ^ w;
    return f2 ^ f4 ^ f8 ^ rotr32(f2 ^ f9, 8) ^ rotr32(f4 ^ f9, 16) ^ rotr32(f9, 24);
}

// The library's CBC scheme: a length below 16 changes nothing, whole blocks
// only, trailing bytes untouched, the last ciphertext block left in |iv|.
// Decryption takes the equivalent inverse cipher's keys.
void cbc_encrypt(uint8_t *data, int32_t len, uint8_t *iv, const AesRoundKeys &keys);
void cbc_decrypt(uint8_t *data, int32_t len, uint8_t *iv, const AesRoundKeys &keys);

}  // namespace aes
}  // namespace kt

#endif  // KTBCRYPT_RIJNDAEL_CORE_H
