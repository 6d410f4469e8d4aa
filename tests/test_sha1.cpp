// SHA-1: FIPS 180-1 examples, agreement with OpenSSL, the big-endian block
// buffer, and ktSHA1Pad, which absorbs the pending bytes a second time, beside
// the standard ktSHA1Pad_new. The tests that compress run on the portable code
// and on the SHA-NI path. What SHA-1 shares with MD5 (Pad_new, Final, the bit
// count, the block buffer, the shared area) is checked for both in
// test_hash_context.cpp.
#include <openssl/evp.h>

#include "cpu_paths.h"
#include "hash_test_util.h"

namespace {

struct DigestVector {
    const char *msg, *digest;
};

// FIPS 180-1, appendices A and B.
constexpr DigestVector kFips180_1[] = {
    {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
};
// FIPS 180-1, appendix C: one million repetitions of "a".
constexpr char kMillionA[] = "34aa973cd4c4daa4f61eeb2bdbad27316534016f";

Bytes openssl_sha1(const Bytes &msg) {
    Bytes out(20);
    unsigned int n = 0;
    EVP_Digest(msg.data(), msg.size(), out.data(), &n, EVP_sha1(), nullptr);
    return out;
}

ktSHA1Context *as_sha1(Bytes &ctx) { return reinterpret_cast<ktSHA1Context *>(ctx.data()); }

// H0..H4 written big-endian, as a digest.
std::string chaining_digest(const ktSHA1Context *c) {
    uint8_t out[20];
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 4; ++j) out[4 * i + j] = uint8_t(c->state[i] >> (24 - 8 * j));
    return hex(out, 20);
}

uint64_t bit_count(const ktSHA1Context *c) { return uint64_t(c->count[1]) << 32 | c->count[0]; }

// The pending bytes, read from the block buffer in message order.
Bytes pending_bytes(const ktSHA1Context *c) {
    Bytes out;
    for (int i = 0; i < c->pending; ++i) out.push_back(uint8_t(c->buffer[i / 4] >> (24 - 8 * (i % 4))));
    return out;
}

Bytes absorbed_context(const Bytes &msg, void (*pad)(void *)) {
    Bytes ctx = new_context(kSHA1Engine);
    ktSHA1Init(ctx.data());
    ktSHA1Update(ctx.data(), msg.data(), uint32_t(msg.size()));
    if (pad) pad(ctx.data());
    return ctx;
}

class SHA1OnEachPath : public CpuPathTest<CpuPath> {
  protected:
    void SetUp() override {
        if (!use_cpu_path(GetParam(), kt::cpu_has_shani())) GTEST_SKIP() << kNoFastPath;
    }
};
INSTANTIATE_TEST_SUITE_P(Paths, SHA1OnEachPath, kCpuPaths,
                         [](const auto &param_info) { return path_name(param_info.param); });

}  // namespace

TEST_P(SHA1OnEachPath, Fips180_1Examples) {
    for (const DigestVector &v : kFips180_1) {
        SCOPED_TRACE(v.msg);
        expect_digest_every_way(kSHA1Engine, text(v.msg), v.digest);
    }
}

TEST_P(SHA1OnEachPath, MillionAInPieces) {
    const Bytes msg(1000000, 'a');
    EXPECT_EQ(hex(hash_whole(kSHA1Engine, msg)), kMillionA);
    uint8_t out[20];
    ktSHA1(msg.data(), uint32_t(msg.size()), out);
    EXPECT_EQ(hex(out, 20), kMillionA);
    for (size_t piece : {1, 63, 64, 65}) {
        SCOPED_TRACE(piece);
        std::vector<size_t> pieces(msg.size() / piece, piece);
        pieces.push_back(msg.size() % piece);
        EXPECT_EQ(hex(hash_pieces(kSHA1Engine, msg.data(), pieces)), kMillionA);
    }
}

TEST_P(SHA1OnEachPath, AgreesWithOpenSSL) { expect_agrees_with_peer(kSHA1Engine, openssl_sha1, 1801); }

TEST_P(SHA1OnEachPath, SelfTestsPass) {
    EXPECT_EQ(ktSHA1Test(), 1);
    EXPECT_EQ(ktSHA1HmacTest(), 1);
}

TEST(SHA1, BlockBufferPacksPendingBytesBigEndian) {
    Bytes ctx = absorbed_context(text("abcdefg"), nullptr);
    const ktSHA1Context *c = as_sha1(ctx);
    EXPECT_EQ(c->pending, 7);
    EXPECT_EQ(bit_count(c), 56u);
    EXPECT_EQ(c->buffer[0], 0x61626364u);
    EXPECT_EQ(c->buffer[1], 0x65666700u);  // the word being filled: unfilled low bytes zero
    for (int i = 2; i < 16; ++i) EXPECT_EQ(c->buffer[i], 0u);
    EXPECT_EQ(chaining_digest(c), "67452301efcdab8998badcfe10325476c3d2e1f0");  // nothing compressed yet
}

// ktSHA1Pad against a model of its absorption written from its definition;
// the digest after Final comes from OpenSSL over the modelled bytes.
TEST_P(SHA1OnEachPath, PadAbsorbsThePendingBytesAgainInAPaddedBlock) {
    std::mt19937 rng(2202);
    for (size_t len = 0; len <= 140; ++len) {
        SCOPED_TRACE(len);
        const Bytes msg = random_bytes(rng, len);
        const Bytes absorbed = sha1_pad_absorption(msg);
        Bytes ctx = absorbed_context(msg, ktSHA1Pad);
        const ktSHA1Context *c = as_sha1(ctx);
        EXPECT_EQ(c->pending, int32_t(len % 64));
        EXPECT_EQ(bit_count(c), 8 * absorbed.size());
        EXPECT_EQ(pending_bytes(c), Bytes(absorbed.end() - long(len % 64), absorbed.end()));
        uint8_t out[20];
        ktSHA1Final(ctx.data(), out);
        EXPECT_EQ(hex(out, 20), hex(openssl_sha1(absorbed)));
    }
}

TEST_P(SHA1OnEachPath, PadAfterAbcAbsorbsAbcTwice) {
    Bytes ctx = absorbed_context(text("abc"), ktSHA1Pad);
    const ktSHA1Context *c = as_sha1(ctx);
    EXPECT_EQ(c->pending, 3);
    EXPECT_EQ(bit_count(c), 536u);
    EXPECT_EQ(c->buffer[0], 0x00001800u);  // the last three bytes of the 64-bit count 24
    // "abc", then "abc", 0x80, 52 zeros and the first five count bytes: one block.
    const Bytes first_block = concat({text("abcabc"), {0x80}, Bytes(52 + 5, 0)});
    Bytes expect = new_context(kSHA1Engine);
    ktSHA1Init(expect.data());
    ktSHA1Update(expect.data(), first_block.data(), 64);
    EXPECT_EQ(chaining_digest(c), chaining_digest(as_sha1(expect)));
}

TEST_P(SHA1OnEachPath, PadWithNoRoomForTheCountStoresTheGrownCount) {
    // 60 pending bytes: two local blocks, the second carrying 480 + 512 bits.
    const Bytes msg(60, 'q');
    Bytes ctx = absorbed_context(msg, ktSHA1Pad);
    const ktSHA1Context *c = as_sha1(ctx);
    EXPECT_EQ(c->pending, 60);
    EXPECT_EQ(bit_count(c), 480u + 1024u);
    // Pending byte i is byte i + 4 of the second block, whose bytes 56-63 hold the count.
    EXPECT_EQ(c->buffer[13], 0u);
    EXPECT_EQ(c->buffer[14], 992u);
}

TEST_P(SHA1OnEachPath, BothPadsAgreeOnABlockBoundary) {
    for (size_t len : {0, 64, 128}) {
        SCOPED_TRACE(len);
        const Bytes msg(len, 'z');
        Bytes a = absorbed_context(msg, ktSHA1Pad), b = absorbed_context(msg, ktSHA1Pad_new);
        EXPECT_EQ(chaining_digest(as_sha1(a)), chaining_digest(as_sha1(b)));
        EXPECT_EQ(bit_count(as_sha1(a)), bit_count(as_sha1(b)));
        EXPECT_EQ(as_sha1(a)->pending, 0);
        EXPECT_EQ(as_sha1(b)->pending, 0);
    }
    Bytes a = absorbed_context(text("abc"), ktSHA1Pad), b = absorbed_context(text("abc"), ktSHA1Pad_new);
    EXPECT_NE(chaining_digest(as_sha1(a)), chaining_digest(as_sha1(b)));
}
