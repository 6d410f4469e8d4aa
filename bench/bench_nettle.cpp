// bench_nettle.cpp - nettle's rows, where the build found nettle.
#include "bench.h"

#if KT_HAVE_NETTLE
#include <nettle/aes.h>
#include <nettle/arcfour.h>
#include <nettle/arctwo.h>
#include <nettle/cast128.h>
#include <nettle/cbc.h>
#include <nettle/des.h>
#include <nettle/hmac.h>
#include <nettle/md4.h>
#include <nettle/md5.h>
#include <nettle/sha1.h>
#include <nettle/twofish.h>

#include <memory>
#endif

#if KT_HAVE_NETTLE

namespace bench {
namespace {

// Adapts nettle's typed functions to Operations and queues them as rows. Hash and HMAC contexts
// are reused but restarted inside the timed call. The CBC rows pass through nettle_cipher, whose
// setup keys a context, and nettle_cbc, which pairs it with an IV buffer. That IV and the RC4
// context keep their state from call to call. Row names must equal those in the other libraries'
// files, since the ratio table groups results by that string.
template <typename Ctx>
Operation nettle_hash(void (*init)(Ctx *), void (*update)(Ctx *, size_t, const uint8_t *),
                      void (*digest)(Ctx *, size_t, uint8_t *), size_t digest_size) {
    // The context lives behind a shared_ptr because bench.cpp copies the Operation into one
    // benchmark per size, and those copies then use the same context.
    auto ctx = std::make_shared<Ctx>();
    return [=](uint8_t *d, size_t n) {
        // 20 bytes hold the largest digest passed here, SHA-1's; a longer digest_size would write
        // past the end.
        uint8_t o[20];
        init(ctx.get());
        update(ctx.get(), n, d);
        digest(ctx.get(), digest_size, o);
    };
}

// The key is set on every call, as the one-shot HMAC of ktbcrypt and OpenSSL
// take it: a context keyed once would skip two compressions.
template <typename Ctx>
Operation nettle_hmac(void (*set_key)(Ctx *, size_t, const uint8_t *),
                      void (*update)(Ctx *, size_t, const uint8_t *),
                      void (*digest)(Ctx *, size_t, uint8_t *), size_t digest_size) {
    auto ctx = std::make_shared<Ctx>();
    return [=](uint8_t *d, size_t n) {
        uint8_t o[20];
        // The 16-byte key length matches the HMAC calls in bench_openssl.cpp and bench_ours.cpp.
        set_key(ctx.get(), 16, kKey);
        update(ctx.get(), n, d);
        digest(ctx.get(), digest_size, o);
    };
}

// nettle's CBC over a block function; the IV buffer carries the chain.
template <typename Ctx>
Operation nettle_cbc(std::shared_ptr<Ctx> ctx, nettle_cipher_func *fn, size_t block, Dir dir) {
    // A private copy, because nettle writes the last ciphertext block back into the IV. It is one
    // block long: 8 bytes for DES, 16 for AES.
    auto iv = std::make_shared<Bytes>(kIv, kIv + block);
    // nettle takes the destination before the source; both are d here. n must be a multiple of
    // block, which 64, 1024 and 16384 are for blocks of 8 and 16.
    if (dir == kEnc)
        return [=](uint8_t *d, size_t n) { cbc_encrypt(ctx.get(), fn, block, iv->data(), n, d, d); };
    return [=](uint8_t *d, size_t n) { cbc_decrypt(ctx.get(), fn, block, iv->data(), n, d, d); };
}

template <typename Ctx, typename SetKey, typename Fn>
Setup nettle_cipher(SetKey set_key, Fn encrypt, Fn decrypt, size_t block, Dir dir) {
    // Captures by value, as the setup runs after the caller's arguments are gone. The context is
    // made and keyed inside, so creating a row costs no key schedule.
    return [=] {
        auto ctx = std::make_shared<Ctx>();
        set_key(ctx.get());
        // The cast drops the context type, so the compiler no longer checks that the block
        // functions belong to Ctx; each caller has to pair them correctly.
        return nettle_cbc(ctx, reinterpret_cast<nettle_cipher_func *>(dir == kEnc ? encrypt : decrypt), block,
                          dir);
    };
}

}  // namespace

void add_nettle() {
    const char *impl = "nettle";
    add("md4", impl, [] { return nettle_hash<md4_ctx>(md4_init, md4_update, md4_digest, MD4_DIGEST_SIZE); });
    add("md5", impl, [] { return nettle_hash<md5_ctx>(md5_init, md5_update, md5_digest, MD5_DIGEST_SIZE); });
    add("sha1", impl,
        [] { return nettle_hash<sha1_ctx>(sha1_init, sha1_update, sha1_digest, SHA1_DIGEST_SIZE); });
    add("hmac-md5", impl, [] {
        return nettle_hmac<hmac_md5_ctx>(hmac_md5_set_key, hmac_md5_update, hmac_md5_digest, MD5_DIGEST_SIZE);
    });
    add("hmac-sha1", impl, [] {
        return nettle_hmac<hmac_sha1_ctx>(hmac_sha1_set_key, hmac_sha1_update, hmac_sha1_digest,
                                          SHA1_DIGEST_SIZE);
    });
    for (Dir dir : kDirs) {
        // ECB needs no chaining, and des_encrypt walks all blocks of the buffer itself, so this
        // row bypasses nettle_cbc. Both returns are wrapped in Operation because two different
        // lambda types could not share one deduced return type.
        add(dir_name("des-ecb", dir), impl, [dir] {
            auto ctx = std::make_shared<des_ctx>();
            des_set_key(ctx.get(), kKey);
            if (dir == kEnc)
                return Operation([ctx](uint8_t *d, size_t n) { des_encrypt(ctx.get(), n, d, d); });
            return Operation([ctx](uint8_t *d, size_t n) { des_decrypt(ctx.get(), n, d, d); });
        });
        // One DES key schedule serves both directions, so the key setter does not look at dir; the
        // AES setters below have to.
        add(dir_name("des-cbc", dir), impl,
            nettle_cipher<des_ctx>([](des_ctx *c) { des_set_key(c, kKey); }, des_encrypt, des_decrypt, 8,
                                   dir));
        add(dir_name("des-ede3-cbc", dir), impl,
            nettle_cipher<des3_ctx>([](des3_ctx *c) { des3_set_key(c, kKey); }, des3_encrypt, des3_decrypt, 8,
                                    dir));
        add(dir_name("aes-128-cbc", dir), impl,
            nettle_cipher<aes128_ctx>(
                [dir](aes128_ctx *c) {
                    // nettle's AES decryption needs its own key schedule, so the setter must
                    // follow the same dir that later selects the block function.
                    dir == kEnc ? aes128_set_encrypt_key(c, kKey) : aes128_set_decrypt_key(c, kKey);
                },
                aes128_encrypt, aes128_decrypt, 16, dir));
        add(dir_name("aes-192-cbc", dir), impl,
            nettle_cipher<aes192_ctx>(
                [dir](aes192_ctx *c) {
                    dir == kEnc ? aes192_set_encrypt_key(c, kKey) : aes192_set_decrypt_key(c, kKey);
                },
                aes192_encrypt, aes192_decrypt, 16, dir));
        add(dir_name("aes-256-cbc", dir), impl,
            nettle_cipher<aes256_ctx>(
                [dir](aes256_ctx *c) {
                    dir == kEnc ? aes256_set_encrypt_key(c, kKey) : aes256_set_decrypt_key(c, kKey);
                },
                aes256_encrypt, aes256_decrypt, 16, dir));
        // The row name takes bits and nettle takes bytes: 16 gives twofish-128-cbc and 32 gives
        // twofish-256-cbc.
        for (size_t key_len : {16u, 32u}) {
            add(dir_name("twofish-" + std::to_string(8 * key_len) + "-cbc", dir), impl,
                nettle_cipher<twofish_ctx>([key_len](twofish_ctx *c) { twofish_set_key(c, key_len, kKey); },
                                           twofish_encrypt, twofish_decrypt, 16, dir));
        }
        add(dir_name("cast5-cbc", dir), impl,
            nettle_cipher<cast128_ctx>([](cast128_ctx *c) { cast5_set_key(c, 16, kKey); }, cast128_encrypt,
                                       cast128_decrypt, 8, dir));
        // The last argument is RC2's effective key size in bits. It is 128 in the OpenSSL and
        // ktbcrypt rows too, so they run the same cipher.
        add(dir_name("rc2-cbc", dir), impl,
            nettle_cipher<arctwo_ctx>([](arctwo_ctx *c) { arctwo_set_key_ekb(c, 16, kKey, 128); },
                                      arctwo_encrypt, arctwo_decrypt, 8, dir));
    }
    // RC4 XORs a keystream, so encryption and decryption are the same work and one row without a
    // direction is enough. The context moves along the keystream with every call and is not keyed
    // again.
    add("rc4", impl, [] {
        auto ctx = std::make_shared<arcfour_ctx>();
        arcfour_set_key(ctx.get(), 16, kKey);
        return Operation([ctx](uint8_t *d, size_t n) { arcfour_crypt(ctx.get(), n, d, d); });
    });
}

}  // namespace bench

#endif  // KT_HAVE_NETTLE
