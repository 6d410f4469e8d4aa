// aes_test_util.h - references the AES tests share: the GF(2^8) product bit
// by bit, and OpenSSL's EVP AES-CBC as the peer.
#ifndef KTBCRYPT_AES_TEST_UTIL_H
#define KTBCRYPT_AES_TEST_UTIL_H

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "test_util.h"

// The GF(2^8) product modulo x^8 + x^4 + x^3 + x + 1 (FIPS 197 §4.2).
inline uint8_t gf_mul(uint8_t a, uint8_t b) {
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i) {
        if (b & (1 << i)) r ^= a;
        a = uint8_t((a << 1) ^ ((a & 0x80) ? 0x1b : 0));
    }
    return r;
}

// OpenSSL's EVP AES-CBC over whole blocks, padding off; the key size picks
// AES-128, -192 or -256.
inline Bytes evp_aes_cbc(bool enc, const Bytes &key, const Bytes &iv, const Bytes &in) {
    const EVP_CIPHER *cipher = key.size() == 16   ? EVP_aes_128_cbc()
                               : key.size() == 24 ? EVP_aes_192_cbc()
                                                  : EVP_aes_256_cbc();
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    Bytes out(in.size() + 16);
    int n = 0, m = 0;
    EXPECT_EQ(EVP_CipherInit_ex(ctx, cipher, nullptr, key.data(), iv.data(), enc ? 1 : 0), 1);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EXPECT_EQ(EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size())), 1);
    EXPECT_EQ(EVP_CipherFinal_ex(ctx, out.data() + n, &m), 1);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(size_t(n + m));
    return out;
}

#endif  // KTBCRYPT_AES_TEST_UTIL_H
