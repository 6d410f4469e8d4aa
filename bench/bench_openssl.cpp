// bench_openssl.cpp - OpenSSL 3's rows, through EVP (the legacy provider for
// MD4, RC4, CAST5, RC2 and single DES) and through its low-level calls.
#define OPENSSL_SUPPRESS_DEPRECATED  // the low-level calls are peers too
#include <openssl/aes.h>
#include <openssl/cast.h>
#include <openssl/des.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/md4.h>
#include <openssl/md5.h>
#include <openssl/rc2.h>
#include <openssl/rc4.h>
#include <openssl/sha.h>

#include <cstring>
#include <memory>
#include <string>

#include "bench.h"

namespace bench {
namespace {

// Queues OpenSSL's rows in two families: openssl-evp, which fetches an algorithm by name and
// drives a context, and openssl, which calls the low-level functions on its own key schedules.
// Setup lambdas do the fetching and most of the keying, so the timed operations mainly process
// data; HMAC is the exception and takes its key per call. Cipher operations work in place and keep
// IV or stream state between calls. In a masked run just the AES-128 rows are queued, under a
// suffixed name.
Operation evp_digest(const char *name) {
    EVP_MD *md = EVP_MD_fetch(nullptr, name, nullptr);
    // The fetch gives null when no loaded provider offers the digest, as with MD4 without the
    // legacy provider; the row is then skipped.
    if (!md) return Operation();
    std::shared_ptr<EVP_MD_CTX> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    return [md, ctx](uint8_t *d, size_t n) {
        unsigned char o[EVP_MAX_MD_SIZE];
        unsigned int len;
        // Restarts the same context with the digest fetched during setup, so neither the lookup by
        // name nor the context allocation is timed.
        EVP_DigestInit_ex2(ctx.get(), md, nullptr);
        EVP_DigestUpdate(ctx.get(), d, n);
        EVP_DigestFinal_ex(ctx.get(), o, &len);
    };
}

// EVP in place with padding off; the context carries the chain.
Operation evp_cipher(const char *name, Dir dir) {
    EVP_CIPHER *cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
    if (!cipher) return Operation();
    std::shared_ptr<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    // No key length is passed, so the cipher's default applies: 16 bytes for RC4, CAST5 and RC2,
    // the same as in the low-level rows.
    if (!EVP_CipherInit_ex2(ctx.get(), cipher, kKey, kIv, dir == kEnc ? 1 : 0, nullptr)) return Operation();
    // With padding on, a decrypting update holds back its last block until a final call, and the
    // operation makes none. With it off, 64 bytes in give 64 bytes out.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    return [ctx](uint8_t *d, size_t n) {
        int out_len;
        EVP_CipherUpdate(ctx.get(), d, &out_len, d, static_cast<int>(n));
    };
}

// Builds a DES schedule from the 8 bytes at key. The unchecked setter skips the parity and
// weak-key tests, so the schedule is built whatever those bytes are.
void des_schedule(const uint8_t *key, DES_key_schedule *ks) {
    DES_cblock k;
    std::memcpy(k, key, sizeof k);
    DES_set_key_unchecked(&k, ks);
}

template <typename Key>
std::shared_ptr<Key> shared_key() {
    return std::make_shared<Key>();
}

// AES-128 CBC through EVP and AES_cbc_encrypt, under |primitive|'s names.
void add_openssl_aes(const std::string &suffix, unsigned bits_from, unsigned bits_to) {
    for (Dir dir : kDirs) {
        // Steps through the AES key sizes: 128 to 256 gives 128, 192 and 256, while 128 to 128
        // gives a single pass.
        for (unsigned bits = bits_from; bits <= bits_to; bits += 64) {
            // The suffix goes after the direction, as in aes-128-cbc-enc-noaesni. add_ours_aes
            // must build the identical string or the two rows will not meet in the ratio table.
            const std::string name = dir_name("aes-" + std::to_string(bits) + "-cbc", dir) + suffix;
            const std::string evp_name = "AES-" + std::to_string(bits) + "-CBC";
            add(name, "openssl-evp", [evp_name, dir] { return evp_cipher(evp_name.c_str(), dir); });
            add(name, "openssl", [bits, dir] {
                auto ks = shared_key<AES_KEY>();
                auto iv = std::make_shared<Bytes>(kIv, kIv + 16);
                // AES decryption uses a different schedule from encryption, so the setter chosen
                // here and the flag in how must agree.
                if (dir == kEnc) AES_set_encrypt_key(kKey, bits, ks.get());
                else AES_set_decrypt_key(kKey, bits, ks.get());
                const int how = dir == kEnc ? AES_ENCRYPT : AES_DECRYPT;
                return Operation([ks, iv, how](uint8_t *d, size_t n) {
                    AES_cbc_encrypt(d, d, n, ks.get(), iv->data(), how);
                });
            });
        }
    }
}

}  // namespace

void add_openssl() {
    // The environment mask applies to the whole process, so the other primitives are left to the
    // unmasked run.
    if (masked_run()) {
        add_openssl_aes("-noaesni", 128, 128);
        return;
    }
    const char *evp = "openssl-evp", *low = "openssl";
    add("md4", evp, [] { return evp_digest("MD4"); });
    add("md5", evp, [] { return evp_digest("MD5"); });
    add("sha1", evp, [] { return evp_digest("SHA1"); });
    add("md4", low, [] {
        return Operation([](uint8_t *d, size_t n) {
            uint8_t o[16];
            MD4(d, n, o);
        });
    });
    add("md5", low, [] {
        return Operation([](uint8_t *d, size_t n) {
            uint8_t o[16];
            MD5(d, n, o);
        });
    });
    add("sha1", low, [] {
        return Operation([](uint8_t *d, size_t n) {
            uint8_t o[20];
            SHA1(d, n, o);
        });
    });
    for (const char *md : {"hmac-md5", "hmac-sha1"}) {
        // The character at index 5 tells the names apart: m in hmac-md5, s in hmac-sha1.
        const bool md5 = md[5] == 'm';
        add(md, low, [md5] {
            return Operation([md5](uint8_t *d, size_t n) {
                uint8_t o[20];
                unsigned int len;
                // The one-shot call takes the 16-byte key every time, so key setup is part of the
                // measurement. The 20-byte buffer fits both digests.
                HMAC(md5 ? EVP_md5() : EVP_sha1(), kKey, 16, d, n, o, &len);
            });
        });
    }
    add_openssl_aes("", 128, 256);
    for (Dir dir : kDirs) {
        const int des_how = dir == kEnc ? DES_ENCRYPT : DES_DECRYPT;
        add(dir_name("des-ecb", dir), evp, [dir] { return evp_cipher("DES-ECB", dir); });
        add(dir_name("des-cbc", dir), evp, [dir] { return evp_cipher("DES-CBC", dir); });
        add(dir_name("des-ede3-cbc", dir), evp, [dir] { return evp_cipher("DES-EDE3-CBC", dir); });
        add(dir_name("cast5-cbc", dir), evp, [dir] { return evp_cipher("CAST5-CBC", dir); });
        add(dir_name("rc2-cbc", dir), evp, [dir] { return evp_cipher("RC2-CBC", dir); });

        add(dir_name("des-ecb", dir), low, [des_how] {
            auto ks = shared_key<DES_key_schedule>();
            des_schedule(kKey, ks.get());
            return Operation([ks, des_how](uint8_t *d, size_t n) {
                // DES_ecb_encrypt handles a single block, hence the loop: 64 bytes take 8 calls.
                // The condition stops before a partial block at the end.
                for (size_t i = 0; i + 8 <= n; i += 8)
                    DES_ecb_encrypt(reinterpret_cast<const_DES_cblock *>(d + i),
                                    reinterpret_cast<DES_cblock *>(d + i), ks.get(), des_how);
            });
        });
        add(dir_name("des-cbc", dir), low, [des_how] {
            auto ks = shared_key<DES_key_schedule>();
            auto iv = std::make_shared<Bytes>(kIv, kIv + 8);
            des_schedule(kKey, ks.get());
            return Operation([ks, iv, des_how](uint8_t *d, size_t n) {
                // The ncbc variant writes the last ciphertext block back to the IV, which plain
                // DES_cbc_encrypt does not do; the chain depends on it.
                DES_ncbc_encrypt(d, d, static_cast<long>(n), ks.get(),
                                 reinterpret_cast<DES_cblock *>(iv->data()), des_how);
            });
        });
        add(dir_name("des-ede3-cbc", dir), low, [des_how] {
            auto ks = std::make_shared<std::vector<DES_key_schedule>>(3);
            auto iv = std::make_shared<Bytes>(kIv, kIv + 8);
            // The three schedules come from key bytes 0 to 7, 8 to 15 and 16 to 23, so kKey must
            // hold at least 24 bytes.
            for (int i = 0; i < 3; ++i) des_schedule(kKey + 8 * i, &(*ks)[i]);
            return Operation([ks, iv, des_how](uint8_t *d, size_t n) {
                // The schedules are passed in the same order for both directions; the function
                // reverses their use itself when decrypting.
                DES_ede3_cbc_encrypt(d, d, static_cast<long>(n), &(*ks)[0], &(*ks)[1], &(*ks)[2],
                                     reinterpret_cast<DES_cblock *>(iv->data()), des_how);
            });
        });
        add(dir_name("cast5-cbc", dir), low, [dir] {
            auto ks = shared_key<CAST_KEY>();
            auto iv = std::make_shared<Bytes>(kIv, kIv + 8);
            // A 16-byte key gives CAST5 its full 16 rounds; keys of up to 10 bytes would run 12
            // and make the row look faster.
            CAST_set_key(ks.get(), 16, kKey);
            const int how = dir == kEnc ? CAST_ENCRYPT : CAST_DECRYPT;
            return Operation([ks, iv, how](uint8_t *d, size_t n) {
                CAST_cbc_encrypt(d, d, static_cast<long>(n), ks.get(), iv->data(), how);
            });
        });
        add(dir_name("rc2-cbc", dir), low, [dir] {
            auto ks = shared_key<RC2_KEY>();
            auto iv = std::make_shared<Bytes>(kIv, kIv + 8);
            // 16 is the key length in bytes, 128 the effective key size in bits.
            RC2_set_key(ks.get(), 16, kKey, 128);
            const int how = dir == kEnc ? RC2_ENCRYPT : RC2_DECRYPT;
            return Operation([ks, iv, how](uint8_t *d, size_t n) {
                RC2_cbc_encrypt(d, d, static_cast<long>(n), ks.get(), iv->data(), how);
            });
        });
    }
    add("rc4", evp, [] { return evp_cipher("RC4", kEnc); });
    // The schedule is RC4's running state: each call changes it and the next continues from there,
    // so it must not be shared with another row.
    add("rc4", low, [] {
        auto ks = shared_key<RC4_KEY>();
        RC4_set_key(ks.get(), 16, kKey);
        return Operation([ks](uint8_t *d, size_t n) { RC4(ks.get(), n, d, d); });
    });
}

}  // namespace bench
