// bench_gcrypt.cpp - libgcrypt's rows, where the build found libgcrypt.
#include "bench.h"

#if KT_HAVE_GCRYPT
#include <gcrypt.h>

#include <memory>
#endif

#if KT_HAVE_GCRYPT

namespace bench {
namespace {

// Turns libgcrypt's one-call hashes and its cipher handles into Operations and queues them as
// rows. add_gcrypt stores setup lambdas; a handle is opened and keyed when bench.cpp runs its
// setup, before timing. A setup that fails returns an empty Operation, which bench.cpp reports as
// a skipped row. The cipher operations work in place and share their handle, so the chain or
// keystream runs on from one call to the next.
Operation gcrypt_hash(int algo) {
    const unsigned len = gcry_md_get_algo_dlen(algo);
    // Digest length 0 is libgcrypt's answer for an algorithm it does not know.
    if (len == 0) return Operation();
    return [algo](uint8_t *d, size_t n) {
        uint8_t o[64];
        gcry_md_hash_buffer(algo, o, d, n);
    };
}

Operation gcrypt_cipher(int algo, int mode, size_t key_len, size_t iv_len, Dir dir) {
    gcry_cipher_hd_t h;
    if (gcry_cipher_open(&h, algo, mode, 0)) return Operation();
    // Ownership passes here, before the key is set, so the early returns below still close the
    // handle.
    std::shared_ptr<gcry_cipher_handle> handle(h, gcry_cipher_close);
    if (gcry_cipher_setkey(h, kKey, key_len)) return Operation();
    if (iv_len && gcry_cipher_setiv(h, kIv, iv_len)) return Operation();
    // A null input of length 0 tells libgcrypt to work in place on the output buffer.
    if (dir == kEnc)
        return [handle](uint8_t *d, size_t n) { gcry_cipher_encrypt(handle.get(), d, n, nullptr, 0); };
    return [handle](uint8_t *d, size_t n) { gcry_cipher_decrypt(handle.get(), d, n, nullptr, 0); };
}

}  // namespace

void add_gcrypt() {
    const char *impl = "libgcrypt";
    add("md4", impl, [] { return gcrypt_hash(GCRY_MD_MD4); });
    add("md5", impl, [] { return gcrypt_hash(GCRY_MD_MD5); });
    add("sha1", impl, [] { return gcrypt_hash(GCRY_MD_SHA1); });
    struct Cipher {
        const char *name;
        int algo, mode;
        size_t key_len, iv_len;
    };
    const Cipher ciphers[] = {
        {"des-ecb", GCRY_CIPHER_DES, GCRY_CIPHER_MODE_ECB, 8, 0},
        {"des-cbc", GCRY_CIPHER_DES, GCRY_CIPHER_MODE_CBC, 8, 8},
        {"des-ede3-cbc", GCRY_CIPHER_3DES, GCRY_CIPHER_MODE_CBC, 24, 8},
        {"aes-128-cbc", GCRY_CIPHER_AES128, GCRY_CIPHER_MODE_CBC, 16, 16},
        {"aes-192-cbc", GCRY_CIPHER_AES192, GCRY_CIPHER_MODE_CBC, 24, 16},
        {"aes-256-cbc", GCRY_CIPHER_AES256, GCRY_CIPHER_MODE_CBC, 32, 16},
        {"twofish-128-cbc", GCRY_CIPHER_TWOFISH128, GCRY_CIPHER_MODE_CBC, 16, 16},
        {"twofish-256-cbc", GCRY_CIPHER_TWOFISH, GCRY_CIPHER_MODE_CBC, 32, 16},
        {"cast5-cbc", GCRY_CIPHER_CAST5, GCRY_CIPHER_MODE_CBC, 16, 8},
        {"rc2-cbc", GCRY_CIPHER_RFC2268_128, GCRY_CIPHER_MODE_CBC, 16, 8},
    };
    // The lambda copies c, because the setup runs after this function's table is gone.
    for (Dir dir : kDirs)
        for (const Cipher &c : ciphers)
            add(dir_name(c.name, dir), impl,
                [c, dir] { return gcrypt_cipher(c.algo, c.mode, c.key_len, c.iv_len, dir); });
    add("rc4", impl, [] { return gcrypt_cipher(GCRY_CIPHER_ARCFOUR, GCRY_CIPHER_MODE_STREAM, 16, 0, kEnc); });
}

}  // namespace bench

#endif  // KT_HAVE_GCRYPT
