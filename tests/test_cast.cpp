// CAST-128: RFC 2144 appendix B, the key-length rules, the prockey layout,
// CBC in the library's scheme, and agreement with OpenSSL and nettle.
#define OPENSSL_SUPPRESS_DEPRECATED  // the low-level CAST calls are deprecated in OpenSSL 3
#include <gtest/gtest.h>

#include <openssl/opensslconf.h>
#if !defined(OPENSSL_NO_CAST)
#include <openssl/cast.h>
#define KT_HAVE_OPENSSL_CAST 1
#endif
#if KT_HAVE_NETTLE
#include <nettle/cast128.h>
#endif

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <random>

#include "cbc_scheme_checks.h"
#include "cpu_paths.h"
#include "prockeys.h"
#include "test_util.h"

namespace {

// The prockey layout, pinned here once.
using kt::prockey::CastKey;
static_assert(offsetof(CastKey, km) == 0 && offsetof(CastKey, kr) == 64 && offsetof(CastKey, rounds) == 128,
              "CAST prockey layout");

// A prockey on the heap at exactly its stated size, so ASan sees overruns.
struct CastKs {
    std::unique_ptr<uint8_t[]> p{new uint8_t[KT_CAST_PROCKEY_SIZE]};
    uint8_t *data() { return p.get(); }
    uint32_t word(size_t offset) const {
        uint32_t w;
        std::memcpy(&w, p.get() + offset, 4);
        return w;
    }
    uint32_t km(int i) const { return word(offsetof(CastKey, km) + 4 * size_t(i)); }  // 0-based: Km1 is km(0)
    uint32_t kr(int i) const { return word(offsetof(CastKey, kr) + 4 * size_t(i)); }
    int32_t rounds() const { return int32_t(word(offsetof(CastKey, rounds))); }
    Bytes bytes() const { return Bytes(p.get(), p.get() + KT_CAST_PROCKEY_SIZE); }
};

CastKs make_ks(const uint8_t *key, int32_t len) {
    CastKs ks;
    std::memset(ks.data(), 0xa5, KT_CAST_PROCKEY_SIZE);
    ktcast_prockey(ks.data(), key, len);
    return ks;
}

// One raw block through the library: CBC over a single block with a zero IV.
void lib_encrypt_block(CastKs &ks, uint8_t *block) {
    uint8_t iv[8] = {0};
    ktcast_cbc_encrypt(block, 8, ks.data(), iv);
}

struct CipherVector {
    const char *key, *plain, *cipher;
    int32_t rounds;
};

// RFC 2144, appendix B.1: 128-, 80- and 40-bit keys.
constexpr CipherVector kRfc2144[] = {
    {"0123456712345678234567893456789a", "0123456789abcdef", "238b4fe5847e44b2", 16},
    {"01234567123456782345", "0123456789abcdef", "eb6a711a2c02271b", 12},
    {"0123456712", "0123456789abcdef", "7ac816d16e9b302e", 12},
};

TEST(Cast128, Rfc2144Vectors) {
    EXPECT_EQ(ktcast_prockey_size(), 132u);
    for (const CipherVector &v : kRfc2144) {
        SCOPED_TRACE(v.key);
        const Bytes key = unhex(v.key);
        CastKs ks = make_ks(key.data(), static_cast<int32_t>(key.size()));
        EXPECT_EQ(ks.rounds(), v.rounds);
        Bytes data = unhex(v.plain), iv(8, 0);  // zero IV: one CBC block is one raw block
        ktcast_cbc_encrypt(data.data(), 8, ks.data(), iv.data());
        EXPECT_EQ(hex(data), v.cipher);
        EXPECT_EQ(hex(iv), v.cipher);
        std::fill(iv.begin(), iv.end(), 0);
        ktcast_cbc_decrypt(data.data(), 8, ks.data(), iv.data());
        EXPECT_EQ(hex(data), v.plain);
    }
}

// RFC 2144, appendix B.2: a and b encrypt each other's halves, one million
// times, and end at the listed values. The full run takes a fraction of a
// second natively; under the sanitizers and emulators it would take far
// longer (about 17 s under ThreadSanitizer), so there the same loop runs a
// shorter count and is compared with a peer running that count.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KT_SLOW_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KT_SLOW_BUILD 1
#endif
#endif
#if !defined(KT_SLOW_BUILD) && !(defined(__x86_64__) || defined(__i386__))
#define KT_SLOW_BUILD 1  // emulated targets (big-endian PowerPC under qemu)
#endif

template <typename EncryptHalves>
void maintenance_loop(Bytes &a, Bytes &b, long iterations, EncryptHalves encrypt_halves) {
    for (long i = 0; i < iterations; ++i) {
        encrypt_halves(a, b);  // aL = E(aL, b), aR = E(aR, b)
        encrypt_halves(b, a);  // bL = E(bL, a), bR = E(bR, a)
    }
}

void lib_encrypt_halves(Bytes &data, const Bytes &key) {
    static CastKs ks;  // one buffer for the whole run: the loop is long
    ktcast_prockey(ks.data(), key.data(), 16);
    lib_encrypt_block(ks, data.data());
    lib_encrypt_block(ks, data.data() + 8);
}

TEST(Cast128, Rfc2144MaintenanceTest) {
    const Bytes start = unhex("0123456712345678234567893456789a");
    Bytes a = start, b = start;
#if !defined(KT_SLOW_BUILD)
    maintenance_loop(a, b, 1000000, lib_encrypt_halves);
    EXPECT_EQ(hex(a), "eea9d0a249fd3ba6b3436fb89d6dca92");
    EXPECT_EQ(hex(b), "b2c95eb00c31ad7180ac05b8e83d696e");
#elif KT_HAVE_OPENSSL_CAST
    const long iterations = 20000;
    maintenance_loop(a, b, iterations, lib_encrypt_halves);
    Bytes pa = start, pb = start;
    maintenance_loop(pa, pb, iterations, [](Bytes &data, const Bytes &key) {
        CAST_KEY peer;
        CAST_set_key(&peer, 16, key.data());
        CAST_ecb_encrypt(data.data(), data.data(), &peer, CAST_ENCRYPT);
        CAST_ecb_encrypt(data.data() + 8, data.data() + 8, &peer, CAST_ENCRYPT);
    });
    EXPECT_EQ(hex(a), hex(pa));
    EXPECT_EQ(hex(b), hex(pb));
    EXPECT_NE(hex(a), hex(start));
#elif KT_HAVE_NETTLE
    const long iterations = 20000;
    maintenance_loop(a, b, iterations, lib_encrypt_halves);
    Bytes pa = start, pb = start;
    maintenance_loop(pa, pb, iterations, [](Bytes &data, const Bytes &key) {
        cast128_ctx peer;
        cast128_set_key(&peer, key.data());
        cast128_encrypt(&peer, 16, data.data(), data.data());
    });
    EXPECT_EQ(hex(a), hex(pa));
    EXPECT_EQ(hex(b), hex(pb));
    EXPECT_NE(hex(a), hex(start));
#else
    GTEST_SKIP() << "slow build without a CAST peer to compare a shortened run with";
#endif
}

// The key length decides the round count and how many key bytes count.
TEST(Cast128, KeyLengthRules) {
    const Bytes key = unhex("0123456712345678234567893456789a0badc0de");  // 20 bytes
    const Bytes zeros(16, 0);
    const CastKs zero16 = make_ks(zeros.data(), 16);
    struct Case {
        int32_t len;
        int32_t rounds;
    };
    for (const Case c : {Case{10, 12}, Case{11, 16}, Case{5, 12}, Case{16, 16}, Case{1, 12}}) {
        SCOPED_TRACE("length " + std::to_string(c.len));
        EXPECT_EQ(make_ks(key.data(), c.len).rounds(), c.rounds);
    }

    // Lengths 0 and below: the all-zero key with 12 rounds, and no key byte is read.
    for (int32_t len : {0, -5, -20, INT32_MIN}) {
        SCOPED_TRACE("length " + std::to_string(len));
        const CastKs ks = make_ks(nullptr, len);
        EXPECT_EQ(ks.rounds(), 12);
        for (int i = 0; i < 16; ++i) {
            EXPECT_EQ(ks.km(i), zero16.km(i)) << "Km" << i + 1;
            EXPECT_EQ(ks.kr(i), zero16.kr(i)) << "Kr" << i + 1;
        }
    }
    EXPECT_EQ(hex(make_ks(nullptr, 0).bytes()), hex(make_ks(nullptr, -5).bytes()));

    // Above 16 bytes only the first 16 count; a key buffer of exactly 16 bytes
    // on the heap shows under ASan that nothing after them is read.
    std::unique_ptr<uint8_t[]> exact16(new uint8_t[16]);
    std::memcpy(exact16.get(), key.data(), 16);
    const std::string first16 = hex(make_ks(key.data(), 16).bytes());
    EXPECT_EQ(hex(make_ks(key.data(), 20).bytes()), first16);
    EXPECT_EQ(hex(make_ks(exact16.get(), 1000).bytes()), first16);
    EXPECT_EQ(hex(make_ks(exact16.get(), INT32_MAX).bytes()), first16);

    // A short key is zero-padded: bytes after its length never count, and a
    // heap buffer of exactly its length is never overrun.
    for (int32_t len = 1; len < 16; ++len) {
        SCOPED_TRACE("length " + std::to_string(len));
        std::unique_ptr<uint8_t[]> exact(new uint8_t[len]);
        std::memcpy(exact.get(), key.data(), len);
        Bytes padded(16, 0);
        std::copy(key.begin(), key.begin() + len, padded.begin());
        const CastKs a = make_ks(exact.get(), len), b = make_ks(padded.data(), 16);
        for (int i = 0; i < 16; ++i) EXPECT_EQ(a.km(i), b.km(i)) << "Km" << i + 1;
        EXPECT_EQ(a.rounds(), len > 10 ? 16 : 12);
    }
}

// Two prockeys from one key are identical, whatever the buffer held before.
TEST(Cast128, ProckeyFullyWritten) {
    const Bytes key = unhex("0123456712");
    CastKs a, b;
    std::memset(a.data(), 0x00, KT_CAST_PROCKEY_SIZE);
    std::memset(b.data(), 0xff, KT_CAST_PROCKEY_SIZE);
    ktcast_prockey(a.data(), key.data(), 5);
    ktcast_prockey(b.data(), key.data(), 5);
    EXPECT_EQ(hex(a.bytes()), hex(b.bytes()));
}

// The reference block comes from OpenSSL where it has CAST, else from nettle,
// else from the library's own one-block CBC call, which the RFC vectors pin.
// Each path: the portable block-by-block walk (mask 0) and the default, which
// keeps the chain in words and decrypts four blocks at a time.
class Cast128Cbc : public CpuPathTest<CpuPath> {};

TEST_P(Cast128Cbc, Scheme) {
    use_cpu_path(GetParam(), true);
    std::mt19937 rng(2144);
    for (size_t key_len : {5, 16}) {  // 12 and 16 rounds
        const Bytes key = random_bytes(rng, key_len);
        auto ks = std::make_shared<CastKs>(make_ks(key.data(), static_cast<int32_t>(key_len)));
#if KT_HAVE_OPENSSL_CAST
        auto peer = std::make_shared<CAST_KEY>();
        CAST_set_key(peer.get(), static_cast<int>(key_len), key.data());
        auto reference = [peer](const uint8_t *in, uint8_t *out) {
            CAST_ecb_encrypt(in, out, peer.get(), CAST_ENCRYPT);
        };
#elif KT_HAVE_NETTLE
        auto peer = std::make_shared<cast128_ctx>();
        cast5_set_key(peer.get(), key_len, key.data());
        auto reference = [peer](const uint8_t *in, uint8_t *out) { cast128_encrypt(peer.get(), 8, out, in); };
#else
        auto reference = [ks](const uint8_t *in, uint8_t *out) {
            std::memcpy(out, in, 8);
            lib_encrypt_block(*ks, out);
        };
#endif
        check_cbc_scheme(
            CbcCipher{"CAST-128, " + std::to_string(key_len) + "-byte key", 8,
                      [ks](uint8_t *d, int32_t n, uint8_t *iv) { ktcast_cbc_encrypt(d, n, ks->data(), iv); },
                      [ks](uint8_t *d, int32_t n, uint8_t *iv) { ktcast_cbc_decrypt(d, n, ks->data(), iv); },
                      reference},
            static_cast<uint32_t>(2144 + key_len));
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, Cast128Cbc, kCpuPaths);

// Block counts around the four-block groups, 12 and 16 rounds.
TEST(Cast128, CbcPathsAgree) {
    std::mt19937 rng(0xca57);
    for (size_t key_len : {5, 10, 11, 16}) {
        const Bytes key = random_bytes(rng, key_len);
        auto ks = std::make_shared<CastKs>(make_ks(key.data(), static_cast<int32_t>(key_len)));
        check_cbc_paths_agree(
            CbcCipher{"CAST-128, " + std::to_string(key_len) + "-byte key",
                      8,
                      [ks](uint8_t *d, int32_t n, uint8_t *iv) { ktcast_cbc_encrypt(d, n, ks->data(), iv); },
                      [ks](uint8_t *d, int32_t n, uint8_t *iv) { ktcast_cbc_decrypt(d, n, ks->data(), iv); },
                      {}},
            static_cast<uint32_t>(key_len), 40);
    }
}

#if KT_HAVE_OPENSSL_CAST
// Subkeys and CBC output against OpenSSL over random keys of every length
// from 1 to 20 bytes. OpenSSL stores each rotation subkey plus 16, modulo 32.
TEST(Cast128, AgreesWithOpenSsl) {
    std::mt19937 rng(0xca57);
    for (int trial = 0; trial < 400; ++trial) {
        const int32_t key_len = 1 + trial % 20;
        const Bytes key = random_bytes(rng, key_len);
        SCOPED_TRACE("key " + hex(key));
        CastKs ks = make_ks(key.data(), key_len);
        CAST_KEY peer;
        CAST_set_key(&peer, key_len, key.data());
        EXPECT_EQ(ks.rounds(), peer.short_key ? 12 : 16);
        for (int i = 0; i < 16; ++i) {  // all 16 pairs, also for 12-round keys
            ASSERT_EQ(ks.km(i), peer.data[2 * i]) << "Km" << i + 1;
            ASSERT_EQ(ks.kr(i), (peer.data[2 * i + 1] - 16) & 31) << "Kr" << i + 1;
        }
        Bytes ours = random_bytes(rng, 8 * (1 + rng() % 16)), iv = random_bytes(rng, 8);
        CAST_KEY *pk = &peer;
        const Bytes expect = reference_cbc_encrypt(
            CbcCipher{"",
                      8,
                      {},
                      {},
                      [pk](const uint8_t *in, uint8_t *out) { CAST_ecb_encrypt(in, out, pk, CAST_ENCRYPT); }},
            ours, iv);
        ktcast_cbc_encrypt(ours.data(), static_cast<int32_t>(ours.size()), ks.data(), iv.data());
        ASSERT_EQ(hex(ours), hex(expect));
    }
}
#endif

#if KT_HAVE_NETTLE
// nettle takes 5- to 16-byte keys. It leaves subkey pairs 13 to 16 of a
// 12-round key at zero while this library stores all 16, so only the pairs a
// key uses are compared here (OpenSSL's test covers the rest).
TEST(Cast128, AgreesWithNettle) {
    std::mt19937 rng(0x5eed);
    for (int trial = 0; trial < 240; ++trial) {
        const size_t key_len = 5 + trial % 12;
        const Bytes key = random_bytes(rng, key_len);
        SCOPED_TRACE("key " + hex(key));
        CastKs ks = make_ks(key.data(), static_cast<int32_t>(key_len));
        cast128_ctx peer;
        cast5_set_key(&peer, key_len, key.data());
        ASSERT_EQ(static_cast<unsigned>(ks.rounds()), peer.rounds);
        for (unsigned i = 0; i < peer.rounds; ++i) {
            ASSERT_EQ(ks.km(i), peer.Km[i]) << "Km" << i + 1;
            ASSERT_EQ(ks.kr(i), peer.Kr[i] & 31u) << "Kr" << i + 1;
        }
        const Bytes plain = random_bytes(rng, 8 * (1 + rng() % 16)), iv0 = random_bytes(rng, 8);
        const cast128_ctx *pk = &peer;
        const Bytes expect = reference_cbc_encrypt(
            CbcCipher{
                "", 8, {}, {}, [pk](const uint8_t *in, uint8_t *out) { cast128_encrypt(pk, 8, out, in); }},
            plain, iv0);
        Bytes ours = plain, iv = iv0;
        ktcast_cbc_encrypt(ours.data(), static_cast<int32_t>(ours.size()), ks.data(), iv.data());
        ASSERT_EQ(hex(ours), hex(expect));
        iv = iv0;
        ktcast_cbc_decrypt(ours.data(), static_cast<int32_t>(ours.size()), ks.data(), iv.data());
        ASSERT_EQ(hex(ours), hex(plain));
    }
}
#endif

}  // namespace
