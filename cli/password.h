// password.h - keys from passwords as openssl enc makes them: the password
// sources of -pass, and the key and IV derived from a password and a salt,
// by PBKDF2 (PKCS #5 v2.0, RFC 8018 §5.2) or by the one round of a digest that
// EVP_BytesToKey computes (openssl enc without -pbkdf2). libcrypto does the
// derivations and the digests.
#ifndef KTCRYPT_PASSWORD_H
#define KTCRYPT_PASSWORD_H

#include <string>

#include "common.h"

namespace ktcrypt {

constexpr size_t kSaltLen = 8;       // openssl enc's
constexpr int kDefaultIter = 10000;  // openssl enc -pbkdf2 without -iter

// read_password reads -pass SPEC: pass:TEXT, env:VAR, file:PATH (its first
// line), fd:N (the first line read from descriptor N) or stdin. Only a line
// feed ends a line, as for openssl: a carriage return before it stays part
// of the password. Messages name the source kind, never the password.
Secret read_password(const std::string &source);

struct KdfOptions {
    bool pbkdf2 = false;
    int iter = kDefaultIter;
    std::string digest = "sha256";  // -md
};

// check_digest throws UsageError unless libcrypto has the digest |name|.
void check_digest(const std::string &name);

// derive_key_iv makes |key_len| key bytes and |iv_len| IV bytes, in one
// derivation, from |password| and |salt| (null: -nosalt).
void derive_key_iv(const Secret &password, const uint8_t *salt, const KdfOptions &kdf, size_t key_len,
                   size_t iv_len, Secret &key, Bytes &iv);

// random_salt draws a salt from libcrypto's generator.
Bytes random_salt();

}  // namespace ktcrypt

#endif  // KTCRYPT_PASSWORD_H
