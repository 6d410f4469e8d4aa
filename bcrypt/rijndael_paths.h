// rijndael_paths.h - the round keys of one AES CBC direction as every
// implementation reads them, and the x86 fast paths' entry points. The
// portable code and each fast path read the same prockey bytes.
// Not installed; nothing here is exported.
#ifndef KTBCRYPT_RIJNDAEL_PATHS_H
#define KTBCRYPT_RIJNDAEL_PATHS_H

#include <cstddef>
#include <cstdint>

#include "cpu.h"

namespace kt {

// The round keys of one CBC direction in the order its rounds use them:
// key 0 at |first|, key r for 0 < r < num_rounds at |middle| + step * (r - 1),
// key num_rounds at |last|. Each key is 16 prockey bytes at any alignment,
// four host-order schedule words (on a little-endian host, the FIPS 197
// round key as bytes).
struct AesRoundKeys {
    const uint8_t *first, *middle;
    ptrdiff_t step;
    const uint8_t *last;
    int num_rounds;  // 10, 12 or 14
};

#if KT_X86_FAST_PATHS
// CBC in place over |num_blocks| >= 1 whole blocks, leaving the last
// ciphertext block in |iv|: the library's scheme, with the same results.
// Decryption takes the equivalent inverse cipher's keys (FIPS 197 §5.3.5).
void aesni_cbc_encrypt(uint8_t *data, size_t num_blocks, uint8_t *iv, const AesRoundKeys &keys);
void aesni_cbc_decrypt(uint8_t *data, size_t num_blocks, uint8_t *iv, const AesRoundKeys &keys);
// Decryption only, on 256-bit (kCpuVaes256) and 512-bit (kCpuVaes512) registers.
void vaes256_cbc_decrypt(uint8_t *data, size_t num_blocks, uint8_t *iv, const AesRoundKeys &keys);
void vaes512_cbc_decrypt(uint8_t *data, size_t num_blocks, uint8_t *iv, const AesRoundKeys &keys);
#endif

}  // namespace kt

#endif  // KTBCRYPT_RIJNDAEL_PATHS_H
