// Twofish: the known answers of the Twofish paper, the prockey layout and the
// refused key lengths, CBC in the library's scheme, agreement with nettle, and
// concurrent first key set-ups.
#include <gtest/gtest.h>

#if KT_HAVE_NETTLE
#include <nettle/twofish.h>
#endif

#include <atomic>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "cbc_scheme_checks.h"
#include "test_util.h"

namespace {

constexpr size_t kS = 4 + 160;    // offset of the S-box key words
constexpr size_t kSB = kS + 16;   // offset of the key-dependent S-box bytes

// A prockey on the heap at exactly its stated size, so ASan sees overruns.
struct TwofishKs {
    std::unique_ptr<uint8_t[]> p{new uint8_t[KT_TWOFISH_PROCKEY_SIZE]};
    uint8_t *data() { return p.get(); }
    const uint8_t *data() const { return p.get(); }
    uint32_t word(size_t offset) const { uint32_t w; std::memcpy(&w, p.get() + offset, 4); return w; }
    uint32_t k() const { return word(0); }
    Bytes bytes() const { return Bytes(p.get(), p.get() + KT_TWOFISH_PROCKEY_SIZE); }
    // Every field the key set-up writes: k, K[40], S[0..k-1] and SB.
    std::string written() const {
        const size_t s_len = 4 * std::min<uint32_t>(k(), 4);
        return hex(p.get(), kS) + "|" + hex(p.get() + kS, s_len) + "|" +
               hex(p.get() + kSB, KT_TWOFISH_PROCKEY_SIZE - kSB);
    }
};

TwofishKs make_ks(const uint8_t *key, uint32_t bits, uint8_t fill = 0xa5) {
    TwofishKs ks;
    std::memset(ks.data(), fill, KT_TWOFISH_PROCKEY_SIZE);
    kttwofish_prockey(key, ks.data(), bits);
    return ks;
}

struct CipherVector { const char *key, *plain, *cipher; };

// The Twofish paper: appendix A's known answers for 128-, 192- and 256-bit
// keys, and the start of its ecb_tbl chains (all-zero keys and plaintext,
// then each ciphertext becoming the next plaintext and key).
constexpr CipherVector kTwofish[] = {
    {"00000000000000000000000000000000", "00000000000000000000000000000000",
     "9f589f5cf6122c32b6bfec2f2ae8c35a"},
    {"00000000000000000000000000000000", "9f589f5cf6122c32b6bfec2f2ae8c35a",
     "d491db16e7b1c39e86cb086b789f5419"},
    {"9f589f5cf6122c32b6bfec2f2ae8c35a", "d491db16e7b1c39e86cb086b789f5419",
     "019f9809de1711858faac3a3ba20fbc3"},
    {"000000000000000000000000000000000000000000000000", "00000000000000000000000000000000",
     "efa71f788965bd4453f860178fc19101"},
    {"0123456789abcdeffedcba98765432100011223344556677", "00000000000000000000000000000000",
     "cfd1d2e5a9be9cdf501f13b892bd2248"},
    {"0000000000000000000000000000000000000000000000000000000000000000",
     "00000000000000000000000000000000", "57ff739d4dc92c1bd7fc01700cc8216f"},
    {"0123456789abcdeffedcba987654321000112233445566778899aabbccddeeff",
     "00000000000000000000000000000000", "37527be0052334b89f0cfccae87cfa20"},
};

TEST(Twofish, PaperKnownAnswers) {
    EXPECT_EQ(kttwofish_prockey_size(), 1204u);
    for (const CipherVector &v : kTwofish) {
        SCOPED_TRACE(std::string(v.key) + " / " + v.plain);
        const Bytes key = unhex(v.key);
        TwofishKs ks = make_ks(key.data(), static_cast<uint32_t>(8 * key.size()));
        EXPECT_EQ(ks.k(), key.size() / 8);
        Bytes block = unhex(v.plain);
        kttwofish_block_encrypt(block.data(), ks.data());
        EXPECT_EQ(hex(block), v.cipher);
        kttwofish_block_decrypt(block.data(), ks.data());
        EXPECT_EQ(hex(block), v.plain);

        // One CBC block under an all-zero IV is one raw block.
        Bytes data = unhex(v.plain), iv(16, 0);
        kttwofish_cbc_encrypt(data.data(), 16, ks.data(), iv.data());
        EXPECT_EQ(hex(data), v.cipher);
        EXPECT_EQ(hex(iv), v.cipher);
    }
}

// Key lengths are rounded down to whole 64-bit words; exactly 8*k key bytes
// are read, which a heap buffer of that size shows under ASan.
TEST(Twofish, KeyLengthRounding) {
    std::mt19937 rng(128);
    const Bytes key = random_bytes(rng, 32);
    struct Case { uint32_t bits, k; };
    for (const Case c : {Case{128, 2}, Case{160, 2}, Case{191, 2}, Case{192, 3}, Case{255, 3},
                         Case{256, 4}, Case{319, 4}}) {
        SCOPED_TRACE(std::to_string(c.bits) + " bits");
        std::unique_ptr<uint8_t[]> exact(new uint8_t[8 * c.k]);
        std::memcpy(exact.get(), key.data(), 8 * c.k);
        const TwofishKs ks = make_ks(exact.get(), c.bits);
        EXPECT_EQ(ks.k(), c.k);
        EXPECT_EQ(ks.written(), make_ks(key.data(), 64 * c.k).written());
    }
}

// Outside 128..319 bits the whole prockey is zero-filled (key word count 0,
// which no usable prockey has) and the key is not read at all.
TEST(Twofish, RefusedKeyLengths) {
    for (uint32_t bits : {0u, 1u, 64u, 127u, 320u, 384u, 512u, 0x80000000u, 0xffffffffu}) {
        SCOPED_TRACE(std::to_string(bits) + " bits");
        Guarded ks(Bytes(KT_TWOFISH_PROCKEY_SIZE, 0xa5));
        kttwofish_prockey(nullptr, ks.data(), bits);
        EXPECT_EQ(hex(ks.payload()), hex(Bytes(KT_TWOFISH_PROCKEY_SIZE, 0)));
        EXPECT_TRUE(ks.intact());
    }
}

// The key set-up writes every field but the S slots from k on, so two
// prockeys of one key agree wherever it writes, whatever the buffers held.
TEST(Twofish, ProckeyWrittenFields) {
    std::mt19937 rng(1204);
    for (uint32_t bits : {128u, 192u, 256u}) {
        SCOPED_TRACE(std::to_string(bits) + " bits");
        const Bytes key = random_bytes(rng, bits / 8);
        const TwofishKs a = make_ks(key.data(), bits, 0x00), b = make_ks(key.data(), bits, 0xff);
        EXPECT_EQ(a.written(), b.written());
        for (size_t slot = bits / 64; slot < 4; ++slot) {
            EXPECT_EQ(a.word(kS + 4 * slot), 0x00000000u) << "S slot " << slot;
            EXPECT_EQ(b.word(kS + 4 * slot), 0xffffffffu) << "S slot " << slot;
        }
    }
}

TEST(Twofish, BlockRoundTrip) {
    std::mt19937 rng(16);
    for (int trial = 0; trial < 60; ++trial) {
        const uint32_t bits = 128 + 64 * (trial % 3);
        const Bytes key = random_bytes(rng, bits / 8), plain = random_bytes(rng, 16);
        TwofishKs ks = make_ks(key.data(), bits);
        Bytes block = plain;
        kttwofish_block_encrypt(block.data(), ks.data());
        ASSERT_NE(hex(block), hex(plain));
        kttwofish_block_decrypt(block.data(), ks.data());
        ASSERT_EQ(hex(block), hex(plain)) << "key " << hex(key);
    }
}

TEST(Twofish, CbcScheme) {
    std::mt19937 rng(1998);
    for (uint32_t bits : {128u, 256u}) {
        const Bytes key = random_bytes(rng, bits / 8);
        auto ks = std::make_shared<TwofishKs>(make_ks(key.data(), bits));
#if KT_HAVE_NETTLE
        auto peer = std::make_shared<twofish_ctx>();
        twofish_set_key(peer.get(), key.size(), key.data());
        auto reference = [peer](const uint8_t *in, uint8_t *out) { twofish_encrypt(peer.get(), 16, out, in); };
#else  // the known answers above pin the library's own block function
        auto reference = [ks](const uint8_t *in, uint8_t *out) {
            std::memcpy(out, in, 16);
            kttwofish_block_encrypt(out, ks->data());
        };
#endif
        check_cbc_scheme(
            CbcCipher{"Twofish-" + std::to_string(bits), 16,
                      [ks](uint8_t *d, int32_t n, uint8_t *iv) { kttwofish_cbc_encrypt(d, n, ks->data(), iv); },
                      [ks](uint8_t *d, int32_t n, uint8_t *iv) { kttwofish_cbc_decrypt(d, n, ks->data(), iv); },
                      reference},
            bits);
    }
}

#if KT_HAVE_NETTLE
// The expanded key, single blocks both ways and CBC output against nettle
// over random 128-, 192- and 256-bit keys.
TEST(Twofish, AgreesWithNettle) {
    std::mt19937 rng(0x2f15);
    for (int trial = 0; trial < 150; ++trial) {
        const size_t key_len = 16 + 8 * (trial % 3);
        const Bytes key = random_bytes(rng, key_len);
        SCOPED_TRACE("key " + hex(key));
        TwofishKs ks = make_ks(key.data(), static_cast<uint32_t>(8 * key_len));
        twofish_ctx peer;
        twofish_set_key(&peer, key_len, key.data());
        for (size_t i = 0; i < 40; ++i) ASSERT_EQ(ks.word(4 + 4 * i), peer.keys[i]) << "K" << i;

        const Bytes block = random_bytes(rng, 16);
        Bytes ours = block, theirs(16);
        kttwofish_block_decrypt(ours.data(), ks.data());
        twofish_decrypt(&peer, 16, theirs.data(), block.data());
        ASSERT_EQ(hex(ours), hex(theirs));

        const Bytes plain = random_bytes(rng, 16 * (1 + rng() % 8)), iv0 = random_bytes(rng, 16);
        const twofish_ctx *pk = &peer;
        const Bytes expect = reference_cbc_encrypt(
            CbcCipher{"", 16, {}, {}, [pk](const uint8_t *in, uint8_t *out) {
                          twofish_encrypt(pk, 16, out, in);
                      }},
            plain, iv0);
        Bytes data = plain, iv = iv0;
        kttwofish_cbc_encrypt(data.data(), static_cast<int32_t>(data.size()), ks.data(), iv.data());
        ASSERT_EQ(hex(data), hex(expect));
    }
}
#endif

// Many threads make their first key set-up at the same moment: the shared
// tables are built once, no thread reads them half-built, and every prockey
// and ciphertext comes out the same. ctest runs each test in a process of its
// own, where this is the first Twofish use; under ThreadSanitizer a build that
// is not properly once-only shows up as a race.
TEST(TwofishThreads, ConcurrentFirstKeySetUps) {
    const CipherVector &v = kTwofish[6];
    const Bytes key = unhex(v.key);
    constexpr int kThreads = 8;
    std::vector<TwofishKs> prockeys(kThreads);
    std::vector<Bytes> blocks(kThreads, unhex(v.plain));
    std::atomic<int> waiting{kThreads};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            waiting.fetch_sub(1);
            while (waiting.load() > 0) std::this_thread::yield();  // start together
            kttwofish_prockey(key.data(), prockeys[t].data(), 256);
            kttwofish_block_encrypt(blocks[t].data(), prockeys[t].data());
        });
    }
    for (std::thread &th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) {
        SCOPED_TRACE("thread " + std::to_string(t));
        EXPECT_EQ(prockeys[t].written(), prockeys[0].written());
        EXPECT_EQ(hex(blocks[t]), v.cipher);
    }
}

#if !defined(_WIN32)
// A prockey made by a child process and passed back through a pipe.
Bytes prockey_from_child(const Bytes &key, uint32_t bits) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        uint8_t ks[KT_TWOFISH_PROCKEY_SIZE];
        kttwofish_prockey(key.data(), ks, bits);
        _exit(write(fds[1], ks, sizeof ks) == static_cast<ssize_t>(sizeof ks) ? 0 : 1);
    }
    close(fds[1]);
    Bytes ks(KT_TWOFISH_PROCKEY_SIZE);
    size_t got = 0;
    for (ssize_t n; got < ks.size() && (n = read(fds[0], ks.data() + got, ks.size() - got)) > 0;)
        got += static_cast<size_t>(n);
    close(fds[0]);
    int status = 1;
    if (child < 0 || waitpid(child, &status, 0) != child || status != 0 || got != ks.size()) return {};
    return ks;
}

// The first Twofish call of a process, on a prockey made elsewhere, with the
// input it gets and the output it must give.
struct FirstUse {
    const char *name;
    void (*call)(uint8_t *block, const uint8_t *ks);
    bool encrypts;
};
const FirstUse kFirstUses[] = {
    {"block_encrypt", [](uint8_t *b, const uint8_t *ks) { kttwofish_block_encrypt(b, ks); }, true},
    {"block_decrypt", [](uint8_t *b, const uint8_t *ks) { kttwofish_block_decrypt(b, ks); }, false},
    {"cbc_encrypt", [](uint8_t *b, const uint8_t *ks) { uint8_t iv[16] = {0}; kttwofish_cbc_encrypt(b, 16, ks, iv); }, true},
    {"cbc_decrypt", [](uint8_t *b, const uint8_t *ks) { uint8_t iv[16] = {0}; kttwofish_cbc_decrypt(b, 16, ks, iv); }, false},
};

// A prockey holds nothing process-specific, so one made in another process
// works here even before this process has made a key of its own: every block
// transform and CBC call builds the shared tables when they are missing.
// ctest runs each case in a process of its own, where the call under test is
// the process's first Twofish use (the child's set-up does not count: its
// tables die with it).
class TwofishFresh : public testing::TestWithParam<FirstUse> {};
void PrintTo(const FirstUse &use, std::ostream *os) { *os << use.name; }

TEST_P(TwofishFresh, ProckeyFromAnotherProcess) {
    const CipherVector &v = kTwofish[4];
    const Bytes ks = prockey_from_child(unhex(v.key), 192);
    ASSERT_EQ(ks.size(), KT_TWOFISH_PROCKEY_SIZE) << "the child process failed";
    std::unique_ptr<uint8_t[]> exact(new uint8_t[KT_TWOFISH_PROCKEY_SIZE]);
    std::memcpy(exact.get(), ks.data(), ks.size());
    Bytes block = unhex(GetParam().encrypts ? v.plain : v.cipher);
    GetParam().call(block.data(), exact.get());
    EXPECT_EQ(hex(block), GetParam().encrypts ? v.cipher : v.plain);
}

INSTANTIATE_TEST_SUITE_P(FirstCall, TwofishFresh, testing::ValuesIn(kFirstUses),
                         [](const testing::TestParamInfo<FirstUse> &info) { return info.param.name; });
#endif

}  // namespace
