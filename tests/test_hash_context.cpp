// The public context that MD5 and SHA-1 share after their chaining words (a
// 64-bit bit count, sixteen buffer words, the pending count): one suite over
// both engines, and for SHA-1 over the portable code and the SHA-NI path.
// What is particular to one engine (its vectors, its byte order in the buffer,
// ktSHA1Pad) stays in test_md5.cpp and test_sha1.cpp.
// OpenSSL's low-level digests expose their bit count, so it can start past 2^32.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/evp.h>
#include <openssl/md5.h>
#include <openssl/sha.h>

#include <cstddef>

#include "cpu_paths.h"
#include "hash_test_util.h"

namespace {

// OpenSSL's digest of |msg| after |high| << 32 bits that were never fed.
template <typename Ctx, int (*Init)(Ctx *), int (*Update)(Ctx *, const void *, size_t),
          int (*Final)(unsigned char *, Ctx *), size_t kDigestLen>
Bytes peer_after_high_word(const Bytes &msg, uint32_t high) {
    Ctx peer;
    Init(&peer);
    peer.Nh = high;
    Update(&peer, msg.data(), msg.size());
    Bytes out(kDigestLen);
    Final(out.data(), &peer);
    return out;
}

// One engine's public context and the operations the suite needs beyond the
// engine descriptor of hash_test_util.h.
struct ContextEngine {
    const HashEngine *engine;
    size_t context_size, num_state_words;
    bool big_endian;  // words in the digest and the buffer
    size_t count_offset, buffer_offset, pending_offset;
    void (*pad)(void *);  // the standard padding: ktMD5Pad, ktSHA1Pad_new
    void *(*shared_area)();
    void *(*other_shared_area)();  // the other engine's, which must be distinct
    const EVP_MD *(*peer)();
    Bytes (*peer_after_high)(const Bytes &, uint32_t);
    const char *abc_digest;  // RFC 1321 A.5, FIPS 180-1 appendix A
    bool (*fast_path)();     // nullptr: the portable code only

    uint32_t word(const Bytes &ctx, size_t offset) const {
        uint32_t w;
        std::memcpy(&w, ctx.data() + offset, 4);
        return w;
    }
    void set_word(Bytes &ctx, size_t offset, uint32_t w) const { std::memcpy(ctx.data() + offset, &w, 4); }
    uint64_t bit_count(const Bytes &ctx) const {
        return uint64_t(word(ctx, count_offset + 4)) << 32 | word(ctx, count_offset);
    }
    int32_t pending(const Bytes &ctx) const { return int32_t(word(ctx, pending_offset)); }
    // The chaining words written in the digest's byte order.
    std::string chaining_digest(const Bytes &ctx) const {
        Bytes out;
        for (size_t i = 0; i < num_state_words; ++i) {
            const uint32_t w = word(ctx, 4 * i);
            for (int j = 0; j < 4; ++j) out.push_back(uint8_t(w >> (big_endian ? 24 - 8 * j : 8 * j)));
        }
        return hex(out);
    }
    Bytes digest(const Bytes &msg) const { return openssl_digest(peer(), msg); }
    Bytes absorbed(const Bytes &msg) const {
        Bytes ctx = new_context(*engine);
        engine->init(ctx.data());
        engine->update(ctx.data(), msg.data(), uint32_t(msg.size()));
        return ctx;
    }
};

const ContextEngine kMD5Context = {
    &kMD5Engine,
    92,
    4,
    false,
    offsetof(ktMD5Context, count),
    offsetof(ktMD5Context, buffer),
    offsetof(ktMD5Context, pending),
    ktMD5Pad,
    ktMD5State,
    ktSHA1State,
    EVP_md5,
    peer_after_high_word<MD5_CTX, MD5_Init, MD5_Update, MD5_Final, 16>,
    "900150983cd24fb0d6963f7d28e17f72",
    nullptr,
};
const ContextEngine kSHA1Context = {
    &kSHA1Engine,
    96,
    5,
    true,
    offsetof(ktSHA1Context, count),
    offsetof(ktSHA1Context, buffer),
    offsetof(ktSHA1Context, pending),
    ktSHA1Pad_new,
    ktSHA1State,
    ktMD5State,
    EVP_sha1,
    peer_after_high_word<SHA_CTX, SHA1_Init, SHA1_Update, SHA1_Final, 20>,
    "a9993e364706816aba3e25717850c26c9cd0d89d",
    kt::cpu_has_shani,
};

struct Case {
    const ContextEngine *e;
    CpuPath path;
};
void PrintTo(const Case &c, std::ostream *os) { *os << c.e->engine->name << " " << path_name(c.path); }

class HashContext : public CpuPathTest<Case> {
  protected:
    void SetUp() override {
        const Case &c = GetParam();
        if (!use_cpu_path(c.path, c.e->fast_path && c.e->fast_path())) GTEST_SKIP() << kNoFastPath;
    }
    const ContextEngine &e() const { return *GetParam().e; }
    const HashEngine &h() const { return *GetParam().e->engine; }
};
INSTANTIATE_TEST_SUITE_P(Engines, HashContext,
                         ::testing::Values(Case{&kMD5Context, CpuPath::Portable},
                                           Case{&kSHA1Context, CpuPath::Portable},
                                           Case{&kSHA1Context, CpuPath::Fast}),
                         [](const auto &param_info) {
                             return std::string(param_info.param.e == &kMD5Context ? "MD5" : "SHA1") + "_" +
                                    path_name(param_info.param.path);
                         });

}  // namespace

TEST_P(HashContext, StateSizeIsTheContextSize) { EXPECT_EQ(h().state_size(), e().context_size); }

TEST_P(HashContext, ZeroLengthAndNullContextDoNothing) {
    Bytes ctx = e().absorbed(text("abc"));
    const Bytes before = ctx;
    h().update(ctx.data(), nullptr, 0);
    EXPECT_EQ(ctx, before);

    h().update(nullptr, "abc", 3);
    Guarded digest(Bytes(h().digest_len, 0x5a));
    h().final(nullptr, digest.data());
    EXPECT_EQ(digest.payload(), Bytes(h().digest_len, 0x5a));
    EXPECT_TRUE(digest.intact());
}

// Pad (MD5) and Pad_new (SHA-1) absorb the standard padding as input: the
// chaining words then hold the digest, and later input continues after it.
TEST_P(HashContext, StandardPadAbsorbsThePaddingAndKeepsTheContextOpen) {
    std::mt19937 rng(1828);
    for (size_t len : {0, 1, 3, 55, 56, 63, 64, 65, 119, 120, 130, 200}) {
        SCOPED_TRACE(len);
        const Bytes msg = random_bytes(rng, len), more = random_bytes(rng, 10);
        Bytes ctx = e().absorbed(msg), out(h().digest_len);
        e().pad(ctx.data());
        const Bytes padded = concat({msg, standard_padding(len, e().big_endian)});
        EXPECT_EQ(e().chaining_digest(ctx), hex(e().digest(msg)));
        EXPECT_EQ(e().pending(ctx), 0);
        EXPECT_EQ(e().bit_count(ctx), 8 * padded.size());
        h().update(ctx.data(), more.data(), uint32_t(more.size()));
        h().final(ctx.data(), out.data());
        EXPECT_EQ(hex(out), hex(e().digest(concat({padded, more}))));
    }
}

TEST_P(HashContext, FinalLeavesTheDigestAndLengthInTheContext) {
    std::mt19937 rng(56);
    for (size_t len : {0, 3, 55, 56, 64, 100}) {
        SCOPED_TRACE(len);
        Bytes ctx = e().absorbed(random_bytes(rng, len)), out(h().digest_len);
        h().final(ctx.data(), out.data());
        EXPECT_EQ(e().chaining_digest(ctx), hex(out));
        EXPECT_EQ(e().bit_count(ctx), 8 * len);
        EXPECT_EQ(e().pending(ctx), 0);
    }
}

TEST_P(HashContext, BlockBufferKeepsTheLastBufferedBlock) {
    expect_block_buffer_layout(h(), e().buffer_offset, e().big_endian);
}

TEST_P(HashContext, BitCountCarriesIntoTheHighWord) {
    Bytes ctx = new_context(h());
    h().init(ctx.data());
    e().set_word(ctx, e().count_offset, 0xfffffff8u);  // 2^32 - 8 bits: 63 bytes pending
    e().set_word(ctx, e().pending_offset, 63);
    h().update(ctx.data(), "x", 1);
    EXPECT_EQ(e().word(ctx, e().count_offset), 0u);
    EXPECT_EQ(e().word(ctx, e().count_offset + 4), 1u);
    EXPECT_EQ(e().pending(ctx), 0);
}

// The high word of the bit count is preset in both contexts, as if 2^32 bits
// had gone before: Final and the standard padding must both append it in the
// length.
TEST_P(HashContext, HighWordOfTheBitCountEntersTheLength) {
    constexpr uint32_t kHigh = 0x12345678;
    std::mt19937 rng(29);
    for (size_t len : {0, 3, 56, 100}) {
        SCOPED_TRACE(len);
        const Bytes msg = random_bytes(rng, len);
        const Bytes expect = e().peer_after_high(msg, kHigh);

        Bytes ctx = new_context(h()), out(h().digest_len);
        h().init(ctx.data());
        e().set_word(ctx, e().count_offset + 4, kHigh);
        h().update(ctx.data(), msg.data(), uint32_t(len));
        Bytes padded = ctx;
        h().final(ctx.data(), out.data());
        EXPECT_EQ(hex(out), hex(expect)) << "Final";
        e().pad(padded.data());
        EXPECT_EQ(e().chaining_digest(padded), hex(expect)) << "standard padding";
        EXPECT_EQ(e().word(padded, e().count_offset + 4), kHigh);
    }
}

TEST_P(HashContext, SharedAreaIsStableZeroAndUsable) {
    void *area = e().shared_area();
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(e().shared_area(), area);
    EXPECT_NE(area, e().other_shared_area());
    const size_t size = e().context_size;
    EXPECT_EQ(Bytes(static_cast<uint8_t *>(area), static_cast<uint8_t *>(area) + size), Bytes(size, 0));
    Bytes out(h().digest_len);
    h().init(area);
    h().update(area, "abc", 3);
    h().final(area, out.data());
    EXPECT_EQ(hex(out), e().abc_digest);
    std::memset(area, 0, size);
}
