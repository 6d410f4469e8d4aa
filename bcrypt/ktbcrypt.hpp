/*
 * ktbcrypt.hpp - a small C++17 layer over the C interface of ktbcrypt.h.
 *
 * Header-only: everything here is inline code over the library's exported C
 * functions, so it adds no export and works with any build of the library.
 *
 *  - A type per hash context and per prockey, of the C size and alignment,
 *    that wipes itself when it is destroyed. Types that hold secrets (keys,
 *    running hashes, stream state) are move-only; a moved-from object is
 *    wiped. Digests and HMACs have an explicit copy() for a running state.
 *  - Lengths are std::size_t. They are split into the library's 32-bit calls
 *    in whole blocks, so a buffer larger than 2 GiB is processed whole.
 *  - The block ciphers' cbc_encrypt/cbc_decrypt work in place on the whole
 *    blocks of a buffer and never touch the trailing bytes (for every family,
 *    triple DES included); the IV ends holding the last ciphertext block.
 *  - CbcEncryptor/CbcDecryptor stream CBC with PKCS#7 padding, the format
 *    that `openssl enc -K <hex> -iv <hex>` reads and writes.
 *  - Md4, Md5, Sha1 and Hmac<...> offer update/final; HMAC follows RFC 2104,
 *    keys longer than a block included (they are hashed first).
 *
 * Errors: a key length that a family refuses throws std::invalid_argument
 * from the key's constructor; nothing else here throws, apart from
 * std::bad_alloc from the std::vector helpers.
 *
 * Example:
 *     #include <ktbcrypt.hpp>
 *     auto digest = ktbcrypt::Sha1::hash("abc");        // std::array<uint8_t, 20>
 *     ktbcrypt::Hmac<ktbcrypt::Sha1> mac(key, key_len);
 *     mac.update(part1).update(part2);
 *     auto tag = mac.final();
 */
#ifndef KTBCRYPT_HPP
#define KTBCRYPT_HPP

#if !defined(__cplusplus) || (__cplusplus < 201703L && !(defined(_MSVC_LANG) && _MSVC_LANG >= 201703L))
#error "ktbcrypt.hpp needs C++17 or later"
#endif

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "ktbcrypt.h"

namespace ktbcrypt {

/* Clears |n| bytes at |p| through volatile stores, which the optimiser
 * keeps. */
inline void wipe(void *p, std::size_t n) noexcept {
    volatile unsigned char *v = static_cast<volatile unsigned char *>(p);
    while (n-- > 0) *v++ = 0;
}

namespace detail {

/* The largest multiple of |unit| that a signed 32-bit length holds. */
constexpr std::size_t max_int32_piece(std::size_t unit) { return std::size_t(INT32_MAX) / unit * unit; }
/* Hash updates take unsigned 32-bit lengths: 2^31 is a whole number of
 * blocks and fits every size_t. */
constexpr std::size_t kMaxHashPiece = std::size_t(1) << 31;

/* Calls fn(offset, n) over [0, len) in pieces of at most |max_piece| bytes. */
template <class Fn>
void in_pieces(std::size_t len, std::size_t max_piece, Fn fn) {
    for (std::size_t at = 0; at < len;) {
        const std::size_t n = std::min(len - at, max_piece);
        fn(at, n);
        at += n;
    }
}

/* N bytes of secret state at alignment A: zero at construction, wiped at
 * destruction and when moved from; copied only by clone(). */
template <std::size_t N, std::size_t A>
class Secret {
  public:
    Secret() noexcept = default;
    ~Secret() { wipe(bytes_, N); }
    Secret(const Secret &) = delete;
    Secret &operator=(const Secret &) = delete;
    Secret(Secret &&other) noexcept {
        std::memcpy(bytes_, other.bytes_, N);
        wipe(other.bytes_, N);
    }
    Secret &operator=(Secret &&other) noexcept {
        if (this != &other) {
            std::memcpy(bytes_, other.bytes_, N);
            wipe(other.bytes_, N);
        }
        return *this;
    }
    Secret clone() const noexcept {
        Secret copy;
        std::memcpy(copy.bytes_, bytes_, N);
        return copy;
    }
    unsigned char *data() noexcept { return bytes_; }
    const unsigned char *data() const noexcept { return bytes_; }
    static constexpr std::size_t size() noexcept { return N; }

  private:
    alignas(A) unsigned char bytes_[N] = {};
};

/* The CBC calls of one family over whole blocks of a size_t length, in
 * pieces that a signed 32-bit length holds. Returns the bytes processed
 * (len rounded down to whole blocks). */
template <std::size_t B, class Call>
std::size_t cbc_whole_blocks(void *data, std::size_t len, Call call) {
    const std::size_t whole = len / B * B;
    unsigned char *p = static_cast<unsigned char *>(data);
    in_pieces(whole, max_int32_piece(B), [&](std::size_t at, std::size_t n) { call(p + at, int32_t(n)); });
    return whole;
}

}  // namespace detail

/* ------------------------------------------------------------------------ */
/* Prockeys. Each type is exactly the C prockey (prockey_size bytes, 4-byte
 * aligned as its host-order words are; RC4's bytes need none) and has data()
 * for the C functions. The block ciphers have block_size, and cbc_encrypt and
 * cbc_decrypt over the whole blocks of |len| bytes in place with |iv|
 * (block_size bytes, updated); they return the bytes processed. */

#define KTBCRYPT_HPP_KEY_MEMBERS(Type, Size, Align)                                \
  public:                                                                          \
    Type(Type &&) noexcept = default;                                              \
    Type &operator=(Type &&) noexcept = default;                                   \
    Type(const Type &) = delete;                                                   \
    Type &operator=(const Type &) = delete;                                        \
    /* An explicit copy of the prockey. */                                         \
    Type clone() const noexcept { return Type(ks_.clone()); }                      \
    void *data() noexcept { return ks_.data(); }                                   \
    const void *data() const noexcept { return ks_.data(); }                       \
    static constexpr std::size_t prockey_size = Size;                              \
                                                                                   \
  private:                                                                         \
    explicit Type(detail::Secret<Size, Align> ks) noexcept : ks_(std::move(ks)) {} \
    detail::Secret<Size, Align> ks_;                                               \
                                                                                   \
  public:

/* DES (8-byte key, parity ignored, no weak-key check). */
class Des {
    KTBCRYPT_HPP_KEY_MEMBERS(Des, KT_DES_PROCKEY_SIZE, 4)
    static constexpr std::size_t block_size = 8, key_size = 8;
    explicit Des(const void *key) noexcept { ktdes_prockey(key, ks_.data()); }
    std::size_t cbc_encrypt(void *data, std::size_t len, void *iv) const noexcept {
        return detail::cbc_whole_blocks<8>(
            data, len, [&](void *p, int32_t n) { ktdes_cbc_encrypt(p, n, ks_.data(), iv); });
    }
    std::size_t cbc_decrypt(void *data, std::size_t len, void *iv) const noexcept {
        return detail::cbc_whole_blocks<8>(
            data, len, [&](void *p, int32_t n) { ktdes_cbc_decrypt(p, n, ks_.data(), iv); });
    }
};

/* Three-key triple DES, EDE (24-byte key K1 K2 K3). */
class TripleDes {
    KTBCRYPT_HPP_KEY_MEMBERS(TripleDes, KT_3DES_PROCKEY_SIZE, 4)
    static constexpr std::size_t block_size = 8, key_size = 24;
    explicit TripleDes(const void *key) noexcept { kt3des_prockey(key, ks_.data()); }
    std::size_t cbc_encrypt(void *data, std::size_t len, void *iv) const noexcept {
        return detail::cbc_whole_blocks<8>(
            data, len, [&](void *p, int32_t n) { kt3des_cbc_encrypt(p, n, ks_.data(), iv); });
    }
    std::size_t cbc_decrypt(void *data, std::size_t len, void *iv) const noexcept {
        return detail::cbc_whole_blocks<8>(
            data, len, [&](void *p, int32_t n) { kt3des_cbc_decrypt(p, n, ks_.data(), iv); });
    }
};

/* AES through the general interface: 16-, 24- or 32-byte keys. */
class Aes {
    KTBCRYPT_HPP_KEY_MEMBERS(Aes, KT_RIJNDAEL_KEY_SIZE, 4)
    static constexpr std::size_t block_size = 16;
    /* Throws std::invalid_argument unless |key_len| is 16, 24 or 32. */
    Aes(const void *key, std::size_t key_len) {
        if (key_len != 16 && key_len != 24 && key_len != 32) throw std::invalid_argument("AES key length");
        rijndael_set_key(key, uint32_t(key_len * 8), ks_.data());
    }
    std::size_t cbc_encrypt(void *data, std::size_t len, void *iv) const noexcept {
        return detail::cbc_whole_blocks<16>(
            data, len, [&](void *p, int32_t n) { rijndael_cbc_encrypt(p, n, iv, ks_.data()); });
    }
    std::size_t cbc_decrypt(void *data, std::size_t len, void *iv) const noexcept {
        return detail::cbc_whole_blocks<16>(
            data, len, [&](void *p, int32_t n) { rijndael_cbc_decrypt(p, n, iv, ks_.data()); });
    }
};

/* The separate AES-128 engine (16-byte key). */
class Aes128 {
    KTBCRYPT_HPP_KEY_MEMBERS(Aes128, KT_RIJNDAEL128_KEY_SIZE, 4)
    static constexpr std::size_t block_size = 16, key_size = 16;
    explicit Aes128(const void *key) noexcept { rijndael128_set_key(key, 128, ks_.data()); }
    std::size_t cbc_encrypt(void *data, std::size_t len, void *iv) const noexcept {
        return detail::cbc_whole_blocks<16>(
            data, len, [&](void *p, int32_t n) { rijndael128_cbc_encrypt(p, n, iv, ks_.data()); });
    }
    std::size_t cbc_decrypt(void *data, std::size_t len, void *iv) const noexcept {
        return detail::cbc_whole_blocks<16>(
            data, len, [&](void *p, int32_t n) { rijndael128_cbc_decrypt(p, n, iv, ks_.data()); });
    }
};

/* Twofish: 16-, 24- or 32-byte keys. */
class Twofish {
    KTBCRYPT_HPP_KEY_MEMBERS(Twofish, KT_TWOFISH_PROCKEY_SIZE, 4)
    static constexpr std::size_t block_size = 16;
    /* Throws std::invalid_argument unless |key_len| is 16, 24 or 32. */
    Twofish(const void *key, std::size_t key_len) {
        if (key_len != 16 && key_len != 24 && key_len != 32)
            throw std::invalid_argument("Twofish key length");
        kttwofish_prockey(key, ks_.data(), uint32_t(key_len * 8));
    }
    std::size_t cbc_encrypt(void *data, std::size_t len, void *iv) const noexcept {
        return detail::cbc_whole_blocks<16>(
            data, len, [&](void *p, int32_t n) { kttwofish_cbc_encrypt(p, n, ks_.data(), iv); });
    }
    std::size_t cbc_decrypt(void *data, std::size_t len, void *iv) const noexcept {
        return detail::cbc_whole_blocks<16>(
            data, len, [&](void *p, int32_t n) { kttwofish_cbc_decrypt(p, n, ks_.data(), iv); });
    }
};

/* CAST-128 (RFC 2144): 1- to 16-byte keys (5 to 16 are the RFC's). */
class Cast128 {
    KTBCRYPT_HPP_KEY_MEMBERS(Cast128, KT_CAST_PROCKEY_SIZE, 4)
    static constexpr std::size_t block_size = 8;
    /* Throws std::invalid_argument unless |key_len| is 1 to 16. */
    Cast128(const void *key, std::size_t key_len) {
        if (key_len < 1 || key_len > 16) throw std::invalid_argument("CAST-128 key length");
        ktcast_prockey(ks_.data(), key, int32_t(key_len));
    }
    std::size_t cbc_encrypt(void *data, std::size_t len, void *iv) const noexcept {
        return detail::cbc_whole_blocks<8>(
            data, len, [&](void *p, int32_t n) { ktcast_cbc_encrypt(p, n, ks_.data(), iv); });
    }
    std::size_t cbc_decrypt(void *data, std::size_t len, void *iv) const noexcept {
        return detail::cbc_whole_blocks<8>(
            data, len, [&](void *p, int32_t n) { ktcast_cbc_decrypt(p, n, ks_.data(), iv); });
    }
};

/* RC2 (RFC 2268): 1- to 128-byte keys, 1 to 1024 effective bits; the
 * default effective bits are the key's bits, as OpenSSL's rc2-cbc uses. */
class Rc2 {
    KTBCRYPT_HPP_KEY_MEMBERS(Rc2, KT_RC2_PROCKEY_SIZE, 4)
    static constexpr std::size_t block_size = 8;
    /* Throws std::invalid_argument for a length or bit count the library
     * refuses. */
    Rc2(const void *key, std::size_t key_len, uint32_t effective_bits = 0) {
        if (key_len < 1 || key_len > 128 || effective_bits > 1024)
            throw std::invalid_argument("RC2 key length");
        if (effective_bits == 0) effective_bits = uint32_t(key_len * 8);
        ktrc2_keyschedule(ks_.data(), key, uint32_t(key_len), effective_bits);
    }
    std::size_t cbc_encrypt(void *data, std::size_t len, void *iv) const noexcept {
        return detail::cbc_whole_blocks<8>(
            data, len, [&](void *p, int32_t n) { ktrc2_cbc_encrypt(p, n, ks_.data(), iv); });
    }
    std::size_t cbc_decrypt(void *data, std::size_t len, void *iv) const noexcept {
        return detail::cbc_whole_blocks<8>(
            data, len, [&](void *p, int32_t n) { ktrc2_cbc_decrypt(p, n, ks_.data(), iv); });
    }
};

/* RC4: 1- to 255-byte keys. The prockey is the running stream state, so
 * apply() and skip() are not const. */
class Rc4 {
    KTBCRYPT_HPP_KEY_MEMBERS(Rc4, KT_RC4_PROCKEY_SIZE, 1)
    /* Throws std::invalid_argument unless |key_len| is 1 to 255. */
    Rc4(const void *key, std::size_t key_len) {
        if (key_len < 1 || key_len > 255) throw std::invalid_argument("RC4 key length");
        ktrc4_prepare_key(key, uint8_t(key_len), ks_.data());
    }
    /* XORs the next |len| keystream bytes into |data|. */
    void apply(void *data, std::size_t len) noexcept {
        unsigned char *p = static_cast<unsigned char *>(data);
        detail::in_pieces(len, detail::max_int32_piece(1),
                          [&](std::size_t at, std::size_t n) { kt_rc4(p + at, int32_t(n), ks_.data()); });
    }
    /* Discards the next |count| keystream bytes. */
    void skip(std::size_t count) noexcept {
        detail::in_pieces(count, detail::max_int32_piece(1),
                          [&](std::size_t, std::size_t n) { ktrc4_fast_forward(int32_t(n), ks_.data()); });
    }
};

#undef KTBCRYPT_HPP_KEY_MEMBERS

/* ------------------------------------------------------------------------ */
/* Streaming CBC with PKCS#7 padding (RFC 5652 §6.3): every message gains 1
 * to block_size bytes of padding, as `openssl enc` writes it. The cipher
 * object is referenced and must outlive the stream; |iv| is copied. Output
 * buffers must not overlap the input. */

namespace detail {
/* What both directions of a stream hold: the cipher, the chaining block and
 * up to one block of input kept between calls, wiped when the stream ends
 * or is moved from. */
template <class Cipher>
class CbcStream {
  public:
    static constexpr std::size_t block_size = Cipher::block_size;

    CbcStream(const Cipher &cipher, const void *iv) noexcept : cipher_(&cipher) {
        std::memcpy(iv_, iv, block_size);
    }
    ~CbcStream() { clear(); }
    CbcStream(const CbcStream &) = delete;
    CbcStream &operator=(const CbcStream &) = delete;
    CbcStream(CbcStream &&other) noexcept { take(other); }
    CbcStream &operator=(CbcStream &&other) noexcept {
        if (this != &other) take(other);
        return *this;
    }

  protected:
    /* Tops the kept block up from |p| (at most |len| bytes); returns how
     * many bytes it took. */
    std::size_t fill(const unsigned char *p, std::size_t len) noexcept {
        const std::size_t n = std::min(len, block_size - kept_);
        std::memcpy(block_ + kept_, p, n);
        kept_ += n;
        return n;
    }
    void keep(const unsigned char *p, std::size_t len) noexcept {
        std::memcpy(block_, p, len);
        kept_ = len;
    }
    void clear() noexcept {
        wipe(iv_, block_size);
        wipe(block_, block_size);
        kept_ = 0;
    }

    const Cipher *cipher_ = nullptr;
    unsigned char iv_[block_size] = {};
    unsigned char block_[block_size] = {};
    std::size_t kept_ = 0;

  private:
    void take(CbcStream &other) noexcept {
        cipher_ = other.cipher_;
        std::memcpy(iv_, other.iv_, block_size);
        std::memcpy(block_, other.block_, block_size);
        kept_ = other.kept_;
        other.clear();
    }
};
}  // namespace detail

template <class Cipher>
class CbcEncryptor : private detail::CbcStream<Cipher> {
    using Base = detail::CbcStream<Cipher>;

  public:
    using Base::Base;
    using Base::block_size;

    /* Encrypts |len| more bytes: writes the blocks they complete to |out|
     * (room for len + block_size - 1 bytes) and returns how many bytes it
     * wrote, a multiple of block_size; the rest waits for more. */
    std::size_t update(const void *in, std::size_t len, void *out) noexcept {
        const unsigned char *p = static_cast<const unsigned char *>(in);
        unsigned char *o = static_cast<unsigned char *>(out);
        std::size_t written = 0;
        if (len == 0) return 0;
        if (this->kept_ > 0) {
            const std::size_t used = this->fill(p, len);
            p += used;
            len -= used;
            if (this->kept_ < block_size) return 0;
            std::memcpy(o, this->block_, block_size);
            this->cipher_->cbc_encrypt(o, block_size, this->iv_);
            written = block_size;
        }
        const std::size_t whole = len / block_size * block_size;
        if (whole > 0) {
            std::memcpy(o + written, p, whole);
            this->cipher_->cbc_encrypt(o + written, whole, this->iv_);
            written += whole;
        }
        this->keep(p + whole, len - whole);
        return written;
    }

    /* Pads and encrypts the last block into |out| (block_size bytes) and
     * returns block_size. The stream is then finished. */
    std::size_t final(void *out) noexcept {
        const unsigned char pad = static_cast<unsigned char>(block_size - this->kept_);
        std::memset(this->block_ + this->kept_, pad, pad);
        std::memcpy(out, this->block_, block_size);
        this->cipher_->cbc_encrypt(out, block_size, this->iv_);
        this->clear();
        return block_size;
    }

    /* The whole message at once. */
    std::vector<unsigned char> encrypt(const void *in, std::size_t len) {
        std::vector<unsigned char> out(len + block_size);
        std::size_t n = update(in, len, out.data());
        n += final(out.data() + n);
        out.resize(n);
        return out;
    }
};

template <class Cipher>
class CbcDecryptor : private detail::CbcStream<Cipher> {
    using Base = detail::CbcStream<Cipher>;

  public:
    using Base::Base;
    using Base::block_size;

    /* Decrypts |len| more bytes of ciphertext: writes the plaintext of the
     * blocks it can to |out| (room for len + block_size - 1 bytes) and
     * returns how many bytes it wrote. The last block is held back until
     * final(), which removes the padding. */
    std::size_t update(const void *in, std::size_t len, void *out) noexcept {
        const unsigned char *p = static_cast<const unsigned char *>(in);
        unsigned char *o = static_cast<unsigned char *>(out);
        std::size_t written = 0;
        if (len == 0) return 0;
        if (this->kept_ > 0) {
            const std::size_t used = this->fill(p, len);
            p += used;
            len -= used;
            if (len == 0) return 0;  // it may be the last block
            std::memcpy(o, this->block_, block_size);
            this->cipher_->cbc_decrypt(o, block_size, this->iv_);
            written = block_size;
        }
        // Everything but the last 1 to block_size bytes.
        const std::size_t whole = (len - 1) / block_size * block_size;
        if (whole > 0) {
            std::memcpy(o + written, p, whole);
            this->cipher_->cbc_decrypt(o + written, whole, this->iv_);
            written += whole;
        }
        this->keep(p + whole, len - whole);
        return written;
    }

    /* Decrypts the last block, checks and removes the padding and writes
     * the rest of the plaintext (0 to block_size - 1 bytes) to |out|.
     * Returns how many bytes it wrote, or nothing when the ciphertext was
     * not a whole, non-zero number of blocks or the padding is wrong (as
     * `openssl enc -d` reports "bad decrypt"). The stream is then finished. */
    std::optional<std::size_t> final(void *out) noexcept {
        std::optional<std::size_t> result;
        if (this->kept_ == block_size) {
            unsigned char *last = this->block_;
            this->cipher_->cbc_decrypt(last, block_size, this->iv_);
            const std::size_t pad = last[block_size - 1];
            bool good = pad >= 1 && pad <= block_size;
            for (std::size_t i = block_size - (good ? pad : 0); i < block_size; ++i)
                good = good && last[i] == pad;
            if (good) {
                std::memcpy(out, last, block_size - pad);
                result = block_size - pad;
            }
        }
        this->clear();
        return result;
    }

    /* The whole message at once; nothing when final() reports an error. */
    std::optional<std::vector<unsigned char>> decrypt(const void *in, std::size_t len) {
        std::vector<unsigned char> out(len + block_size);
        const std::size_t n = update(in, len, out.data());
        const std::optional<std::size_t> tail = final(out.data() + n);
        if (!tail) {
            wipe(out.data(), out.size());
            return std::nullopt;
        }
        out.resize(n + *tail);
        return out;
    }
};

/* ------------------------------------------------------------------------ */
/* Hashes over the public contexts. */

namespace detail {

struct Md4Traits {
    using Context = ktMD4Context;
    static constexpr std::size_t digest_size = KT_MD4_DIGEST_SIZE;
    static void init(void *c) noexcept { ktMD4Init(c); }
    static void update(void *c, const void *p, uint32_t n) noexcept { ktMD4Update(c, p, n); }
    static void final(void *c, void *out) noexcept { ktMD4Final(c, out); }
};
struct Md5Traits {
    using Context = ktMD5Context;
    static constexpr std::size_t digest_size = KT_MD5_DIGEST_SIZE;
    static void init(void *c) noexcept { ktMD5Init(c); }
    static void update(void *c, const void *p, uint32_t n) noexcept { ktMD5Update(c, p, n); }
    static void final(void *c, void *out) noexcept { ktMD5Final(c, out); }
};
struct Sha1Traits {
    using Context = ktSHA1Context;
    static constexpr std::size_t digest_size = KT_SHA1_DIGEST_SIZE;
    static void init(void *c) noexcept { ktSHA1Init(c); }
    static void update(void *c, const void *p, uint32_t n) noexcept { ktSHA1Update(c, p, n); }
    static void final(void *c, void *out) noexcept { ktSHA1Final(c, out); }
};

}  // namespace detail

/* A running hash: started at construction, restarted by final() and
 * reset(). The context is the C struct, so the object has its size and
 * alignment; context() gives it to the C functions. */
template <class Traits>
class Hash {
  public:
    using Context = typename Traits::Context;
    static constexpr std::size_t digest_size = Traits::digest_size;
    static constexpr std::size_t block_size = 64;
    using Digest = std::array<uint8_t, digest_size>;

    Hash() noexcept { Traits::init(&ctx_); }
    ~Hash() { wipe(&ctx_, sizeof ctx_); }
    Hash(const Hash &) = delete;
    Hash &operator=(const Hash &) = delete;
    /* The moved-from object is wiped and started afresh. */
    Hash(Hash &&other) noexcept { take(other); }
    Hash &operator=(Hash &&other) noexcept {
        if (this != &other) take(other);
        return *this;
    }
    /* An explicit copy of the running state. */
    Hash copy() const noexcept {
        Hash h;
        std::memcpy(&h.ctx_, &ctx_, sizeof ctx_);
        return h;
    }

    Hash &update(const void *data, std::size_t len) noexcept {
        const unsigned char *p = static_cast<const unsigned char *>(data);
        detail::in_pieces(len, detail::kMaxHashPiece,
                          [&](std::size_t at, std::size_t n) { Traits::update(&ctx_, p + at, uint32_t(n)); });
        return *this;
    }
    Hash &update(std::string_view s) noexcept { return update(s.data(), s.size()); }

    /* Writes the digest of everything updated since the start and starts
     * again. */
    void final(void *out) noexcept {
        Traits::final(&ctx_, out);
        reset();
    }
    Digest final() noexcept {
        Digest d;
        final(d.data());
        return d;
    }
    void reset() noexcept {
        wipe(&ctx_, sizeof ctx_);
        Traits::init(&ctx_);
    }

    static Digest hash(const void *data, std::size_t len) noexcept {
        return Hash().update(data, len).final();
    }
    static Digest hash(std::string_view s) noexcept { return hash(s.data(), s.size()); }

    Context *context() noexcept { return &ctx_; }
    const Context *context() const noexcept { return &ctx_; }

  private:
    void take(Hash &other) noexcept {
        std::memcpy(&ctx_, &other.ctx_, sizeof ctx_);
        other.reset();
    }

    Context ctx_ = {};
};

using Md4 = Hash<detail::Md4Traits>;
using Md5 = Hash<detail::Md5Traits>;
using Sha1 = Hash<detail::Sha1Traits>;

static_assert(sizeof(Md4) == KT_MD4_STATE_SIZE && sizeof(Md5) == KT_MD5_STATE_SIZE &&
                  sizeof(Sha1) == KT_SHA1_STATE_SIZE,
              "a hash object is exactly its context");

/* HMAC (RFC 2104) over Md4, Md5 or Sha1, streaming. A key longer than the
 * 64-byte block is hashed first and its digest used, as RFC 2104 says
 * (kt_md_hmac refuses such keys); for keys of 1 to 64 bytes the result is
 * kt_md_hmac's. An empty key is the all-zero block. final() restarts the MAC
 * under the same key. */
template <class H>
class Hmac {
  public:
    static constexpr std::size_t digest_size = H::digest_size;
    static constexpr std::size_t block_size = H::block_size;
    using Digest = typename H::Digest;

    Hmac(const void *key, std::size_t key_len) noexcept {
        unsigned char block[block_size] = {};
        if (key_len > block_size) {
            H().update(key, key_len).final(block);
        } else if (key_len > 0) {
            std::memcpy(block, key, key_len);
        }
        unsigned char pad[block_size];
        for (std::size_t i = 0; i < block_size; ++i) pad[i] = static_cast<unsigned char>(block[i] ^ 0x36);
        inner_start_.update(pad, block_size);
        for (std::size_t i = 0; i < block_size; ++i) pad[i] = static_cast<unsigned char>(block[i] ^ 0x5c);
        outer_start_.update(pad, block_size);
        wipe(block, sizeof block);
        wipe(pad, sizeof pad);
        inner_ = inner_start_.copy();
    }
    explicit Hmac(std::string_view key) noexcept : Hmac(key.data(), key.size()) {}
    Hmac(const Hmac &) = delete;
    Hmac &operator=(const Hmac &) = delete;
    Hmac(Hmac &&) noexcept = default;
    Hmac &operator=(Hmac &&) noexcept = default;
    /* An explicit copy: the same key and the same running state. */
    Hmac copy() const noexcept { return Hmac(inner_start_.copy(), outer_start_.copy(), inner_.copy()); }

    Hmac &update(const void *data, std::size_t len) noexcept {
        inner_.update(data, len);
        return *this;
    }
    Hmac &update(std::string_view s) noexcept { return update(s.data(), s.size()); }

    void final(void *out) noexcept {
        unsigned char inner_digest[digest_size];
        inner_.final(inner_digest);
        H outer = outer_start_.copy();
        outer.update(inner_digest, digest_size).final(out);
        wipe(inner_digest, sizeof inner_digest);
        inner_ = inner_start_.copy();
    }
    Digest final() noexcept {
        Digest d;
        final(d.data());
        return d;
    }

    static Digest mac(const void *key, std::size_t key_len, const void *data, std::size_t len) noexcept {
        return Hmac(key, key_len).update(data, len).final();
    }

  private:
    Hmac(H inner_start, H outer_start, H inner) noexcept
        : inner_start_(std::move(inner_start)),
          outer_start_(std::move(outer_start)),
          inner_(std::move(inner)) {}

    H inner_start_, outer_start_, inner_;
};

}  // namespace ktbcrypt

#endif /* KTBCRYPT_HPP */
