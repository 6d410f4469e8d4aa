// md_methods.cpp - the digest method table and the operations by algorithm
// number: name lookup, one-shot hash, the keyed hash key || pad || data || key
// (RFC 1828 for MD5) and HMAC (RFC 2104). The engines are reached only
// through the table.
#include "internal.h"
#include "platform.h"

namespace {

struct MdMethod {
    const char *name;
    void(KT_CALL *init)(void *ctx);
    void(KT_CALL *update)(void *ctx, const void *data, uint32_t len);
    void(KT_CALL *final)(void *ctx, void *digest);
    void(KT_CALL *pad)(void *ctx);
    uint32_t digest_len;
    uint32_t block_len;
    int32_t type;  // a jx_md_type value
};

// In algorithm-number order. SHA-1 pads with ktSHA1Pad, not the standard
// ktSHA1Pad_new: keyed hashes already made depend on it.
const MdMethod kMethods[] = {
    {"MD4", ktMD4Init, ktMD4Update, ktMD4Final, ktMD4Pad, KT_MD4_DIGEST_SIZE, 64, JX_MD_MD4},
    {"MD5", ktMD5Init, ktMD5Update, ktMD5Final, ktMD5Pad, KT_MD5_DIGEST_SIZE, 64, JX_MD_MD5},
    {"SHA1", ktSHA1Init, ktSHA1Update, ktSHA1Final, ktSHA1Pad, KT_SHA1_DIGEST_SIZE, 64, JX_MD_SHA1},
};

constexpr size_t kMaxBlockLen = 64;

// Private working context, large enough for every method.
union MdContext {
    ktMD4Context md4;
    ktMD5Context md5;
    ktSHA1Context sha1;
};
static_assert(sizeof(MdContext) == KT_SHA1_STATE_SIZE, "the SHA-1 context is the largest");

// The type is compared as a plain 32-bit number: callers may pass any value.
const MdMethod *find_method(int32_t type) {
    for (const MdMethod &m : kMethods)
        if (m.type == type) return &m;
    return nullptr;
}

static_assert(sizeof(jx_md_type) == sizeof(int32_t), "jx_md_type is a 32-bit number");

// The check shared by the hashing operations; null when it fails.
const MdMethod *checked_method(const void *data, const void *out, uint32_t out_len, jx_md_type type) {
    const MdMethod *m = find_method(type);
    if (data == nullptr || out == nullptr || m == nullptr || out_len < m->digest_len) return nullptr;
    return m;
}

}  // namespace

extern "C" {

KT_API const char *KT_CALL ktmd_get_name(jx_md_type type) {
    const MdMethod *m = find_method(type);
    return m != nullptr ? m->name : "No such MD method";
}

KT_API int32_t KT_CALL kt_md_hashbuf(const void *data, uint32_t data_len, void *out, uint32_t out_len,
                                     jx_md_type type) {
    const MdMethod *m = checked_method(data, out, out_len, type);
    if (m == nullptr) return KT_MD_EINVAL;
    MdContext ctx;
    m->init(&ctx);
    m->update(&ctx, data, data_len);
    m->final(&ctx, out);
    kt::wipe(&ctx, sizeof ctx);
    return int32_t(m->digest_len);
}

KT_API int32_t KT_CALL kt_md_keyed_hash(const void *data, uint32_t data_len, const void *key,
                                        uint32_t key_len, void *out, uint32_t out_len, jx_md_type type) {
    const MdMethod *m = checked_method(data, out, out_len, type);
    if (m == nullptr || key == nullptr || key_len == 0) return KT_MD_EINVAL;
    MdContext ctx;
    m->init(&ctx);
    m->update(&ctx, key, key_len);
    m->pad(&ctx);
    m->update(&ctx, data, data_len);
    m->update(&ctx, key, key_len);
    m->final(&ctx, out);
    kt::wipe(&ctx, sizeof ctx);
    return int32_t(m->digest_len);
}

KT_API int32_t KT_CALL kt_md_hmac(const void *data, uint32_t data_len, const void *key, uint32_t key_len,
                                  void *out, uint32_t out_len, jx_md_type type) {
    const MdMethod *m = checked_method(data, out, out_len, type);
    if (m == nullptr || key == nullptr || key_len == 0) return KT_MD_EINVAL;
    // Keys longer than a block are refused rather than hashed down.
    if (key_len > m->block_len || m->block_len > kMaxBlockLen) return KT_MD_EKEYLEN;

    // The inner and outer pad blocks are absorbed one after the other, into
    // two contexts: neither depends on the data, so the processor overlaps
    // the two compressions instead of waiting for the inner digest. Each pad
    // is written whole from the zero-filled key, in as wide stores as the
    // compression's loads.
    uint8_t key_block[kMaxBlockLen] = {};
    std::memcpy(key_block, key, key_len);
    uint8_t pad[kMaxBlockLen];
    MdContext inner, outer;

    for (size_t i = 0; i < kMaxBlockLen; ++i) pad[i] = key_block[i] ^ 0x36;
    m->init(&inner);
    m->update(&inner, pad, m->block_len);
    for (size_t i = 0; i < kMaxBlockLen; ++i) pad[i] = key_block[i] ^ 0x5c;
    m->init(&outer);
    m->update(&outer, pad, m->block_len);

    m->update(&inner, data, data_len);
    m->final(&inner, out);  // the inner digest, read back below
    m->update(&outer, out, m->digest_len);
    m->final(&outer, out);

    kt::wipe(key_block, sizeof key_block);
    kt::wipe(pad, sizeof pad);
    kt::wipe(&inner, sizeof inner);
    kt::wipe(&outer, sizeof outer);
    return int32_t(m->digest_len);
}

KT_API uint32_t KT_CALL dllsafe_hash_output_len(void) {
    uint32_t largest = 0;
    for (const MdMethod &m : kMethods)
        if (m.digest_len > largest) largest = m.digest_len;
    return largest;
}

}  // extern "C"
