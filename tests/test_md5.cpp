// MD5: RFC 1321 vectors, agreement with OpenSSL, and the public context
// layout that Init, Update, Pad and Final leave behind.
// OpenSSL's low-level MD5 exposes its bit count, so it can start one past 2^32.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/evp.h>
#include <openssl/md5.h>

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

TEST(MD5, ZeroLengthAndNullContextDoNothing) {
    Bytes ctx = new_context(kMD5Engine);
    ktMD5Init(ctx.data());
    ktMD5Update(ctx.data(), "abc", 3);
    const Bytes before = ctx;
    ktMD5Update(ctx.data(), nullptr, 0);
    EXPECT_EQ(ctx, before);

    ktMD5Update(nullptr, "abc", 3);
    Guarded digest(Bytes(16, 0x5a));
    ktMD5Final(nullptr, digest.data());
    EXPECT_EQ(digest.payload(), Bytes(16, 0x5a));
    EXPECT_TRUE(digest.intact());
}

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

TEST(MD5, PadAbsorbsTheStandardPaddingAndKeepsTheContextOpen) {
    std::mt19937 rng(1828);
    for (size_t len : {0, 1, 3, 55, 56, 63, 64, 65, 119, 120, 200}) {
        SCOPED_TRACE(len);
        const Bytes msg = random_bytes(rng, len), more = random_bytes(rng, 10);
        Bytes ctx = new_context(kMD5Engine), out(16);
        ktMD5Init(ctx.data());
        ktMD5Update(ctx.data(), msg.data(), uint32_t(msg.size()));
        ktMD5Pad(ctx.data());
        const Bytes padded = concat({msg, standard_padding(len, false)});
        EXPECT_EQ(chaining_digest(as_md5(ctx)), hex(openssl_md5(msg)));
        EXPECT_EQ(as_md5(ctx)->pending, 0);
        EXPECT_EQ(bit_count(as_md5(ctx)), 8 * padded.size());
        ktMD5Update(ctx.data(), more.data(), uint32_t(more.size()));
        ktMD5Final(ctx.data(), out.data());
        EXPECT_EQ(hex(out), hex(openssl_md5(concat({padded, more}))));
    }
}

TEST(MD5, FinalLeavesTheDigestAndLengthInTheContext) {
    std::mt19937 rng(56);
    for (size_t len : {0, 3, 55, 56, 64, 100}) {
        SCOPED_TRACE(len);
        const Bytes msg = random_bytes(rng, len);
        Bytes ctx = new_context(kMD5Engine), out(16);
        ktMD5Init(ctx.data());
        ktMD5Update(ctx.data(), msg.data(), uint32_t(msg.size()));
        ktMD5Final(ctx.data(), out.data());
        EXPECT_EQ(chaining_digest(as_md5(ctx)), hex(out));
        EXPECT_EQ(bit_count(as_md5(ctx)), 8 * len);
        EXPECT_EQ(as_md5(ctx)->pending, 0);
    }
}

TEST(MD5, BlockBufferKeepsTheLastBufferedBlock) {
    expect_block_buffer_layout(kMD5Engine, offsetof(ktMD5Context, buffer), false);
}

TEST(MD5, BitCountCarriesIntoTheHighWord) {
    Bytes ctx = new_context(kMD5Engine);
    ktMD5Init(ctx.data());
    ktMD5Context *c = as_md5(ctx);
    c->count[0] = 0xfffffff8u;  // 2^32 - 8 bits: 63 bytes pending
    c->pending = 63;
    ktMD5Update(ctx.data(), "x", 1);
    EXPECT_EQ(c->count[0], 0u);
    EXPECT_EQ(c->count[1], 1u);
    EXPECT_EQ(c->pending, 0);
}

// The high word of the bit count is preset in both contexts, as if 2^32 bits
// had gone before: Final and Pad must both append it in the length.
TEST(MD5, HighWordOfTheBitCountEntersTheLength) {
    constexpr uint32_t kHigh = 0x12345678;
    std::mt19937 rng(29);
    for (size_t len : {0, 3, 56, 100}) {
        SCOPED_TRACE(len);
        const Bytes msg = random_bytes(rng, len);
        MD5_CTX peer;
        MD5_Init(&peer);
        peer.Nh = kHigh;
        MD5_Update(&peer, msg.data(), msg.size());
        Bytes expect(16), out(16);
        MD5_Final(expect.data(), &peer);

        Bytes ctx = new_context(kMD5Engine);
        ktMD5Init(ctx.data());
        as_md5(ctx)->count[1] = kHigh;
        ktMD5Update(ctx.data(), msg.data(), uint32_t(len));
        Bytes padded = ctx;
        ktMD5Final(ctx.data(), out.data());
        EXPECT_EQ(hex(out), hex(expect)) << "Final";
        ktMD5Pad(padded.data());
        EXPECT_EQ(chaining_digest(as_md5(padded)), hex(expect)) << "Pad";
        EXPECT_EQ(as_md5(padded)->count[1], kHigh);
    }
}

TEST(MD5, SharedAreaIsStableZeroAndUsable) {
    void *area = ktMD5State();
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(ktMD5State(), area);
    EXPECT_EQ(Bytes(static_cast<uint8_t *>(area), static_cast<uint8_t *>(area) + 92), Bytes(92, 0));
    uint8_t out[16];
    ktMD5Init(area);
    ktMD5Update(area, "abc", 3);
    ktMD5Final(area, out);
    EXPECT_EQ(hex(out, 16), "900150983cd24fb0d6963f7d28e17f72");
    std::memset(area, 0, 92);
}

TEST(MD5, StateSizeIsTheContextSize) { EXPECT_EQ(ktMD5StateSize(), 92u); }
