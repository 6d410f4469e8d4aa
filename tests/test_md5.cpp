// MD5: RFC 1321 vectors, agreement with OpenSSL, and what is particular to
// MD5 in the context that Init, Update and Pad leave behind. What MD5 shares
// with SHA-1 (Pad, Final, the bit count, the block buffer, the shared area)
// is checked for both in test_hash_context.cpp.
#include <openssl/evp.h>

#include "hash_test_util.h"

namespace {

struct DigestVector {
    const char *msg, *digest;
};

// RFC 1321, appendix A.5.
constexpr DigestVector kRfc1321[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

Bytes openssl_md5(const Bytes &msg) {
    Bytes out(16);
    unsigned int n = 0;
    EVP_Digest(msg.data(), msg.size(), out.data(), &n, EVP_md5(), nullptr);
    return out;
}

ktMD5Context *as_md5(Bytes &ctx) { return reinterpret_cast<ktMD5Context *>(ctx.data()); }

// A, B, C, D written little-endian, as a digest.
std::string chaining_digest(const ktMD5Context *c) {
    uint8_t out[16];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) out[4 * i + j] = uint8_t(c->state[i] >> (8 * j));
    return hex(out, 16);
}

uint64_t bit_count(const ktMD5Context *c) { return uint64_t(c->count[1]) << 32 | c->count[0]; }

}  // namespace

TEST(MD5, Rfc1321Suite) {
    for (const DigestVector &v : kRfc1321) {
        SCOPED_TRACE(v.msg);
        expect_digest_every_way(kMD5Engine, text(v.msg), v.digest);
    }
}

TEST(MD5, AgreesWithOpenSSL) { expect_agrees_with_peer(kMD5Engine, openssl_md5, 1321); }

TEST(MD5, BlockBufferPacksPendingBytesLittleEndian) {
    Bytes ctx = new_context(kMD5Engine);
    ktMD5Init(ctx.data());
    ktMD5Update(ctx.data(), "abcdefg", 7);
    const ktMD5Context *c = as_md5(ctx);
    EXPECT_EQ(c->pending, 7);
    EXPECT_EQ(bit_count(c), 56u);
    EXPECT_EQ(c->buffer[0], 0x64636261u);
    EXPECT_EQ(c->buffer[1], 0x00676665u);  // the word being filled: unfilled bytes zero
    for (int i = 2; i < 16; ++i) EXPECT_EQ(c->buffer[i], 0u);
    EXPECT_EQ(chaining_digest(c), "0123456789abcdeffedcba9876543210");  // nothing compressed yet
}

TEST(MD5, InitAndPadGiveTheEmptyDigestInTheChainingWords) {
    Bytes ctx = new_context(kMD5Engine);
    ktMD5Init(ctx.data());
    ktMD5Pad(ctx.data());
    EXPECT_EQ(chaining_digest(as_md5(ctx)), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(as_md5(ctx)->pending, 0);
    EXPECT_EQ(bit_count(as_md5(ctx)), 512u);
}
