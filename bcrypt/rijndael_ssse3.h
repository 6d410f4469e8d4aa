// rijndael_ssse3.h - AES CBC in constant time with SSSE3 byte shuffles, for
// x86 CPUs without AES-NI; the AES cores choose it at run time when
// kt::cpu_use(kt::kCpuSsse3) says so. Not installed.
#ifndef KTBCRYPT_RIJNDAEL_SSSE3_H
#define KTBCRYPT_RIJNDAEL_SSSE3_H

#include <cstddef>
#include <cstdint>

#include "cpu.h"
#include "rijndael_paths.h"

#if KT_X86_FAST_PATHS
#define KT_HAVE_AES_SSSE3 1

namespace kt {

// CBC in place over |num_blocks| >= 1 whole blocks, leaving the last
// ciphertext block in |iv|: the library's scheme, with the same results as
// the portable code. |keys| are the FIPS 197 round keys as the AES-NI entry
// points take them (decryption: the equivalent inverse cipher's, §5.3.5).
// Neither memory addresses nor branches depend on key or data bytes.
void ssse3_cbc_encrypt(uint8_t *data, size_t num_blocks, uint8_t *iv, const AesRoundKeys &keys);
void ssse3_cbc_decrypt(uint8_t *data, size_t num_blocks, uint8_t *iv, const AesRoundKeys &keys);

}  // namespace kt
#endif  // KT_X86_FAST_PATHS

#endif  // KTBCRYPT_RIJNDAEL_SSSE3_H
