// RC4: the RFC 6229 keystreams, nettle as a peer on random keys and pieces,
// fast-forward against discarded output, and the calls that must change
// nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>

#include "cpu.h"
#include "rc4.h"
#include "test_util.h"

#if KT_HAVE_NETTLE
#include <nettle/arcfour.h>
#endif

namespace {

constexpr int kRfcOffsets[] = {0,    16,   240,  256,  496,  512,  752,  768,  1008,
                               1024, 1520, 1536, 2032, 2048, 3056, 3072, 4080, 4096};
constexpr int kNumOffsets = sizeof kRfcOffsets / sizeof kRfcOffsets[0];

struct Rc4Vector {
    const char *key;
    const char *stream[kNumOffsets];  // 16 keystream bytes at each offset
};

// RFC 6229 §2, the keys 0x01 0x02 ... of 40, 56, 64, 80, 128, 192 and 256 bits.
constexpr Rc4Vector kRfc6229[] = {
    {"0102030405",
     {"b2396305f03dc027ccc3524a0a1118a8", "6982944f18fc82d589c403a47a0d0919",
      "28cb1132c96ce286421dcaadb8b69eae", "1cfcf62b03eddb641d77dfcf7f8d8c93",
      "42b7d0cdd918a8a33dd51781c81f4041", "6459844432a7da923cfb3eb4980661f6",
      "ec10327bde2beefd18f9277680457e22", "eb62638d4f0ba1fe9fca20e05bf8ff2b",
      "45129048e6a0ed0b56b490338f078da5", "30abbcc7c20b01609f23ee2d5f6bb7df",
      "3294f744d8f9790507e70f62e5bbceea", "d8729db41882259bee4f825325f5a130",
      "1eb14a0c13b3bf47fa2a0ba93ad45b8b", "cc582f8ba9f265e2b1be9112e975d2d7",
      "f2e30f9bd102ecbf75aaade9bc35c43c", "ec0e11c479dc329dc8da7968fe965681",
      "068326a2118416d21f9d04b2cd1ca050", "ff25b58995996707e51fbdf08b34d875"}},
    {"01020304050607",
     {"293f02d47f37c9b633f2af5285feb46b", "e620f1390d19bd84e2e0fd752031afc1",
      "914f02531c9218810df60f67e338154c", "d0fdb583073ce85ab83917740ec011d5",
      "75f81411e871cffa70b90c74c592e454", "0bb87202938dad609e87a5a1b079e5e4",
      "c2911246b612e7e7b903dfeda1dad866", "32828f91502b6291368de8081de36fc2",
      "f3b9a7e3b297bf9ad804512f9063eff1", "8ecb67a9ba1f55a5a067e2b026a3676f",
      "d2aa902bd42d0d7cfd340cd45810529f", "78b272c96e42eab4c60bd914e39d06e3",
      "f4332fd31a079396ee3cee3f2a4ff049", "05459781d41fda7f30c1be7e1246c623",
      "adfd3868b8e51485d5e610017e3dd609", "ad26581c0c5be45f4cea01db2f3805d5",
      "f3172ceffc3b3d997c85ccd5af1a950c", "e74b0b9731227fd37c0ec08a47ddd8b8"}},
    {"0102030405060708",
     {"97ab8a1bf0afb96132f2f67258da15a8", "8263efdb45c4a18684ef87e6b19e5b09",
      "9636ebc9841926f4f7d1f362bddf6e18", "d0a990ff2c05fef5b90373c9ff4b870a",
      "73239f1db7f41d80b643c0c52518ec63", "163b319923a6bdb4527c626126703c0f",
      "49d6c8af0f97144a87df21d91472f966", "44173a103b6616c5d5ad1cee40c863d0",
      "273c9c4b27f322e4e716ef53a47de7a4", "c6d0e7b226259fa9023490b26167ad1d",
      "1fe8986713f07c3d9ae1c163ff8cf9d3", "8369e1a965610be887fbd0c79162aafb",
      "0a0127abb44484b9fbef5abcae1b579f", "c2cdadc6402e8ee866e1f37bdb47e42c",
      "26b51ea37df8e1d6f76fc3b66a7429b3", "bc7683205d4f443dc1f29dda3315c87b",
      "d5fa5a3469d29aaaf83d23589db8c85b", "3fb46e2c8f0f068edce8cdcd7dfc5862"}},
    {"0102030405060708090a",
     {"ede3b04643e586cc907dc21851709902", "03516ba78f413beb223aa5d4d2df6711",
      "3cfd6cb58ee0fdde640176ad0000044d", "48532b21fb6079c9114c0ffd9c04a1ad",
      "3e8cea98017109979084b1ef92f99d86", "e20fb49bdb337ee48b8d8dc0f4afeffe",
      "5c2521eacd7966f15e056544bea0d315", "e067a7031931a246a6c3875d2f678acb",
      "a64f70af88ae56b6f87581c0e23e6b08", "f449031de312814ec6f319291f4a0516",
      "bdae85924b3cb1d0a2e33a30c6d79599", "8a0feddbac865a09bcd127fb562ed60a",
      "b55a0a5b51a12a8be34899c3e047511a", "d9a09cea3ce75fe39698070317a71339",
      "552225ed1177f44584ac8cfa6c4eb5fc", "7e82cbabfc95381b080998442129c2f8",
      "1f135ed14ce60a91369d2322bef25e3c", "08b6be45124a43e2eb77953f84dc8553"}},
    {"0102030405060708090a0b0c0d0e0f10",
     {"9ac7cc9a609d1ef7b2932899cde41b97", "5248c4959014126a6e8a84f11d1a9e1c",
      "065902e4b620f6cc36c8589f66432f2b", "d39d566bc6bce3010768151549f3873f",
      "b6d1e6c4a5e4771cad79538df295fb11", "c68c1d5c559a974123df1dbc52a43b89",
      "c5ecf88de897fd57fed301701b82a259", "eccbe13de1fcc91c11a0b26c0bc8fa4d",
      "e7a72574f8782ae26aabcf9ebcd66065", "bdf0324e6083dcc6d3cedd3ca8c53c16",
      "b40110c4190b5622a96116b0017ed297", "ffa0b514647ec04f6306b892ae661181",
      "d03d1bc03cd33d70dff9fa5d71963ebd", "8a44126411eaa78bd51e8d87a8879bf5",
      "fabeb76028ade2d0e48722e46c4615a3", "c05d88abd50357f935a63c59ee537623",
      "ff38265c1642c1abe8d3c2fe5e572bf8", "a36a4c301ae8ac13610ccbc12256cacc"}},
    {"0102030405060708090a0b0c0d0e0f101112131415161718",
     {"0595e57fe5f0bb3c706edac8a4b2db11", "dfde31344a1af769c74f070aee9e2326",
      "b06b9b1e195d13d8f4a7995c4553ac05", "6bd2378ec341c9a42f37ba79f88a32ff",
      "e70bce1df7645adb5d2c4130215c3522", "9a5730c7fcb4c9af51ffda89c7f1ad22",
      "0485055fd4f6f0d963ef5ab9a5476982", "591fc66bcda10e452b03d4551f6b62ac",
      "2753cc83988afa3e1688a1d3b42c9a02", "93610d523d1d3f0062b3c2a3bbc7c7f0",
      "96c248610aadedfeaf8978c03de8205a", "0e317b3d1c73b9e9a4688f296d133a19",
      "bdf0e6c3cca5b5b9d533b69c56ada120", "88a218b6e2ece1e6246d44c759d19b10",
      "6866397e95c140534f94263421006e40", "32cb0a1e9542c6b3b8b398abc3b0f1d5",
      "29a0b8aed54a132324c62e423f54b4c8", "3cb0f3b5020a98b82af9fe154484a168"}},
    {"0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20",
     {"eaa6bd25880bf93d3f5d1e4ca2611d91", "cfa45c9f7e714b54bdfa80027cb14380",
      "114ae344ded71b35f2e60febad727fd8", "02e1e7056b0f623900496422943e97b6",
      "91cb93c787964e10d9527d999c6f936b", "49b18b42f8e8367cbeb5ef104ba1c7cd",
      "87084b3ba700bade955610672745b374", "e7a7b9e9ec540d5ff43bdb12792d1b35",
      "c799b596738f6b018c76c74b1759bd90", "7fec5bfd9f9b89ce6548309092d7e958",
      "40f250b26d1f096a4afd4c340a588815", "3e34135c79db010200767651cf263073",
      "f656abccf88dd827027b2ce917d464ec", "18b62503bfbc077fbabb98f20d98ab34",
      "8aed95ee5b0dcbfbef4eb21d3a3f52f9", "625a1ab00ee39a5327346bddb01a9c18",
      "a13a7c79c7e119b5ab0296ab28c300b9", "f3e4c0a2e02d1d01f7f0a74618af2b48"}},
};

Bytes prepared(const Bytes &key) {
    Bytes ks(ktrc4_prockey_size());  // exact size: ASan sees overruns
    ktrc4_prepare_key(key.data(), static_cast<uint8_t>(key.size()), ks.data());
    return ks;
}

// The working forms of a call, each as the word form's threshold and the
// CPU-feature mask: the byte form's loop (four keystream bytes to one word
// XOR), the word form on every call (with its AVX2 copies of S, with the SSE2
// ones that a mask without AVX2 leaves, and with the scalar ones that a mask
// without SSSE3 leaves), the word form from 64 bytes
// (pieces on both sides of it, so that one state goes through both forms),
// and the CPU's own choice.
struct Rc4Form {
    const char *name;
    size_t word_min;  // kt::kRc4NoWords: byte form only; kCpuChoice: the CPU's
    uint32_t mask;
};
constexpr size_t kCpuChoice = 1;
constexpr Rc4Form kRc4Forms[] = {
    {"Bytes", kt::kRc4NoWords, kt::kCpuAll},
    {"Words", 0, kt::kCpuAll},
    {"WordsSse2Copies", 0, kt::kCpuAll & ~uint32_t(kt::kCpuAvx2 | kt::kCpuVaes256 | kt::kCpuVaes512)},
    {"WordsScalarCopies", 0, kt::kCpuAesni},
    {"WordsFrom64", 64, kt::kCpuAll},
    {"CpuChoice", kCpuChoice, kt::kCpuAll},
};

// Takes a form for a scope, then returns to the CPU's own choice and to every
// feature.
class ScopedRc4Form {
  public:
    explicit ScopedRc4Form(const Rc4Form &form) {
        if (form.word_min == kCpuChoice) kt::rc4_reset_word_form();
        else kt::rc4_set_word_form(form.word_min);
        kt::cpu_set_allowed(form.mask);
    }
    explicit ScopedRc4Form(size_t word_min) : ScopedRc4Form(Rc4Form{"", word_min, kt::kCpuAll}) {}
    ~ScopedRc4Form() {
        kt::rc4_reset_word_form();
        kt::cpu_force_portable(false);
    }
    ScopedRc4Form(const ScopedRc4Form &) = delete;
    ScopedRc4Form &operator=(const ScopedRc4Form &) = delete;
};

TEST(Rc4, ProckeySize) { EXPECT_EQ(ktrc4_prockey_size(), 258u); }

// Each offset from a fresh state through fast-forward, and all of them from
// one kt_rc4 call over zeros.
TEST(Rc4, Rfc6229Keystreams) {
    constexpr int kStreamLen = 4096 + 16;
    for (const Rc4Vector &v : kRfc6229) {
        SCOPED_TRACE(v.key);
        const Bytes key = unhex(v.key);
        Bytes whole(kStreamLen, 0);
        Bytes ks = prepared(key);
        kt_rc4(whole.data(), kStreamLen, ks.data());
#if KT_HAVE_NETTLE
        // The table was typed by hand: the peer's keystream vouches for it.
        arcfour_ctx peer;
        arcfour_set_key(&peer, key.size(), key.data());
        Bytes theirs(kStreamLen, 0);
        arcfour_crypt(&peer, theirs.size(), theirs.data(), theirs.data());
#endif
        for (int k = 0; k < kNumOffsets; ++k) {
            const int at = kRfcOffsets[k];
            SCOPED_TRACE(at);
#if KT_HAVE_NETTLE
            EXPECT_EQ(hex(theirs.data() + at, 16), v.stream[k]) << "table entry disagrees with nettle";
#endif
            EXPECT_EQ(hex(whole.data() + at, 16), v.stream[k]);
            Bytes fresh = prepared(key), block(16, 0);
            ktrc4_fast_forward(at, fresh.data());
            kt_rc4(block.data(), 16, fresh.data());
            EXPECT_EQ(hex(block), v.stream[k]);
        }
    }
}

#if KT_HAVE_NETTLE
// Random keys (lengths 1 and 255 included), random data, processed in random
// pieces that either encrypt or skip; the whole 258-byte state must match the
// peer's S, i and j after every piece.
TEST(Rc4, AgreesWithNettle) {
    for (const Rc4Form &form : kRc4Forms) {
        SCOPED_TRACE(form.name);
        const ScopedRc4Form scoped(form);
        std::mt19937 rng(6229);  // fixed seed: a failure reproduces
        for (int trial = 0; trial < 200; ++trial) {
            const size_t key_len = trial == 0 ? 1 : trial == 1 ? 255 : 1 + rng() % 255;
            const Bytes key = random_bytes(rng, key_len);
            const Bytes plain = random_bytes(rng, rng() % 3000);
            Bytes ours = plain, theirs = plain;
            arcfour_ctx peer;
            arcfour_set_key(&peer, key.size(), key.data());
            Bytes ks = prepared(key);
            static_assert(sizeof(arcfour_ctx) == 258, "nettle keeps S, i, j as we do");
            const uint8_t *ps = reinterpret_cast<const uint8_t *>(&peer);
            ASSERT_EQ(hex(ks), hex(ps, 258)) << "key " << hex(key);
            for (size_t at = 0; at < ours.size();) {
                const size_t n = std::min<size_t>(1 + rng() % 300, ours.size() - at);
                if (rng() % 4 == 0) {
                    ktrc4_fast_forward(static_cast<int32_t>(n), ks.data());
                    Bytes skipped(n);  // these bytes stay plaintext on both sides
                    arcfour_crypt(&peer, n, skipped.data(), skipped.data());
                } else {
                    kt_rc4(ours.data() + at, static_cast<int32_t>(n), ks.data());
                    arcfour_crypt(&peer, n, theirs.data() + at, theirs.data() + at);
                }
                at += n;
                ASSERT_EQ(hex(ks), hex(ps, 258)) << "key " << hex(key) << " after " << at << " bytes";
            }
            ASSERT_EQ(hex(ours), hex(theirs)) << "key " << hex(key);
        }
    }
}
#endif

// Each form against the byte-by-byte reference loop (the CPU-feature hook at
// mask 0): random keys, pieces of every length class (below and across the
// groups of 4 and 8 and the thresholds of 48, 64 and 80 bytes, up to a few
// KiB) at every alignment; data and the whole 258-byte state must agree
// after every piece.
TEST(Rc4, EveryFormAgreesWithByteLoop) {
    for (const Rc4Form &form : kRc4Forms) {
        SCOPED_TRACE(form.name);
        std::mt19937 rng(0x4c4);
        for (int trial = 0; trial < 100; ++trial) {
            const Bytes key = random_bytes(rng, 1 + rng() % 255);
            Bytes ks[2] = {prepared(key), prepared(key)};
            const size_t len = rng() % 6000, off = rng() % 8;
            const Bytes plain = random_bytes(rng, len + off);
            Bytes data[2] = {plain, plain};
            for (size_t at = off; at < len + off;) {
                const uint32_t kind = rng() % 4;
                const size_t want = kind == 0   ? rng() % 10
                                    : kind == 1 ? 40 + rng() % 48
                                    : kind == 2 ? rng() % 300
                                                : rng() % 3000;
                const size_t n = std::min<size_t>(want, len + off - at);
                {
                    const ScopedRc4Form scoped(form);
                    kt_rc4(data[0].data() + at, static_cast<int32_t>(n), ks[0].data());
                }
                kt::cpu_force_portable(true);
                kt_rc4(data[1].data() + at, static_cast<int32_t>(n), ks[1].data());
                kt::cpu_force_portable(false);
                ASSERT_EQ(hex(ks[0]), hex(ks[1]))
                    << "key " << hex(key) << " after " << at + n - off << " bytes";
                at += n;
            }
            ASSERT_EQ(hex(data[0]), hex(data[1])) << "key " << hex(key);
        }
    }
}

// The word form from its first step to its last: every x it can start from
// (the single steps before the groups of eight, and groups whose x run up to
// and across 255) and every tail length, over the RFC 6229 key of 128 bits
// and one call each, against the byte form.
TEST(Rc4, WordFormAtEveryStartAndTail) {
    const Bytes key = unhex("0102030405060708090a0b0c0d0e0f10");
    for (int32_t warm = 0; warm < 256; ++warm) {
        for (int32_t len = 0; len < 40; ++len) {
            SCOPED_TRACE(testing::Message() << "x from " << warm << ", " << len << " bytes");
            Bytes ks[2] = {prepared(key), prepared(key)};
            Bytes data[2] = {Bytes(size_t(len), 0x5a), Bytes(size_t(len), 0x5a)};
            for (int form = 0; form < 2; ++form) {
                const ScopedRc4Form scoped(form == 0 ? 0 : kt::kRc4NoWords);
                ktrc4_fast_forward(warm, ks[form].data());
                kt_rc4(data[form].data(), len, ks[form].data());
            }
            EXPECT_EQ(hex(data[0]), hex(data[1]));
            EXPECT_EQ(hex(ks[0]), hex(ks[1]));
        }
    }
}

// Fast-forward by n then m bytes of output equals the last m bytes of n + m,
// and leaves the same state.
TEST(Rc4, FastForwardEqualsDiscardedOutput) {
    struct Case {
        int32_t n, m;
    };
    const Case cases[] = {{1, 1}, {255, 16}, {256, 300}, {1000, 7}, {65536 + 3, 64}};
    const Bytes key = to_bytes("fast forward key");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.n);
        Bytes skipped = prepared(key), full = prepared(key);
        Bytes tail(size_t(c.m), 0), whole(size_t(c.n + c.m), 0);
        ktrc4_fast_forward(c.n, skipped.data());
        kt_rc4(tail.data(), c.m, skipped.data());
        kt_rc4(whole.data(), c.n + c.m, full.data());
        EXPECT_EQ(hex(tail), hex(whole.data() + c.n, size_t(c.m)));
        EXPECT_EQ(hex(skipped), hex(full));
    }
}

// A second pass with a state prepared from the same key restores the data,
// whatever the pieces of either pass.
TEST(Rc4, TwoPassesRestoreTheData) {
    std::mt19937 rng(4);
    const Bytes key = random_bytes(rng, 13), plain = random_bytes(rng, 1000);
    Bytes data = plain, enc = prepared(key), dec = prepared(key);
    const int32_t pieces[] = {1, 7, 300, 692};
    size_t at = 0;
    for (int32_t n : pieces) {
        kt_rc4(data.data() + at, n, enc.data());
        at += size_t(n);
    }
    EXPECT_NE(hex(data), hex(plain));
    kt_rc4(data.data(), 1000, dec.data());
    EXPECT_EQ(hex(data), hex(plain));
    EXPECT_EQ(hex(enc), hex(dec));
}

// Lengths and counts of zero or below process nothing: the data and all 258
// bytes of the state, x and y included, stay as they were.
TEST(Rc4, NonPositiveLengthsChangeNothing) {
    Bytes ks = prepared(to_bytes("Key"));
    Bytes warm(37, 0);
    kt_rc4(warm.data(), 37, ks.data());  // x and y away from zero
    const Bytes before = ks;
    ASSERT_NE(before[256] | before[257], 0);
    for (int32_t len : {0, -1, -12, INT32_MIN}) {
        SCOPED_TRACE(len);
        Guarded data(Bytes(16, 0x3c));
        kt_rc4(data.data(), len, ks.data());
        EXPECT_EQ(hex(data.payload()), hex(Bytes(16, 0x3c)));
        EXPECT_TRUE(data.intact());
        EXPECT_EQ(hex(ks), hex(before));
        ktrc4_fast_forward(len, ks.data());
        EXPECT_EQ(hex(ks), hex(before));
    }
}

// Key bytes are used cyclically over all |key_len| of them: one byte is the
// same key as that byte 255 times, and the 255th byte of a 255-byte key
// changes the state.
TEST(Rc4, KeyLengthEdges) {
    const Bytes one(1, 0x5a), repeated(255, 0x5a);
    EXPECT_EQ(hex(prepared(one)), hex(prepared(repeated)));
    std::mt19937 rng(255);
    const Bytes key = random_bytes(rng, 255);
    for (size_t i : {0, 1, 127, 253, 254}) {
        SCOPED_TRACE(i);
        Bytes other = key;
        other[i] ^= 0x01;
        EXPECT_NE(hex(prepared(other)), hex(prepared(key)));
    }
}

// A key length of 0 cannot be used cyclically: the call is refused and the
// state is left exactly as it was, here a running state.
TEST(Rc4, ZeroKeyLengthIsRefused) {
    Bytes ks = prepared(to_bytes("running"));
    Bytes warm(5, 0);
    kt_rc4(warm.data(), 5, ks.data());
    const Bytes before = ks;
    const Bytes key = to_bytes("ignored");
    ktrc4_prepare_key(key.data(), 0, ks.data());
    EXPECT_EQ(hex(ks), hex(before));
}

}  // namespace
