// digests.cpp - streaming access to MD4, MD5 and SHA-1, and HMAC over them.
#include "digests.h"

#include <algorithm>
#include <cstring>

namespace ktcrypt {

namespace {

// Selects a digest by name and runs messages of any length through the library's functions for it.
// find_digest returns an entry of this static table, and Hasher calls that entry's function
// pointers on a context buffer it owns. Hmac drives one Hasher for the keyed message and a second
// for the outer hash. Both classes need init(), then update() as often as wanted, then final().
const DigestInfo kDigests[] = {
    {"md4", "MD4", JX_MD_MD4, KT_MD4_DIGEST_SIZE, ktMD4StateSize, ktMD4Init, ktMD4Update, ktMD4Final, ktMD4},
    {"md5", "MD5", JX_MD_MD5, KT_MD5_DIGEST_SIZE, ktMD5StateSize, ktMD5Init, ktMD5Update, ktMD5Final, ktMD5},
    {"sha1", "SHA1", JX_MD_SHA1, KT_SHA1_DIGEST_SIZE, ktSHA1StateSize, ktSHA1Init, ktSHA1Update, ktSHA1Final,
     ktSHA1},
};

}  // namespace

const DigestInfo *digests(size_t *num_digests) {
    *num_digests = sizeof kDigests / sizeof kDigests[0];
    return kDigests;
}

const DigestInfo *find_digest(const std::string &name) {
    // Only one dash is dropped: "-MD5" finds md5, "--md5" finds nothing.
    const std::string bare = lower_case(!name.empty() && name[0] == '-' ? name.substr(1) : name);
    for (const DigestInfo &d : kDigests)
        if (bare == d.name) return &d;
    return nullptr;
}

Hasher::Hasher(const DigestInfo &info) : info_(info), ctx_(info.state_size()) {}

Hasher::~Hasher() { wipe(ctx_.data(), ctx_.size()); }

void Hasher::init() { info_.init(ctx_.data()); }

void Hasher::update(const uint8_t *data, size_t len) {
    // The library takes a 32-bit length. Cast whole, 5 GiB would shrink to 1 GiB; here it goes in
    // as five pieces.
    constexpr size_t kPiece = size_t(1) << 30;
    while (len > 0) {
        const size_t n = std::min(len, kPiece);
        info_.update(ctx_.data(), data, static_cast<uint32_t>(n));
        data += n;
        len -= n;
    }
}

Bytes Hasher::final() {
    Bytes out(info_.size);
    info_.final(ctx_.data(), out.data());
    return out;
}

Hmac::Hmac(const DigestInfo &info, const Bytes &key, bool hash_long_key) : info_(info), inner_(info) {
    // An empty key is refused even with hash_long_key.
    if (key.empty() || (key.size() > kDigestBlock && !hash_long_key))
        throw UsageError("the HMAC key must be 1 to " + std::to_string(kDigestBlock) + " bytes, got " +
                         std::to_string(key.size()) +
                         (key.empty() ? "" : " (-long-key hashes a longer one first)"));
    // The zeros pad a short key to the full block: a 20-byte SHA-1 digest leaves 44 of them.
    std::memset(key_block_, 0, sizeof key_block_);
    if (key.size() > kDigestBlock) {
        Hasher h(info);
        h.init();
        h.update(key.data(), key.size());
        Bytes digest = h.final();
        std::memcpy(key_block_, digest.data(), digest.size());
        // The digest now serves as the key, so this copy is cleared like one.
        wipe(digest.data(), digest.size());
    } else {
        std::memcpy(key_block_, key.data(), key.size());
    }
}

Hmac::~Hmac() { wipe(key_block_, sizeof key_block_); }

// Leaves key_block_ unchanged, so the same object can start another message.
void Hmac::init() {
    uint8_t pad[kDigestBlock];
    for (size_t i = 0; i < kDigestBlock; ++i) pad[i] = key_block_[i] ^ 0x36;
    inner_.init();
    inner_.update(pad, sizeof pad);
    wipe(pad, sizeof pad);
}

// Hashes the key block XORed with 0x5c followed by the inner digest, in a fresh Hasher.
Bytes Hmac::final() {
    Bytes inner = inner_.final();
    uint8_t pad[kDigestBlock];
    for (size_t i = 0; i < kDigestBlock; ++i) pad[i] = key_block_[i] ^ 0x5c;
    Hasher outer(info_);
    outer.init();
    outer.update(pad, sizeof pad);
    outer.update(inner.data(), inner.size());
    wipe(pad, sizeof pad);
    return outer.final();
}

}  // namespace ktcrypt
