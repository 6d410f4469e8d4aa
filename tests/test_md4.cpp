// MD4: RFC 1320 vectors, agreement with OpenSSL's MD4, the public context
// layout, Pad, and the wipe at Final.
// OpenSSL 3 keeps MD4 only behind its deprecated low-level call (EVP needs
// the legacy provider); this unit alone uses it, as the test peer.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/opensslconf.h>
#ifndef OPENSSL_NO_MD4
#include <openssl/md4.h>
#endif

#include "hash_test_util.h"

namespace {

// Runs MD4 through its one-shot, streaming and padding calls and compares the results with
// published digests, with OpenSSL where it offers MD4, and with the bytes found in the context.
// Streaming follows one order: Init, then Update, then Final or Pad. Contexts are byte vectors
// viewed as ktMD4Context, so a test can preset the bit count, copy a half-finished hash or compare
// the whole state at once. After Pad the digest is read from the chaining words; after Final it is
// in the output buffer and the context is zero.
struct DigestVector {
    const char *msg, *digest;
};

// RFC 1320, appendix A.5.
constexpr DigestVector kRfc1320[] = {
    {"", "31d6cfe0d16ae931b73c59d7e0c089c0"},
    {"a", "bde52cb31de33e46245e05fbdbd6fb24"},
    {"abc", "a448017aaf21d8525fc10ae87aa6729d"},
    {"message digest", "d9130a8164549fe818874806e1c7014b"},
    {"abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "043f8582f241db351ce627e153e7f0e4"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "e33b4ddc9c38f2199c3e7b164fcc0536"},
};

// The result points into the vector's own storage: a write through it changes what the next ktMD4
// call sees, and it dangles once the vector reallocates.
ktMD4Context *as_md4(Bytes &ctx) { return reinterpret_cast<ktMD4Context *>(ctx.data()); }

// Writes each chaining word low byte first, as MD4 outputs its digest: 0x67452301 becomes 01 23 45
// 67.
std::string chaining_digest(const ktMD4Context *c) {
    uint8_t out[16];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) out[4 * i + j] = uint8_t(c->state[i] >> (8 * j));
    return hex(out, 16);
}

std::string md4_hex(const Bytes &msg) {
    Bytes out(16);
    ktMD4(msg.data(), uint32_t(msg.size()), out.data());
    return hex(out);
}

#ifndef OPENSSL_NO_MD4
Bytes openssl_md4(const Bytes &msg) {
    Bytes out(16);
    MD4(msg.data(), msg.size(), out.data());
    return out;
}
#endif

}  // namespace

TEST(MD4, Rfc1320Suite) {
    for (const DigestVector &v : kRfc1320) {
        SCOPED_TRACE(v.msg);
        expect_digest_every_way(kMD4Engine, text(v.msg), v.digest);
    }
}

#ifndef OPENSSL_NO_MD4
TEST(MD4, AgreesWithOpenSSL) { expect_agrees_with_peer(kMD4Engine, openssl_md4, 1320); }

TEST(MD4, WholeBlocksInOneCallAndAcrossCalls) {
    std::mt19937 rng(64);
    const Bytes msg = random_bytes(rng, 128);
    const Bytes first64(msg.begin(), msg.begin() + 64);
    EXPECT_EQ(hex(hash_whole(kMD4Engine, first64)), hex(openssl_md4(first64)));
    EXPECT_EQ(hex(hash_whole(kMD4Engine, msg)), hex(openssl_md4(msg)));
    // 10 + 54 = 64: the second piece completes the block exactly, so Final starts with nothing
    // pending.
    EXPECT_EQ(hex(hash_pieces(kMD4Engine, msg.data(), {10, 54})), hex(openssl_md4(first64)));
}

// The bit count is preset past 2^32 in both contexts: Final and Pad must
// append all 64 bits of it.
TEST(MD4, HighWordOfTheBitCountEntersTheLength) {
    constexpr uint32_t kHigh = 0x12345678;
    std::mt19937 rng(29);
    for (size_t len : {0, 3, 56, 100}) {
        SCOPED_TRACE(len);
        const Bytes msg = random_bytes(rng, len);
        MD4_CTX peer;
        MD4_Init(&peer);
        // Nh is the high word of OpenSSL's bit count. It has to be set after MD4_Init, which
        // clears it.
        peer.Nh = kHigh;
        MD4_Update(&peer, msg.data(), msg.size());
        Bytes expect(16), out(16);
        MD4_Final(expect.data(), &peer);

        Bytes ctx = new_context(kMD4Engine);
        ktMD4Init(ctx.data());
        // A multiple of 2^32 bits is also a whole number of 512-bit blocks, so the block buffer
        // still counts as empty and the message starts at its first byte.
        as_md4(ctx)->count = uint64_t(kHigh) << 32;
        ktMD4Update(ctx.data(), msg.data(), uint32_t(len));
        // Copied before Final, which zeroes the context; Pad then starts from the same state.
        Bytes padded = ctx;
        ktMD4Final(ctx.data(), out.data());
        EXPECT_EQ(hex(out), hex(expect)) << "Final";
        ktMD4Pad(padded.data());
        EXPECT_EQ(chaining_digest(as_md4(padded)), hex(expect)) << "Pad";
        // The low word cannot carry into the high one: the longest message, 100 bytes, pads to 128
        // bytes, or 1024 bits.
        EXPECT_EQ(as_md4(padded)->count >> 32, kHigh);
    }
}
#endif

TEST(MD4, BlockBufferHoldsPendingBytesInMessageOrder) {
    Bytes ctx = new_context(kMD4Engine);
    ktMD4Init(ctx.data());
    ktMD4Update(ctx.data(), "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ!?xyz", 67);
    const ktMD4Context *c = as_md4(ctx);
    EXPECT_EQ(c->count, 67u * 8);
    // 67 = 64 + 3: the first block has been compressed and the three bytes left over sit at the
    // start of the buffer.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(c->buffer), 3), "xyz");
}

TEST(MD4, InitLeavesTheBlockBufferAlone) {
    Bytes ctx(ktMD4StateSize(), 0xab);
    ktMD4Init(ctx.data());
    EXPECT_EQ(Bytes(as_md4(ctx)->buffer, as_md4(ctx)->buffer + 64), Bytes(64, 0xab));
    EXPECT_EQ(as_md4(ctx)->count, 0u);
    EXPECT_EQ(chaining_digest(as_md4(ctx)), "0123456789abcdeffedcba9876543210");
}

TEST(MD4, ZeroLengthUpdateChangesNothing) {
    Bytes ctx = new_context(kMD4Engine);
    ktMD4Init(ctx.data());
    ktMD4Update(ctx.data(), "abc", 3);
    const Bytes before = ctx;
    // A null pointer is accepted when the length is zero. The comparison covers the block buffer
    // as well as the count and chaining words.
    ktMD4Update(ctx.data(), nullptr, 0);
    EXPECT_EQ(ctx, before);
}

TEST(MD4, FinalWipesTheWholeContext) {
    // 55 bytes is the longest message whose padding fits its block (55 + 1 + 8 = 64); 56 needs a
    // second block, and 64 leaves the buffer empty.
    for (size_t len : {0, 3, 55, 56, 63, 64, 100}) {
        SCOPED_TRACE(len);
        const Bytes msg(len, 'm');
        Bytes ctx = new_context(kMD4Engine);
        Guarded out(Bytes(16, 0));
        ktMD4Init(ctx.data());
        ktMD4Update(ctx.data(), msg.data(), uint32_t(len));
        ktMD4Final(ctx.data(), out.data());
        EXPECT_EQ(ctx, Bytes(88, 0));
        EXPECT_EQ(hex(out.payload()), md4_hex(msg));
        EXPECT_TRUE(out.intact());
    }
}

TEST(MD4, InitAndPadGiveTheEmptyDigestInTheChainingWords) {
    Bytes ctx = new_context(kMD4Engine);
    ktMD4Init(ctx.data());
    ktMD4Pad(ctx.data());
    EXPECT_EQ(chaining_digest(as_md4(ctx)), "31d6cfe0d16ae931b73c59d7e0c089c0");
    // Pad counts what it absorbs: 0x80, 55 zeros and the 8-byte length make 64 bytes, or 512 bits.
    EXPECT_EQ(as_md4(ctx)->count, 512u);
}

TEST(MD4, PadAbsorbsTheStandardPaddingAndKeepsTheContextOpen) {
    std::mt19937 rng(1186);
    for (size_t len : {1, 3, 55, 56, 63, 64, 65, 120}) {
        SCOPED_TRACE(len);
        const Bytes msg = random_bytes(rng, len), more = random_bytes(rng, 7);
        Bytes ctx = new_context(kMD4Engine), out(16);
        ktMD4Init(ctx.data());
        ktMD4Update(ctx.data(), msg.data(), uint32_t(len));
        ktMD4Pad(ctx.data());
        const Bytes padded = concat({msg, standard_padding(len, false)});
        EXPECT_EQ(chaining_digest(as_md4(ctx)), md4_hex(msg));
        // The padding now counts as message: 56 bytes gain 72 and the count reads 1024. Final
        // therefore gives the digest of message, padding and later data taken as one longer
        // message.
        EXPECT_EQ(as_md4(ctx)->count, 8 * padded.size());
        ktMD4Update(ctx.data(), more.data(), uint32_t(more.size()));
        ktMD4Final(ctx.data(), out.data());
        EXPECT_EQ(hex(out), md4_hex(concat({padded, more})));
    }
}

TEST(MD4, StateSizeIsTheContextSize) { EXPECT_EQ(ktMD4StateSize(), 88u); }
