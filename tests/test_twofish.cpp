// Twofish: the known answers of the Twofish paper, the fixed tables, the
// prockey layout and the refused key lengths, the full g tables of each
// builder, CBC in the library's scheme on each path, agreement with nettle,
// and concurrent first key set-ups.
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
#include "cpu_paths.h"
#include "prockeys.h"
#include "test_util.h"
#include "twofish.h"
#include "twofish_tables.h"

namespace {

using kt::prockey::TwofishKey;
constexpr size_t kK = offsetof(TwofishKey, K);    // the expanded key words
constexpr size_t kS = offsetof(TwofishKey, S);    // the S-box key words
constexpr size_t kSB = offsetof(TwofishKey, SB);  // the key-dependent S-box bytes

// A prockey on the heap at exactly its stated size, so ASan sees overruns.
struct TwofishKs {
    std::unique_ptr<uint8_t[]> p{new uint8_t[KT_TWOFISH_PROCKEY_SIZE]};
    uint8_t *data() { return p.get(); }
    const uint8_t *data() const { return p.get(); }
    uint32_t word(size_t offset) const {
        uint32_t w;
        std::memcpy(&w, p.get() + offset, 4);
        return w;
    }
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

struct CipherVector {
    const char *key, *plain, *cipher;
};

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
    {"0000000000000000000000000000000000000000000000000000000000000000", "00000000000000000000000000000000",
     "57ff739d4dc92c1bd7fc01700cc8216f"},
    {"0123456789abcdeffedcba987654321000112233445566778899aabbccddeeff", "00000000000000000000000000000000",
     "37527be0052334b89f0cfccae87cfa20"},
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
    struct Case {
        uint32_t bits, k;
    };
    for (const Case c :
         {Case{128, 2}, Case{160, 2}, Case{191, 2}, Case{192, 3}, Case{255, 3}, Case{256, 4}, Case{319, 4}}) {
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

// ---------------------------------------------------------------------------
// The stored S-box key words and key-dependent S-box bytes, which the block
// transforms never read back as words: rebuilt here from the Twofish paper's
// definitions (§4.2 MDS, §4.3 RS matrix, §4.3.2 h, §4.3.5 q0 and q1).

uint8_t gf_mul(uint8_t a, uint8_t b, unsigned poly) {
    unsigned r = 0, x = a;
    for (; b; b >>= 1, x = (x << 1) ^ ((x & 0x80) ? poly : 0))
        if (b & 1) r ^= x;
    return uint8_t(r);
}

// q0 and q1 by the nibble construction of §4.3.5 from their t-tables.
struct QPerms {
    uint8_t q[2][256];
    QPerms() {
        static const uint8_t t[2][4][16] = {
            {{8, 1, 7, 13, 6, 15, 3, 2, 0, 11, 5, 9, 14, 12, 10, 4},
             {14, 12, 11, 8, 1, 2, 3, 5, 15, 4, 10, 6, 7, 0, 9, 13},
             {11, 10, 5, 14, 6, 13, 9, 0, 12, 8, 15, 3, 2, 4, 7, 1},
             {13, 7, 15, 4, 1, 2, 6, 14, 9, 11, 3, 0, 8, 5, 12, 10}},
            {{2, 8, 11, 13, 15, 7, 6, 14, 3, 1, 9, 4, 0, 10, 12, 5},
             {1, 14, 2, 11, 4, 12, 3, 7, 6, 13, 10, 5, 15, 9, 0, 8},
             {4, 12, 7, 5, 1, 6, 9, 10, 0, 14, 13, 8, 2, 11, 3, 15},
             {11, 9, 5, 1, 12, 3, 13, 14, 6, 4, 7, 15, 2, 0, 8, 10}},
        };
        auto ror4 = [](unsigned v) { return ((v >> 1) | (v << 3)) & 15; };
        for (int n = 0; n < 2; ++n)
            for (unsigned x = 0; x < 256; ++x) {
                unsigned a = x >> 4, b = x & 15;
                for (int step = 0; step < 2; ++step) {
                    const unsigned a1 = a ^ b, b1 = (a ^ ror4(b) ^ (8 * a)) & 15;
                    a = t[n][2 * step][a1];
                    b = t[n][2 * step + 1][b1];
                }
                q[n][x] = uint8_t(16 * b + a);
            }
    }
};
const QPerms kQ;

// S_i = RS * (m_8i .. m_8i+7) over GF(2^8) modulo x^8 + x^6 + x^3 + x^2 + 1.
uint32_t rs_word(const uint8_t *m) {
    static const uint8_t rs[4][8] = {
        {0x01, 0xa4, 0x55, 0x87, 0x5a, 0x58, 0xdb, 0x9e},
        {0xa4, 0x56, 0x82, 0xf3, 0x1e, 0xc6, 0x68, 0xe5},
        {0x02, 0xa1, 0xfc, 0xc1, 0x47, 0xae, 0x3d, 0x19},
        {0xa4, 0x55, 0x87, 0x5a, 0x58, 0xdb, 0x9e, 0x03},
    };
    uint32_t s = 0;
    for (int row = 0; row < 4; ++row) {
        uint8_t v = 0;
        for (int c = 0; c < 8; ++c) v ^= gf_mul(rs[row][c], m[c], 0x14d);
        s |= uint32_t(v) << (8 * row);
    }
    return s;
}

// Byte j of h(x, L) for k words L[0..k-1], stopped before the last q: the
// layers of §4.3.2 from L[k-1] inwards.
uint8_t h_byte_before_last_q(unsigned j, uint8_t x, const uint32_t *L, unsigned k) {
    static const uint8_t layer[4][4] = {{1, 0, 0, 1}, {1, 1, 0, 0}, {0, 1, 0, 1}, {0, 0, 1, 1}};
    for (unsigned i = k; i-- > 0;) x = uint8_t(kQ.q[layer[4 - 1 - i][j]][x] ^ (L[i] >> (8 * j)));
    return x;
}

// Word x of the key-dependent table of g's byte j, from SB[j][x]: MDS column
// j times the byte after its last q (q1 for bytes 0 and 2, q0 for 1 and 3).
uint32_t g_table_word(unsigned j, uint8_t sb) {
    static const uint8_t mds[4][4] = {{0x01, 0xef, 0x5b, 0x5b},
                                      {0x5b, 0xef, 0xef, 0x01},
                                      {0xef, 0x5b, 0x01, 0xef},
                                      {0xef, 0x01, 0xef, 0x5b}};
    const uint8_t y = kQ.q[(j & 1) ? 0 : 1][sb];
    uint32_t col = 0;
    for (unsigned i = 0; i < 4; ++i) col |= uint32_t(gf_mul(mds[i][j], y, 0x169)) << (8 * i);
    return col;
}

TEST(Twofish, SBoxKeyAndBytesFollowTheDefinitions) {
    ASSERT_EQ(kQ.q[0][0], 0xa9);  // the paper's q0 and q1 tables begin a9 67 b3 and 75 f3 c6
    ASSERT_EQ(kQ.q[0][2], 0xb3);
    ASSERT_EQ(kQ.q[1][0], 0x75);
    ASSERT_EQ(kQ.q[1][2], 0xc6);
    std::mt19937 rng(0x5b0c);
    std::vector<Bytes> keys;
    for (const CipherVector &v : kTwofish) keys.push_back(unhex(v.key));
    for (size_t len : {16, 24, 32}) keys.push_back(random_bytes(rng, len));
    for (const Bytes &key : keys) {
        SCOPED_TRACE("key " + hex(key));
        const unsigned k = unsigned(key.size() / 8);
        const TwofishKs ks = make_ks(key.data(), uint32_t(8 * key.size()));
        uint32_t L[4];  // slot i holds S(k-1-i)
        for (unsigned i = 0; i < k; ++i) L[k - 1 - i] = rs_word(key.data() + 8 * i);
        for (unsigned slot = 0; slot < k; ++slot)
            EXPECT_EQ(ks.word(kS + 4 * slot), L[slot]) << "S slot " << slot;
        for (unsigned j = 0; j < 4; ++j)
            for (unsigned x = 0; x < 256; ++x)
                ASSERT_EQ(ks.data()[kSB + 256 * j + x], h_byte_before_last_q(j, uint8_t(x), L, k))
                    << "SB[" << j << "][" << x << "]";
#if KT_HAVE_NETTLE
        // nettle keeps MDS column j times the whole h byte: the last q (q1 for
        // bytes 0 and 2, q0 for 1 and 3) is exactly what SB leaves out.
        twofish_ctx peer;
        twofish_set_key(&peer, key.size(), key.data());
        for (unsigned j = 0; j < 4; ++j)
            for (unsigned x = 0; x < 256; ++x)
                ASSERT_EQ(g_table_word(j, ks.data()[kSB + 256 * j + x]), peer.s_box[j][x])
                    << "SB[" << j << "][" << x << "]";
#endif
    }
}

// The library's q permutations and MDS product tables, which the compiler
// builds, against the test's own construction from the definitions: every
// entry, since the static checks beside the tables pin only a few.
TEST(Twofish, FixedTablesFollowTheDefinitions) {
    for (unsigned n = 0; n < 2; ++n)
        for (unsigned x = 0; x < 256; ++x)
            ASSERT_EQ(kt::twofish::tables.q[n][x], kQ.q[n][x]) << "q" << n << "[" << x << "]";
    for (unsigned j = 0; j < 4; ++j)
        for (unsigned x = 0; x < 256; ++x)
            ASSERT_EQ(kt::twofish::tables.mt[j][x], g_table_word(j, uint8_t(x)))
                << "MDS column " << j << " at " << x;
}

// The paths of the non-portable code, each as the feature mask that selects
// it and the features it needs: full tables built by table loads, by SSSE3
// or by AVX2 shuffles (which also let them pay from fewer blocks).
struct TwofishPath {
    const char *name;
    uint32_t mask, needs;
};
void PrintTo(const TwofishPath &p, std::ostream *os) { *os << p.name; }
constexpr TwofishPath kTwofishPaths[] = {
    {"Loads", kt::kCpuAll & ~(kt::kCpuSsse3 | kt::kCpuAvx2), 0},
    {"Ssse3", kt::kCpuAll & ~kt::kCpuAvx2, kt::kCpuSsse3},
    {"Avx2", kt::kCpuAll, kt::kCpuSsse3 | kt::kCpuAvx2},
};

class TwofishPaths : public testing::TestWithParam<TwofishPath> {
  protected:
    void SetUp() override {
        if (!cpu_has(GetParam().needs)) GTEST_SKIP() << kNoFastPath;
    }
};

// The full g tables that long CBC calls build: every word must follow the
// definitions, for keys of each length, written to memory that is only
// 4-byte aligned and not beyond the 4 KiB.
TEST_P(TwofishPaths, FullTablesFollowTheDefinitions) {
    ScopedCpuMask mask(GetParam().mask);
    std::mt19937 rng(0x7ab1e5);
    for (size_t key_len : {16, 24, 32, 16, 24, 32}) {
        const Bytes key = random_bytes(rng, key_len);
        SCOPED_TRACE("key " + hex(key));
        const TwofishKs ks = make_ks(key.data(), uint32_t(8 * key_len));
        std::vector<uint32_t> buf(1 + 1024 + 1, 0xdeadbeef);  // a canary word each side
        auto *w = reinterpret_cast<uint32_t(*)[256]>(buf.data() + 1);
        kt::twofish_full_tables(w, ks.data() + kSB);
        EXPECT_EQ(buf.front(), 0xdeadbeef);
        EXPECT_EQ(buf.back(), 0xdeadbeef);
        for (unsigned j = 0; j < 4; ++j)
            for (unsigned x = 0; x < 256; ++x)
                ASSERT_EQ(w[j][x], g_table_word(j, ks.data()[kSB + 256 * j + x]))
                    << "table " << j << " word " << x;
    }
}

// CBC on the path gives the portable walk's bytes and IV both ways: every
// count of blocks from 0 to 20 (both sides of where each path starts to build
// the full tables), then random ones, at offsets 0..3, whole and in two calls.
TEST_P(TwofishPaths, CbcMatchesPortable) {
    std::mt19937 rng(0x2fc8);
    for (uint32_t bits : {128u, 192u, 256u}) {
        const Bytes key = random_bytes(rng, bits / 8);
        const TwofishKs ks = make_ks(key.data(), bits);
        for (int trial = 0; trial < 60; ++trial) {
            const size_t len = 16 * (trial <= 20 ? trial : rng() % 80) + (trial % 3 == 0 ? rng() % 16 : 0);
            const size_t off = rng() % 4, cut = len ? rng() % (len + 1) : 0;
            const Bytes plain = random_bytes(rng, off + len), iv0 = random_bytes(rng, 16);
            SCOPED_TRACE(std::to_string(bits) + "-bit key, length " + std::to_string(len) + " at +" +
                         std::to_string(off) + ", cut at " + std::to_string(cut));
            for (auto fn : {kttwofish_cbc_encrypt, kttwofish_cbc_decrypt}) {
                Bytes out[2] = {plain, plain}, iv[2] = {iv0, iv0};
                for (int portable = 0; portable < 2; ++portable) {
                    ScopedCpuMask mask(portable ? 0 : GetParam().mask);
                    uint8_t *d = out[portable].data() + off;
                    if (portable) {
                        fn(d, int32_t(len), ks.data(), iv[portable].data());
                    } else {  // the same in two calls: the IV carries the chain
                        fn(d, int32_t(cut / 16 * 16), ks.data(), iv[portable].data());
                        fn(d + cut / 16 * 16, int32_t(len - cut / 16 * 16), ks.data(), iv[portable].data());
                    }
                }
                ASSERT_EQ(hex(out[0]), hex(out[1])) << (fn == kttwofish_cbc_encrypt ? "encrypt" : "decrypt");
                ASSERT_EQ(hex(iv[0]), hex(iv[1])) << (fn == kttwofish_cbc_encrypt ? "encrypt" : "decrypt");
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, TwofishPaths, testing::ValuesIn(kTwofishPaths),
                         [](const testing::TestParamInfo<TwofishPath> &p) { return p.param.name; });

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

// Each path through the scheme: the portable block-by-block walk (mask 0)
// and the default, whose decryption takes two or four blocks at once and
// whose longer calls build full key-dependent tables first.
class TwofishCbc : public CpuPathTest<CpuPath> {};

TEST_P(TwofishCbc, Scheme) {
    use_cpu_path(GetParam(), true);
    std::mt19937 rng(1998);
    for (uint32_t bits : {128u, 256u}) {
        const Bytes key = random_bytes(rng, bits / 8);
        auto ks = std::make_shared<TwofishKs>(make_ks(key.data(), bits));
#if KT_HAVE_NETTLE
        auto peer = std::make_shared<twofish_ctx>();
        twofish_set_key(peer.get(), key.size(), key.data());
        auto reference = [peer](const uint8_t *in, uint8_t *out) {
            twofish_encrypt(peer.get(), 16, out, in);
        };
#else  // the known answers above pin the library's own block function
        auto reference = [ks](const uint8_t *in, uint8_t *out) {
            std::memcpy(out, in, 16);
            kttwofish_block_encrypt(out, ks->data());
        };
#endif
        check_cbc_scheme(
            CbcCipher{
                "Twofish-" + std::to_string(bits), 16,
                [ks](uint8_t *d, int32_t n, uint8_t *iv) { kttwofish_cbc_encrypt(d, n, ks->data(), iv); },
                [ks](uint8_t *d, int32_t n, uint8_t *iv) { kttwofish_cbc_decrypt(d, n, ks->data(), iv); },
                reference},
            bits);
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, TwofishCbc, kCpuPaths);

// Both sides of where each path starts to build the full tables (8 to 16
// blocks) and of the four-block groups of decryption: every count from 0 to
// 19 blocks, then random ones.
TEST(Twofish, CbcPathsAgree) {
    std::mt19937 rng(0x7f15);
    for (uint32_t bits : {128u, 192u, 256u}) {
        const Bytes key = random_bytes(rng, bits / 8);
        auto ks = std::make_shared<TwofishKs>(make_ks(key.data(), bits));
        check_cbc_paths_agree(
            CbcCipher{
                "Twofish-" + std::to_string(bits),
                16,
                [ks](uint8_t *d, int32_t n, uint8_t *iv) { kttwofish_cbc_encrypt(d, n, ks->data(), iv); },
                [ks](uint8_t *d, int32_t n, uint8_t *iv) { kttwofish_cbc_decrypt(d, n, ks->data(), iv); },
                {}},
            bits, 40);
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
        for (size_t i = 0; i < 40; ++i) ASSERT_EQ(ks.word(kK + 4 * i), peer.keys[i]) << "K" << i;

        const Bytes block = random_bytes(rng, 16);
        Bytes ours = block, theirs(16);
        kttwofish_block_decrypt(ours.data(), ks.data());
        twofish_decrypt(&peer, 16, theirs.data(), block.data());
        ASSERT_EQ(hex(ours), hex(theirs));

        const Bytes plain = random_bytes(rng, 16 * (1 + rng() % 8)), iv0 = random_bytes(rng, 16);
        const twofish_ctx *pk = &peer;
        const Bytes expect = reference_cbc_encrypt(
            CbcCipher{
                "", 16, {}, {}, [pk](const uint8_t *in, uint8_t *out) { twofish_encrypt(pk, 16, out, in); }},
            plain, iv0);
        Bytes data = plain, iv = iv0;
        kttwofish_cbc_encrypt(data.data(), static_cast<int32_t>(data.size()), ks.data(), iv.data());
        ASSERT_EQ(hex(data), hex(expect));
    }
}
#endif

// Many threads make their first key set-up and block call at the same
// moment: every prockey and ciphertext comes out the same. ctest runs each
// test in a process of its own, where this is the first Twofish use; under
// ThreadSanitizer any state the calls shared would show up as a race.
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
    {"cbc_encrypt",
     [](uint8_t *b, const uint8_t *ks) {
         uint8_t iv[16] = {0};
         kttwofish_cbc_encrypt(b, 16, ks, iv);
     },
     true},
    {"cbc_decrypt",
     [](uint8_t *b, const uint8_t *ks) {
         uint8_t iv[16] = {0};
         kttwofish_cbc_decrypt(b, 16, ks, iv);
     },
     false},
};

// A prockey holds nothing process-specific, so one made in another process
// works here even before this process has made a key of its own: no call
// depends on state that a key set-up would leave behind. ctest runs each
// case in a process of its own, where the call under test is the process's
// first Twofish use (the child's set-up does not count).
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
                         [](const testing::TestParamInfo<FirstUse> &p) { return p.param.name; });
#endif

}  // namespace
