// The header-only C++ layer (ktbcrypt.hpp): object sizes, wiping and moves;
// hashes and HMAC against OpenSSL and kt_md_hmac; the whole-block CBC calls
// and the streaming PKCS#7 encryptor and decryptor against OpenSSL's EVP
// ciphers (where OpenSSL's default provider has the cipher) and against the
// C functions with the padding added by hand (every family); size_t lengths
// beyond 2 GiB.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/opensslconf.h>
#ifndef OPENSSL_NO_MD4
#include <openssl/md4.h>
#endif

#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <type_traits>

#include "ktbcrypt.hpp"
#include "hash_test_util.h"

namespace kb = ktbcrypt;

namespace {

// ---------------------------------------------------------------------------
// Types: the C sizes and alignments, move-only, explicit copies.

template <class T>
constexpr bool move_only = !std::is_copy_constructible_v<T> && !std::is_copy_assignable_v<T> &&
                           std::is_nothrow_move_constructible_v<T> && std::is_nothrow_move_assignable_v<T>;

static_assert(move_only<kb::Des> && move_only<kb::TripleDes> && move_only<kb::Aes> && move_only<kb::Aes128> &&
              move_only<kb::Twofish> && move_only<kb::Cast128> && move_only<kb::Rc2> && move_only<kb::Rc4>);
static_assert(move_only<kb::Md4> && move_only<kb::Md5> && move_only<kb::Sha1> &&
              move_only<kb::Hmac<kb::Sha1>>);
static_assert(move_only<kb::CbcEncryptor<kb::Aes>> && move_only<kb::CbcDecryptor<kb::Aes>>);
static_assert(sizeof(kb::Md4) == KT_MD4_STATE_SIZE && alignof(kb::Md4) == alignof(ktMD4Context));
static_assert(sizeof(kb::Md5) == KT_MD5_STATE_SIZE && alignof(kb::Md5) == alignof(ktMD5Context));
static_assert(sizeof(kb::Sha1) == KT_SHA1_STATE_SIZE && alignof(kb::Sha1) == alignof(ktSHA1Context));
template <class T>
constexpr bool exactly(std::size_t size) {
    return T::prockey_size == size && sizeof(T) == size;
}
static_assert(exactly<kb::Des>(KT_DES_PROCKEY_SIZE) && exactly<kb::TripleDes>(KT_3DES_PROCKEY_SIZE) &&
              exactly<kb::Aes>(KT_RIJNDAEL_KEY_SIZE) && exactly<kb::Aes128>(KT_RIJNDAEL128_KEY_SIZE) &&
              exactly<kb::Twofish>(KT_TWOFISH_PROCKEY_SIZE) && exactly<kb::Cast128>(KT_CAST_PROCKEY_SIZE) &&
              exactly<kb::Rc2>(KT_RC2_PROCKEY_SIZE) && exactly<kb::Rc4>(KT_RC4_PROCKEY_SIZE));
static_assert(alignof(kb::Aes) == 4 && alignof(kb::Twofish) == 4 && alignof(kb::Rc4) == 1);
static_assert(kb::Des::prockey_size == KT_DES_PROCKEY_SIZE &&
              kb::TripleDes::prockey_size == KT_3DES_PROCKEY_SIZE &&
              kb::Aes::prockey_size == KT_RIJNDAEL_KEY_SIZE &&
              kb::Aes128::prockey_size == KT_RIJNDAEL128_KEY_SIZE &&
              kb::Twofish::prockey_size == KT_TWOFISH_PROCKEY_SIZE &&
              kb::Cast128::prockey_size == KT_CAST_PROCKEY_SIZE &&
              kb::Rc2::prockey_size == KT_RC2_PROCKEY_SIZE && kb::Rc4::prockey_size == KT_RC4_PROCKEY_SIZE);

bool all_zero(const void *p, size_t n) {
    const volatile uint8_t *b = static_cast<const volatile uint8_t *>(p);
    for (size_t i = 0; i < n; ++i)
        if (b[i] != 0) return false;
    return true;
}

// Destroys a T built in |storage| and reports whether its first |n| bytes,
// its state (the padding after it is not the object's to clear), are zero.
template <class T, class... Args>
bool wiped_after_destruction(size_t n, Args &&...args) {
    alignas(T) unsigned char storage[sizeof(T)];
    T *t = new (storage) T(std::forward<Args>(args)...);
    const bool had_state = !all_zero(storage, n);
    t->~T();
    return had_state && all_zero(storage, n);
}

std::mt19937 &rng() {
    static std::mt19937 r(2104);
    return r;
}

}  // namespace

TEST(CppLayer, ObjectsWipeThemselves) {
    const Bytes key = random_bytes(rng(), 32);
    EXPECT_TRUE(wiped_after_destruction<kb::Aes>(kb::Aes::prockey_size, key.data(), size_t(32)));
    EXPECT_TRUE(wiped_after_destruction<kb::TripleDes>(kb::TripleDes::prockey_size, key.data()));
    EXPECT_TRUE(wiped_after_destruction<kb::Twofish>(kb::Twofish::prockey_size, key.data(), size_t(16)));
    EXPECT_TRUE(wiped_after_destruction<kb::Rc4>(kb::Rc4::prockey_size, key.data(), size_t(7)));
    EXPECT_TRUE(wiped_after_destruction<kb::Sha1>(sizeof(kb::Sha1)));
    EXPECT_TRUE(wiped_after_destruction<kb::Md4>(sizeof(kb::Md4)));

    // A moved-from prockey is wiped; the moved-to one encrypts as the
    // original did; clone() is a full copy.
    kb::Aes a(key.data(), 32);
    kb::Aes cloned = a.clone();
    kb::Aes b(std::move(a));
    EXPECT_TRUE(all_zero(a.data(), kb::Aes::prockey_size));  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(hex(static_cast<const uint8_t *>(b.data()), kb::Aes::prockey_size),
              hex(static_cast<const uint8_t *>(cloned.data()), kb::Aes::prockey_size));
}

TEST(CppLayer, RefusedKeyLengthsThrow) {
    const uint8_t key[256] = {1};
    EXPECT_THROW(kb::Aes(key, 20), std::invalid_argument);
    EXPECT_THROW(kb::Twofish(key, 8), std::invalid_argument);
    EXPECT_THROW(kb::Cast128(key, 0), std::invalid_argument);
    EXPECT_THROW(kb::Cast128(key, 17), std::invalid_argument);
    EXPECT_THROW(kb::Rc2(key, 129), std::invalid_argument);
    EXPECT_THROW(kb::Rc2(key, 16, 1025), std::invalid_argument);
    EXPECT_THROW(kb::Rc4(key, 0), std::invalid_argument);
    EXPECT_THROW(kb::Rc4(key, 256), std::invalid_argument);  // the C call's 8-bit length would make it 0
    EXPECT_NO_THROW(kb::Rc4(key, 255));
    EXPECT_NO_THROW(kb::Cast128(key, 16));
}

// ---------------------------------------------------------------------------
// Hashes and HMAC.

namespace {

// The message in random pieces through update(), then final().
template <class H>
Bytes hash_in_pieces(H &h, const Bytes &msg) {
    size_t at = 0;
    while (at < msg.size()) {
        const size_t n = std::min(msg.size() - at, size_t(rng()() % 150));
        h.update(msg.data() + at, n);
        at += n;
    }
    const auto d = h.final();
    return Bytes(d.begin(), d.end());
}

template <class H>
void check_hash(Bytes (*peer)(const Bytes &)) {
    H h;
    for (size_t len : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 300u, 1000u}) {
        SCOPED_TRACE(len);
        const Bytes msg = random_bytes(rng(), len);
        const std::string expected = hex(peer(msg));
        EXPECT_EQ(hex(hash_in_pieces(h, msg)), expected);  // final() restarted h
        const auto once = H::hash(msg.data(), msg.size());
        EXPECT_EQ(hex(once.data(), once.size()), expected);
    }
    // copy() forks the running state; the original goes on.
    H a;
    a.update("abc", 3);
    H b = a.copy();
    b.update("def");
    const Bytes abc = text("abc"), abcdef = text("abcdef");
    EXPECT_EQ(hex(hash_in_pieces(a, Bytes())), hex(peer(abc)));
    EXPECT_EQ(hex(hash_in_pieces(b, Bytes())), hex(peer(abcdef)));
}

Bytes peer_md5(const Bytes &m) { return openssl_digest(EVP_md5(), m); }
Bytes peer_sha1(const Bytes &m) { return openssl_digest(EVP_sha1(), m); }
Bytes kt_md4(const Bytes &m) {  // the C one-shot, where OpenSSL has no MD4
    Bytes out(16);
    ktMD4(m.data(), uint32_t(m.size()), out.data());
    return out;
}
#ifndef OPENSSL_NO_MD4
Bytes peer_md4(const Bytes &m) {
    Bytes out(16);
    MD4(m.data(), m.size(), out.data());
    return out;
}
#else
Bytes (*const peer_md4)(const Bytes &) = kt_md4;
#endif

Bytes kt_hmac(jx_md_type type, const Bytes &key, const Bytes &msg) {
    static const uint8_t kEmpty = 0;  // kt_md_hmac refuses a null pointer, also for 0 bytes
    Bytes out(20);
    const int32_t n = kt_md_hmac(msg.empty() ? &kEmpty : msg.data(), uint32_t(msg.size()), key.data(),
                                 uint32_t(key.size()), out.data(), uint32_t(out.size()), type);
    out.resize(n > 0 ? size_t(n) : 0);
    return out;
}

template <class H>
Bytes layer_hmac(const Bytes &key, const Bytes &msg) {
    kb::Hmac<H> mac(key.data(), key.size());
    size_t at = 0;
    while (at < msg.size()) {
        const size_t n = std::min(msg.size() - at, size_t(rng()() % 100));
        mac.update(msg.data() + at, n);
        at += n;
    }
    const auto d = mac.final();
    return Bytes(d.begin(), d.end());
}

}  // namespace

TEST(CppLayer, HashesAgreeWithOpenSSL) {
    check_hash<kb::Md4>(peer_md4);
    check_hash<kb::Md5>(peer_md5);
    check_hash<kb::Sha1>(peer_sha1);
}

// Every key length from 0 to 130: below, at and above the block. OpenSSL's
// HMAC for MD5 and SHA-1; kt_md_hmac wherever it accepts the key (1 to 64
// bytes), and for longer keys kt_md_hmac under the key's digest, which is
// what RFC 2104 makes of a long key.
TEST(CppLayer, HmacAgreesWithOpenSSLAndKtMdHmac) {
    struct Case {
        jx_md_type type;
        Bytes (*layer)(const Bytes &, const Bytes &);
        Bytes (*digest)(const Bytes &);
        const EVP_MD *(*peer)();
    };
    const Case cases[] = {
        {JX_MD_MD4, layer_hmac<kb::Md4>, kt_md4, nullptr},
        {JX_MD_MD5, layer_hmac<kb::Md5>, peer_md5, EVP_md5},
        {JX_MD_SHA1, layer_hmac<kb::Sha1>, peer_sha1, EVP_sha1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(ktmd_get_name(c.type));
        for (size_t key_len = 0; key_len <= 130; ++key_len) {
            SCOPED_TRACE(key_len);
            const Bytes key = random_bytes(rng(), key_len), msg = random_bytes(rng(), rng()() % 300);
            const std::string ours = hex(c.layer(key, msg));
            if (c.peer != nullptr) {
                Bytes out(EVP_MAX_MD_SIZE);
                unsigned int n = 0;
                static const uint8_t kNoKey = 0;
                HMAC(c.peer(), key.empty() ? &kNoKey : key.data(), int(key.size()), msg.data(), msg.size(),
                     out.data(), &n);
                out.resize(n);
                EXPECT_EQ(ours, hex(out));
            }
            if (key_len >= 1 && key_len <= 64) {
                EXPECT_EQ(ours, hex(kt_hmac(c.type, key, msg)));
            } else if (key_len > 64) {
                EXPECT_EQ(ours, hex(kt_hmac(c.type, c.digest(key), msg)));
            }
        }
    }
}

TEST(CppLayer, HmacRestartsUnderTheSameKeyAndCopies) {
    const Bytes key = text("key");
    kb::Hmac<kb::Sha1> mac(key.data(), key.size());
    mac.update("The quick brown fox ");
    kb::Hmac<kb::Sha1> fork = mac.copy();
    mac.update("jumps over the lazy dog");
    const auto first = mac.final();
    // The widely published HMAC-SHA-1 of this key and message.
    EXPECT_EQ(hex(first.data(), first.size()), "de7c9b85b8b78aa6bc8a7a36f70a90701c9db4d9");
    mac.update("The quick brown fox jumps over the lazy dog");
    const auto again = mac.final();
    EXPECT_EQ(hex(again.data(), again.size()), hex(first.data(), first.size()));
    fork.update("jumps over the lazy dog");
    const auto forked = fork.final();
    EXPECT_EQ(hex(forked.data(), forked.size()), hex(first.data(), first.size()));
}

// ---------------------------------------------------------------------------
// CBC.

namespace {

// One family as the tests drive it: its layer type made from a key, the
// key length, the C CBC encryption in its own argument order, and OpenSSL's
// cipher where the default provider has one.
template <class Cipher>
struct Family {
    const char *name;
    size_t key_len;
    Cipher (*make)(const Bytes &key);
    void (*c_encrypt)(const Cipher &, uint8_t *data, int32_t len, uint8_t *iv);
    const EVP_CIPHER *(*peer)();
};

Bytes pkcs7(const Bytes &msg, size_t block) {
    Bytes padded = msg;
    const size_t pad = block - msg.size() % block;
    padded.insert(padded.end(), pad, uint8_t(pad));
    return padded;
}

Bytes evp_crypt(const EVP_CIPHER *cipher, bool encrypt, const Bytes &key, const Bytes &iv, const Bytes &in,
                bool *ok) {
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    Bytes out(in.size() + 32);
    int n = 0, m = 0;
    *ok = EVP_CipherInit_ex(ctx, cipher, nullptr, key.data(), iv.data(), encrypt ? 1 : 0) == 1 &&
          EVP_CipherUpdate(ctx, out.data(), &n, in.data(), int(in.size())) == 1 &&
          EVP_CipherFinal_ex(ctx, out.data() + n, &m) == 1;
    EVP_CIPHER_CTX_free(ctx);
    out.resize(*ok ? size_t(n + m) : 0);
    return out;
}

// Streams |in| through |s| (an encryptor or decryptor) in random pieces,
// into an output buffer that has exactly the room the contract asks for at
// each call.
template <class Stream>
Bytes stream_pieces(Stream &s, const Bytes &in, size_t block, bool *ok) {
    Bytes out;
    size_t at = 0;
    while (at < in.size()) {
        const size_t n = std::min(in.size() - at, size_t(rng()() % (3 * block + 2)));
        auto room = std::make_unique<uint8_t[]>(n + block - 1 + 1);  // +1: never zero-sized
        const size_t w = s.update(in.data() + at, n, room.get());
        EXPECT_LE(w, n + block - 1);
        out.insert(out.end(), room.get(), room.get() + w);
        at += n;
    }
    uint8_t last[32];
    const auto tail = s.final(last);
    if constexpr (std::is_same_v<decltype(tail), const std::size_t>) {
        *ok = true;
        out.insert(out.end(), last, last + tail);
    } else {
        *ok = tail.has_value();
        if (tail) out.insert(out.end(), last, last + *tail);
    }
    return out;
}

template <class Cipher>
void check_family(const Family<Cipher> &f) {
    SCOPED_TRACE(f.name);
    constexpr size_t B = Cipher::block_size;
    for (size_t len : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 32u, 33u, 100u, 257u}) {
        SCOPED_TRACE(len);
        const Bytes key = random_bytes(rng(), f.key_len), iv = random_bytes(rng(), B),
                    msg = random_bytes(rng(), len);
        const Cipher cipher = f.make(key);

        // The reference: PKCS#7 by hand and one C call over the whole buffer.
        Bytes expected = pkcs7(msg, B), c_iv = iv;
        f.c_encrypt(cipher, expected.data(), int32_t(expected.size()), c_iv.data());
        if (f.peer != nullptr) {
            bool ok = false;
            EXPECT_EQ(hex(evp_crypt(f.peer(), true, key, iv, msg, &ok)), hex(expected));
            EXPECT_TRUE(ok);
        }

        kb::CbcEncryptor<Cipher> enc(cipher, iv.data());
        bool ok = false;
        const Bytes ct = stream_pieces(enc, msg, B, &ok);
        EXPECT_EQ(hex(ct), hex(expected));
        EXPECT_EQ(hex(kb::CbcEncryptor<Cipher>(cipher, iv.data()).encrypt(msg.data(), msg.size())),
                  hex(expected));

        kb::CbcDecryptor<Cipher> dec(cipher, iv.data());
        EXPECT_EQ(hex(stream_pieces(dec, ct, B, &ok)), hex(msg));
        EXPECT_TRUE(ok);
        const auto whole = kb::CbcDecryptor<Cipher>(cipher, iv.data()).decrypt(ct.data(), ct.size());
        ASSERT_TRUE(whole.has_value());
        EXPECT_EQ(hex(*whole), hex(msg));

        // Truncated or empty ciphertext and a wrong pad are refused, as
        // OpenSSL refuses them. Flipping bit 0 of the last plaintext byte
        // (through the block before it, or the IV) turns any valid pad
        // length p into one that the bytes before it contradict.
        const Bytes truncated(ct.begin(), ct.end() - 1);
        EXPECT_FALSE(kb::CbcDecryptor<Cipher>(cipher, iv.data()).decrypt(truncated.data(), truncated.size()));
        EXPECT_FALSE(kb::CbcDecryptor<Cipher>(cipher, iv.data()).decrypt(ct.data(), 0));
        Bytes damaged = ct, damaged_iv = iv;
        if (ct.size() > B) damaged[ct.size() - 1 - B] ^= 0x01;
        else damaged_iv[B - 1] ^= 0x01;
        EXPECT_FALSE(
            kb::CbcDecryptor<Cipher>(cipher, damaged_iv.data()).decrypt(damaged.data(), damaged.size()));
        if (f.peer != nullptr) {
            bool peer_ok = true;
            evp_crypt(f.peer(), false, key, damaged_iv, damaged, &peer_ok);
            EXPECT_FALSE(peer_ok);
        }
    }
}

#define KT_C_CBC(call) [](const auto &c, uint8_t *d, int32_t n, uint8_t *iv) { call; }

}  // namespace

TEST(CppLayer, StreamingCbcEqualsOpenSSLAndTheCFunctions) {
    for (size_t key_len : {16u, 24u, 32u}) {
        const EVP_CIPHER *(*peer)() = key_len == 16   ? EVP_aes_128_cbc
                                      : key_len == 24 ? EVP_aes_192_cbc
                                                      : EVP_aes_256_cbc;
        check_family(Family<kb::Aes>{"AES", key_len,
                                     [](const Bytes &k) { return kb::Aes(k.data(), k.size()); },
                                     KT_C_CBC(rijndael_cbc_encrypt(d, n, iv, c.data())), peer});
        check_family(Family<kb::Twofish>{"Twofish", key_len,
                                         [](const Bytes &k) { return kb::Twofish(k.data(), k.size()); },
                                         KT_C_CBC(kttwofish_cbc_encrypt(d, n, c.data(), iv)), nullptr});
    }
    check_family(Family<kb::Aes128>{"AES-128 engine", 16, [](const Bytes &k) { return kb::Aes128(k.data()); },
                                    KT_C_CBC(rijndael128_cbc_encrypt(d, n, iv, c.data())), EVP_aes_128_cbc});
    check_family(Family<kb::TripleDes>{"3DES", 24, [](const Bytes &k) { return kb::TripleDes(k.data()); },
                                       KT_C_CBC(kt3des_cbc_encrypt(d, n, c.data(), iv)), EVP_des_ede3_cbc});
    // OpenSSL 3 keeps these in its legacy provider: the C functions are the reference.
    check_family(Family<kb::Des>{"DES", 8, [](const Bytes &k) { return kb::Des(k.data()); },
                                 KT_C_CBC(ktdes_cbc_encrypt(d, n, c.data(), iv)), nullptr});
    check_family(Family<kb::Cast128>{"CAST-128", 16,
                                     [](const Bytes &k) { return kb::Cast128(k.data(), k.size()); },
                                     KT_C_CBC(ktcast_cbc_encrypt(d, n, c.data(), iv)), nullptr});
    check_family(Family<kb::Rc2>{"RC2", 16, [](const Bytes &k) { return kb::Rc2(k.data(), k.size()); },
                                 KT_C_CBC(ktrc2_cbc_encrypt(d, n, c.data(), iv)), nullptr});
}

// The whole-block calls never touch trailing bytes, for triple DES (whose C
// call zero-fills a partial block and writes it whole) as for AES. The
// buffers are exactly 13 and 21 bytes on the heap, so ASan sees any write
// past them.
TEST(CppLayer, WholeBlockCallsLeaveTrailingBytes) {
    const Bytes key = random_bytes(rng(), 24), msg = random_bytes(rng(), 21);
    const kb::TripleDes des(key.data());
    auto buf = std::make_unique<uint8_t[]>(13);
    std::memcpy(buf.get(), msg.data(), 13);
    Bytes iv(8, 0), c_iv(8, 0), expected(msg.begin(), msg.begin() + 8);
    EXPECT_EQ(des.cbc_encrypt(buf.get(), 13, iv.data()), 8u);
    kt3des_cbc_encrypt(expected.data(), 8, des.data(), c_iv.data());
    EXPECT_EQ(hex(buf.get(), 8), hex(expected));
    EXPECT_EQ(hex(buf.get() + 8, 5), hex(msg.data() + 8, 5));
    EXPECT_EQ(hex(iv), hex(c_iv));

    const kb::Aes aes(key.data(), 16);
    auto buf2 = std::make_unique<uint8_t[]>(21);
    std::memcpy(buf2.get(), msg.data(), 21);
    Bytes iv2(16, 0);
    EXPECT_EQ(aes.cbc_encrypt(buf2.get(), 21, iv2.data()), 16u);
    EXPECT_EQ(hex(buf2.get() + 16, 5), hex(msg.data() + 16, 5));
    EXPECT_EQ(hex(iv2), hex(buf2.get(), 16));
}

TEST(CppLayer, Rc4ApplyAndSkipFollowTheCStream) {
    const Bytes key = random_bytes(rng(), 16), msg = random_bytes(rng(), 1000);
    kb::Rc4 layer(key.data(), key.size());
    Bytes ks(KT_RC4_PROCKEY_SIZE);
    ktrc4_prepare_key(key.data(), 16, ks.data());
    Bytes expected = msg, got = msg;
    kt_rc4(expected.data(), 300, ks.data());
    ktrc4_fast_forward(77, ks.data());
    kt_rc4(expected.data() + 300, 700, ks.data());
    layer.apply(got.data(), 300);
    layer.skip(77);
    layer.apply(got.data() + 300, 700);
    EXPECT_EQ(hex(got), hex(expected));
}

// size_t lengths beyond what a signed 32-bit length holds: a 3 GiB buffer
// encrypted and decrypted whole, compared with OpenSSL piece by piece. Only
// where size_t is 64 bits and the memory can be had (not under TSan).
TEST(CppLayer, ThreeGiBBufferEncryptedWhole) {
#if SIZE_MAX <= UINT32_MAX
    GTEST_SKIP() << "32-bit size_t";
#elif defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer: its shadow memory for 3 GiB is more than a test should take";
#else
    const size_t len = size_t(3) << 30, piece = size_t(64) << 20;
    std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[len]);
    if (!buf) GTEST_SKIP() << "3 GiB not available";
    auto pattern = [](size_t at, uint8_t *p, size_t n) {
        for (size_t i = 0; i < n; ++i) p[i] = uint8_t((at + i) * 131 + ((at + i) >> 20));
    };
    pattern(0, buf.get(), len);

    const Bytes key = random_bytes(rng(), 32), iv = random_bytes(rng(), 16);
    const kb::Aes aes(key.data(), 32);
    Bytes layer_iv = iv;
    ASSERT_EQ(aes.cbc_encrypt(buf.get(), len, layer_iv.data()), len);

    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    ASSERT_EQ(EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key.data(), iv.data()), 1);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    Bytes plain(piece), peer(piece);
    size_t mismatched_pieces = 0;
    for (size_t at = 0; at < len; at += piece) {
        pattern(at, plain.data(), piece);
        int n = 0;
        EVP_EncryptUpdate(ctx, peer.data(), &n, plain.data(), int(piece));
        if (size_t(n) != piece || std::memcmp(peer.data(), buf.get() + at, piece) != 0) ++mismatched_pieces;
    }
    EVP_CIPHER_CTX_free(ctx);
    EXPECT_EQ(mismatched_pieces, 0u);
    EXPECT_EQ(hex(layer_iv), hex(buf.get() + len - 16, 16));

    Bytes dec_iv = iv;
    ASSERT_EQ(aes.cbc_decrypt(buf.get(), len, dec_iv.data()), len);
    mismatched_pieces = 0;
    for (size_t at = 0; at < len; at += piece) {
        pattern(at, plain.data(), piece);
        if (std::memcmp(plain.data(), buf.get() + at, piece) != 0) ++mismatched_pieces;
    }
    EXPECT_EQ(mismatched_pieces, 0u);
#endif
}
