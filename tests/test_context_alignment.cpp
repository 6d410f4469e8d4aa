// Hash contexts are plain byte buffers: every operation must work on one at
// any address. Each engine runs the same message at offsets 1 to 7 of an
// aligned area and at offset 0, and the digests (and, for MD5 and SHA-1,
// whose Final keeps the context, every context byte) must agree with each
// other and with OpenSSL. On x86 a misaligned word access happens to work,
// so the fault this guards against shows in the UBSan build, which stops at
// the first misaligned access. SHA-1 runs on the portable code and on SHA-NI
// where the CPU has it.
// MD4's peer is OpenSSL's deprecated low-level call (EVP needs the legacy
// provider for it).
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/evp.h>
#include <openssl/opensslconf.h>
#ifndef OPENSSL_NO_MD4
#include <openssl/md4.h>
#endif

#include <cstddef>

#include "cpu_paths.h"
#include "hash_test_util.h"

namespace {

Bytes peer_md5(const Bytes &msg) { return openssl_digest(EVP_md5(), msg); }
Bytes peer_sha1(const Bytes &msg) { return openssl_digest(EVP_sha1(), msg); }
#ifndef OPENSSL_NO_MD4
Bytes peer_md4(const Bytes &msg) {
    Bytes out(16);
    MD4(msg.data(), msg.size(), out.data());
    return out;
}
#else
constexpr Bytes (*peer_md4)(const Bytes &) = nullptr;
#endif

struct AlignedEngine {
    const HashEngine *engine;
    void (*pad)(void *);           // the standard padding (MD4, MD5, SHA-1 Pad_new)
    Bytes (*peer)(const Bytes &);  // nullptr where OpenSSL has none
};

const AlignedEngine kEngines[] = {
    {&kMD4Engine, ktMD4Pad, peer_md4},
    {&kMD5Engine, ktMD5Pad, peer_md5},
    {&kSHA1Engine, ktSHA1Pad_new, peer_sha1},
};

// Pieces that leave the buffer part-filled, fill it exactly, cross a block
// boundary from a part-filled buffer and compress whole blocks straight from
// the input: every path through Update.
const std::vector<size_t> kPieces = {1, 2, 60, 1, 64, 3, 130, 0, 61, 200, 5};

// An area with room for a context at offsets 0 to 7, its start 16-aligned.
struct Area {
    alignas(16) uint8_t bytes[KT_SHA1_STATE_SIZE + 8];
};

// Init, the pieces, Final on a context at |ctx|; |padded| inserts the
// standard padding after the first half of the pieces.
Bytes run(const AlignedEngine &a, uint8_t *ctx, const Bytes &msg, bool padded) {
    const HashEngine &e = *a.engine;
    e.init(ctx);
    size_t at = 0;
    for (size_t i = 0; i < kPieces.size(); ++i) {
        if (padded && i == kPieces.size() / 2) a.pad(ctx);
        e.update(ctx, msg.data() + at, uint32_t(kPieces[i]));
        at += kPieces[i];
    }
    Bytes out(e.digest_len);
    e.final(ctx, out.data());
    return out;
}

size_t total(const std::vector<size_t> &pieces) {
    size_t n = 0;
    for (size_t p : pieces) n += p;
    return n;
}

}  // namespace

class ContextAlignment : public ::testing::TestWithParam<CpuPath> {
  protected:
    void SetUp() override {
        if (!use_cpu_path(GetParam(), kt::cpu_has_shani())) GTEST_SKIP() << kNoFastPath;
    }
    void TearDown() override { kt::cpu_force_portable(false); }
};
INSTANTIATE_TEST_SUITE_P(Paths, ContextAlignment, kCpuPaths,
                         [](const auto &param_info) { return path_name(param_info.param); });

TEST_P(ContextAlignment, EveryOffsetGivesTheSameDigestAndBytes) {
    std::mt19937 rng(7);
    const Bytes msg = random_bytes(rng, total(kPieces));
    for (const AlignedEngine &a : kEngines) {
        const HashEngine &e = *a.engine;
        const size_t size = e.state_size();
        SCOPED_TRACE(e.name);
        for (bool padded : {false, true}) {
            Area reference_area;
            std::memset(reference_area.bytes, 0xee, sizeof reference_area.bytes);
            const Bytes expected = run(a, reference_area.bytes, msg, padded);
            if (!padded && a.peer != nullptr) { EXPECT_EQ(hex(expected), hex(a.peer(msg))); }
            for (size_t offset = 1; offset < 8; ++offset) {
                SCOPED_TRACE("offset " + std::to_string(offset) + (padded ? ", padded" : ""));
                Area area;
                std::memset(area.bytes, 0xee, sizeof area.bytes);
                EXPECT_EQ(hex(run(a, area.bytes + offset, msg, padded)), hex(expected));
                EXPECT_EQ(hex(area.bytes + offset, size), hex(reference_area.bytes, size));
                // Nothing before or after the context is touched.
                for (size_t i = 0; i < offset; ++i) EXPECT_EQ(area.bytes[i], 0xee);
                for (size_t i = offset + size; i < sizeof area.bytes; ++i) EXPECT_EQ(area.bytes[i], 0xee);
            }
        }
    }
}

// ktSHA1Pad reads the buffer words and the count in its own code.
TEST_P(ContextAlignment, Sha1PadAtAnOddAddress) {
    std::mt19937 rng(8);
    for (size_t len : {0u, 3u, 55u, 56u, 64u, 100u}) {
        SCOPED_TRACE(len);
        const Bytes msg = random_bytes(rng, len);
        Area aligned, odd;
        Bytes digests[2];
        uint8_t *ctxs[2] = {aligned.bytes, odd.bytes + 3};
        for (int i = 0; i < 2; ++i) {
            ktSHA1Init(ctxs[i]);
            ktSHA1Update(ctxs[i], msg.data(), uint32_t(msg.size()));
            ktSHA1Pad(ctxs[i]);
            ktSHA1Update(ctxs[i], "tail", 4);
            digests[i].resize(20);
            ktSHA1Final(ctxs[i], digests[i].data());
        }
        EXPECT_EQ(hex(digests[1]), hex(digests[0]));
        EXPECT_EQ(hex(ctxs[1], KT_SHA1_STATE_SIZE), hex(ctxs[0], KT_SHA1_STATE_SIZE));
    }
}
