// digests.h - the library's hash engines behind one streaming interface,
// and HMAC (RFC 2104) built on it so that input of any size can be keyed.
#ifndef KTCRYPT_DIGESTS_H
#define KTCRYPT_DIGESTS_H

#include <string>

#include "common.h"
#include "ktbcrypt.h"

namespace ktcrypt {

struct DigestInfo {
    const char *name;   // option and speed name: "md5"
    const char *label;  // "MD5"
    jx_md_type type;
    size_t size;  // digest bytes
    uint32_t (*state_size)();
    void (*init)(void *ctx);
    void (*update)(void *ctx, const void *data, uint32_t len);
    void (*final)(void *ctx, void *digest);
    void (*oneshot)(const void *data, uint32_t len, void *digest);
};

constexpr size_t kDigestBlock = 64;  // MD4, MD5 and SHA-1 alike

// The digests in the order they are listed: md4, md5, sha1.
const DigestInfo *digests(size_t *num_digests);
// find_digest maps "md5" (or "-md5") to its info, or null.
const DigestInfo *find_digest(const std::string &name);

// Hasher runs one message through a library context of the size its size
// query reports.
class Hasher {
  public:
    explicit Hasher(const DigestInfo &info);
    ~Hasher();
    Hasher(const Hasher &) = delete;
    Hasher &operator=(const Hasher &) = delete;

    void init();
    void update(const uint8_t *data, size_t len);  // any length: split into uint32 pieces
    Bytes final();

  private:
    const DigestInfo &info_;
    Bytes ctx_;
};

// Hmac keys a Hasher as RFC 2104 does. Keys of 1 to 64 bytes, as the
// library's kt_md_hmac accepts: a longer key is refused unless
// |hash_long_key|, which hashes it down first as RFC 2104 §3 (and openssl)
// does.
class Hmac {
  public:
    Hmac(const DigestInfo &info, const Bytes &key, bool hash_long_key = false);
    ~Hmac();
    void init();
    void update(const uint8_t *data, size_t len) { inner_.update(data, len); }
    Bytes final();

  private:
    const DigestInfo &info_;
    Hasher inner_;
    uint8_t key_block_[kDigestBlock];
};

}  // namespace ktcrypt

#endif  // KTCRYPT_DIGESTS_H
