// des.h - internals of des.cpp that the test suite reaches: the DES weak-key
// table, the known-answer vectors of ktDESTest and kt3DESTest, and the
// runners behind them. The runners take the vectors as an argument so that a
// test can show every comparison is able to fail. Not installed; nothing here
// is exported.
#ifndef KTBCRYPT_DES_H
#define KTBCRYPT_DES_H

#include <cstdint>

namespace kt {

// The 64 weak, semi-weak and possibly-weak DES keys, in that order, written
// with odd parity; ktdes_keyweak compares them with the parity bits masked.
constexpr int num_des_weak_keys = 64;
extern const uint8_t des_weak_keys[num_des_weak_keys][8];

// DES CBC: one key, a starting IV, 16 bytes of plaintext and their ciphertext.
struct DesSelfTestVectors {
    uint8_t key[8];
    uint8_t iv[8];
    uint8_t plain[16];
    uint8_t cipher[16];
};

// Triple DES: CBC under key A, then one ECB block under key B (three
// different DES keys, so that swapping K1 and K3 changes the result).
struct TripleDesSelfTestVectors {
    uint8_t key_a[24];
    uint8_t iv[8];
    uint8_t plain_a[16];
    uint8_t cipher_a[16];
    uint8_t key_b[24];
    uint8_t plain_b[8];
    uint8_t cipher_b[8];
};

extern const DesSelfTestVectors des_selftest_vectors;
extern const TripleDesSelfTestVectors triple_des_selftest_vectors;

// Each returns 1 when every step reproduces the vectors, 0 at the first
// mismatch. They drive the exported functions only.
int des_selftest_run(const DesSelfTestVectors &v);
int triple_des_selftest_run(const TripleDesSelfTestVectors &v);

}  // namespace kt

#endif  // KTBCRYPT_DES_H
