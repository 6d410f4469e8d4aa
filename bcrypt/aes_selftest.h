// aes_selftest.h - the known-answer vectors of ktAESTest and the runner
// behind it, which the test suite reaches. The runner takes the vectors as an
// argument so that a test can show every comparison is able to fail. Not
// installed; nothing here is exported.
#ifndef KTBCRYPT_AES_SELFTEST_H
#define KTBCRYPT_AES_SELFTEST_H

#include <cstdint>

namespace kt {

// AES CBC: the whole key through the general interface (256 bits), its first
// 16 bytes through the AES-128 interface, one IV for both.
struct AesSelfTestVectors {
    uint8_t key[32];
    uint8_t iv[16];
    uint8_t plain[32];
    uint8_t cipher_256[32];
    uint8_t cipher_128[32];
};

extern const AesSelfTestVectors aes_selftest_vectors;

// Returns 1 when every step reproduces the vectors, 0 at the first mismatch.
// It drives the exported functions only.
int aes_selftest_run(const AesSelfTestVectors &v);

}  // namespace kt

#endif  // KTBCRYPT_AES_SELFTEST_H
