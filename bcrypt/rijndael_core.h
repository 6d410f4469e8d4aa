// rijndael_core.h - the one AES core behind both prockey layouts: FIPS 197
// KeyExpansion (§5.2), InvMixColumns for the equivalent inverse cipher's
// schedule (§5.3.5), and CBC (NIST SP 800-38A) over one direction's round
// keys, which picks the implementation once per call.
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

// The library's CBC scheme: a length below 16 changes nothing, whole blocks
// only, trailing bytes untouched, the last ciphertext block left in |iv|.
// Decryption takes the equivalent inverse cipher's keys.
void cbc_encrypt(uint8_t *data, int32_t len, uint8_t *iv, const AesRoundKeys &keys);

// Decryption on the paths that need no AES-NI: the constant-time SSSE3 code
// where x86 has it, the tables otherwise.
void cbc_decrypt_without_aesni(uint8_t *data, int32_t len, uint8_t *iv, const AesRoundKeys &keys);

#if KT_X86_FAST_PATHS
// Below this many blocks, broadcasting the round keys to the wide registers
// costs more than they save (a fifth at 4 blocks on 32-bit x86, where the
// keys go to the stack): AES-NI, which every VAES CPU has, takes the call
// unless it is masked off.
constexpr size_t kMinVaesBlocks = 8;
#endif

// CBC decryption. Its choice of path is inlined into each interface, so that
// a short call reaches the instructions with one call less between the
// caller's data and the first round (about 6% of a 64-byte call on 32-bit
// x86, where every call passes its arguments through the stack).
inline void cbc_decrypt(uint8_t *data, int32_t len, uint8_t *iv, const AesRoundKeys &keys) {
#if KT_X86_FAST_PATHS
    if (len >= 16) {
        const size_t num_blocks = size_t(len) / 16;
        uint32_t have = cpu_usable();
        if (num_blocks < kMinVaesBlocks && (have & kCpuAesni) != 0) have &= ~(kCpuVaes512 | kCpuVaes256);
        if ((have & kCpuVaes512) != 0) return vaes512_cbc_decrypt(data, num_blocks, iv, keys);
        if ((have & (kCpuAvx2 | kCpuVaes256)) == (kCpuAvx2 | kCpuVaes256))
            return vaes256_cbc_decrypt(data, num_blocks, iv, keys);
        if ((have & kCpuAesni) != 0) return aesni_cbc_decrypt(data, num_blocks, iv, keys);
    }
#endif
    cbc_decrypt_without_aesni(data, len, iv, keys);
}

}  // namespace aes
}  // namespace kt

#endif  // KTBCRYPT_RIJNDAEL_CORE_H
