// RC2: RFC 2268 section 5, effective key bits, refused keys, CBC in the
// library's scheme, and agreement with OpenSSL and nettle.
#define OPENSSL_SUPPRESS_DEPRECATED  // the low-level RC2 calls are deprecated in OpenSSL 3
#include <gtest/gtest.h>

#include <openssl/opensslconf.h>
#if !defined(OPENSSL_NO_RC2)
#include <openssl/rc2.h>
#define KT_HAVE_OPENSSL_RC2 1
#else
#define KT_HAVE_OPENSSL_RC2 0
#endif
#if KT_HAVE_NETTLE
#include <nettle/arctwo.h>
#endif

#include <cstring>
#include <iterator>
#include <memory>
#include <random>

#include "cbc_scheme_checks.h"
#include "test_util.h"

namespace {

// A prockey on the heap at exactly its stated size, so ASan sees overruns.
struct Rc2Ks {
    std::unique_ptr<uint8_t[]> p{new uint8_t[KT_RC2_PROCKEY_SIZE]};
    uint8_t *data() { return p.get(); }
    uint16_t k(size_t i) const { return uint16_t(p[2 * i] | p[2 * i + 1] << 8); }  // RFC's K[i]
    Bytes bytes() const { return Bytes(p.get(), p.get() + KT_RC2_PROCKEY_SIZE); }
};

Rc2Ks make_ks(const Bytes &key, uint32_t bits) {
    Rc2Ks ks;
    std::memset(ks.data(), 0xa5, KT_RC2_PROCKEY_SIZE);
    EXPECT_EQ(ktrc2_keyschedule(ks.data(), key.data(), static_cast<uint32_t>(key.size()), bits), 128u);
    return ks;
}

struct Rc2Vector {
    const char *key;
    uint32_t bits;
    const char *plain, *cipher;
};

// RFC 2268, section 5: all eight vectors.
constexpr Rc2Vector kRfc2268[] = {
    {"0000000000000000", 63, "0000000000000000", "ebb773f993278eff"},
    {"ffffffffffffffff", 64, "ffffffffffffffff", "278b27e42e2f0d49"},
    {"3000000000000000", 64, "1000000000000001", "30649edf9be7d2c2"},
    {"88", 64, "0000000000000000", "61a8a244adacccf0"},
    {"88bca90e90875a", 64, "0000000000000000", "6ccf4308974c267f"},
    {"88bca90e90875a7f0f79c384627bafb2", 64, "0000000000000000", "1a807d272bbe5db1"},
    {"88bca90e90875a7f0f79c384627bafb2", 128, "0000000000000000", "2269552ab0f85ca6"},
    {"88bca90e90875a7f0f79c384627bafb216f80a6f85920584c42fceb0be255daf1e", 129, "0000000000000000",
     "5b78d3a43dfff1f1"},
};

TEST(Rc2, Rfc2268Vectors) {
    EXPECT_EQ(ktrc2_prockey_size(), 128u);
    for (const Rc2Vector &v : kRfc2268) {
        SCOPED_TRACE(std::string(v.key) + " / " + std::to_string(v.bits));
        Rc2Ks ks = make_ks(unhex(v.key), v.bits);
        Bytes data = unhex(v.plain), iv(8, 0);  // zero IV: one CBC block is one raw block
        ktrc2_cbc_encrypt(data.data(), 8, ks.data(), iv.data());
        EXPECT_EQ(hex(data), v.cipher);
        EXPECT_EQ(hex(iv), v.cipher);
        std::fill(iv.begin(), iv.end(), 0);
        ktrc2_cbc_decrypt(data.data(), 8, ks.data(), iv.data());
        EXPECT_EQ(hex(data), v.plain);
    }
}

TEST(Rc2, EffectiveBitsZeroMeans1024) {
    std::mt19937 rng(1024);
    for (size_t key_len : {1, 8, 16, 127, 128}) {
        const Bytes key = random_bytes(rng, key_len);
        EXPECT_EQ(hex(make_ks(key, 0).bytes()), hex(make_ks(key, 1024).bytes())) << key_len;
        if (key_len == 128) {  // no expansion, no reduction: only L[0] goes through PITABLE
            const Bytes l = make_ks(key, 0).bytes();
            EXPECT_EQ(hex(Bytes(l.begin() + 1, l.end())), hex(Bytes(key.begin() + 1, key.end())));
            EXPECT_NE(l[0], key[0]);  // PITABLE has no fixed point
        }
    }
}

// Outside 1..128 key bytes or above 1024 effective bits the schedule returns
// 0 and neither reads the key nor writes the prockey.
TEST(Rc2, RefusedKeysLeaveProckeyAlone) {
    struct Case {
        uint32_t key_len, bits;
    };
    for (const Case c : {Case{0, 64}, Case{129, 64}, Case{UINT32_MAX, 0}, Case{16, 1025},
                         Case{16, UINT32_MAX}, Case{0, 2000}}) {
        SCOPED_TRACE(std::to_string(c.key_len) + " bytes, " + std::to_string(c.bits) + " bits");
        Guarded ks(Bytes(KT_RC2_PROCKEY_SIZE, 0x5c));
        EXPECT_EQ(ktrc2_keyschedule(ks.data(), nullptr, c.key_len, c.bits), 0u);
        EXPECT_EQ(hex(ks.payload()), hex(Bytes(KT_RC2_PROCKEY_SIZE, 0x5c)));
        EXPECT_TRUE(ks.intact());
    }
}

#if KT_HAVE_OPENSSL_RC2
struct PeerRc2 {
    RC2_KEY key;
    PeerRc2(const Bytes &k, uint32_t bits) {
        RC2_set_key(&key, static_cast<int>(k.size()), k.data(), static_cast<int>(bits));
    }
};
#endif

// The reference block comes from OpenSSL where it has RC2, else from nettle,
// else from the library's own one-block CBC call, which the RFC vectors pin.
TEST(Rc2, CbcScheme) {
    std::mt19937 rng(2268);
    const Bytes key = random_bytes(rng, 16);
    auto ks = std::make_shared<Rc2Ks>(make_ks(key, 128));
#if KT_HAVE_OPENSSL_RC2
    auto peer = std::make_shared<PeerRc2>(key, 128);
    auto reference = [peer](const uint8_t *in, uint8_t *out) {
        RC2_ecb_encrypt(in, out, &peer->key, RC2_ENCRYPT);
    };
#elif KT_HAVE_NETTLE
    auto peer = std::make_shared<arctwo_ctx>();
    arctwo_set_key_ekb(peer.get(), key.size(), key.data(), 128);
    auto reference = [peer](const uint8_t *in, uint8_t *out) { arctwo_encrypt(peer.get(), 8, out, in); };
#else
    auto reference = [ks](const uint8_t *in, uint8_t *out) {
        uint8_t iv[8] = {0};
        std::memcpy(out, in, 8);
        ktrc2_cbc_encrypt(out, 8, ks->data(), iv);
    };
#endif
    check_cbc_scheme(
        CbcCipher{
            "RC2", 8, [ks](uint8_t *d, int32_t n, uint8_t *iv) { ktrc2_cbc_encrypt(d, n, ks->data(), iv); },
            [ks](uint8_t *d, int32_t n, uint8_t *iv) { ktrc2_cbc_decrypt(d, n, ks->data(), iv); }, reference},
        2268);
}

#if KT_HAVE_OPENSSL_RC2
// Effective key bits worth naming: the byte edges, the RFC's values, and
// 1017..1023, where only part of L[0] is masked.
constexpr uint32_t kEdgeBits[] = {1,  2,   7,   8,    9,    15,   16,   17,   40,   63,   64,
                                  65, 128, 129, 1016, 1017, 1018, 1020, 1022, 1023, 1024, 0};

// The expanded key and CBC output against OpenSSL, over random keys of 1 to
// 128 bytes with the edge bit counts and random ones.
TEST(Rc2, AgreesWithOpenSsl) {
    std::mt19937 rng(0x5c2);
    for (int trial = 0; trial < 600; ++trial) {
        const size_t key_len = trial < 128 ? trial + 1 : 1 + rng() % 128;
        const uint32_t bits =
            trial % 3 == 0 ? kEdgeBits[trial / 3 % std::size(kEdgeBits)] : uint32_t(rng() % 1025);
        const Bytes key = random_bytes(rng, key_len);
        SCOPED_TRACE("key " + hex(key) + ", " + std::to_string(bits) + " bits");
        Rc2Ks ks = make_ks(key, bits);
        PeerRc2 peer(key, bits);
        for (size_t i = 0; i < 64; ++i) ASSERT_EQ(ks.k(i), peer.key.data[i]) << "K[" << i << "]";

        const Bytes plain = random_bytes(rng, 8 * (1 + rng() % 12)), iv0 = random_bytes(rng, 8);
        RC2_KEY *pk = &peer.key;
        const Bytes expect = reference_cbc_encrypt(
            CbcCipher{"",
                      8,
                      {},
                      {},
                      [pk](const uint8_t *in, uint8_t *out) { RC2_ecb_encrypt(in, out, pk, RC2_ENCRYPT); }},
            plain, iv0);
        Bytes ours = plain, iv = iv0;
        ktrc2_cbc_encrypt(ours.data(), static_cast<int32_t>(ours.size()), ks.data(), iv.data());
        ASSERT_EQ(hex(ours), hex(expect));
        iv = iv0;
        ktrc2_cbc_decrypt(ours.data(), static_cast<int32_t>(ours.size()), ks.data(), iv.data());
        ASSERT_EQ(hex(ours), hex(plain));
    }
}
#endif

#if KT_HAVE_NETTLE
// nettle's arctwo_set_key_ekb departs from RFC 2268 for 1017 to 1023
// effective bits (OpenSSL and the RFC agree there, see above), so those
// counts are left out here.
TEST(Rc2, AgreesWithNettle) {
    std::mt19937 rng(0xa2c2);
    for (int trial = 0; trial < 400; ++trial) {
        const size_t key_len = 1 + rng() % 128;
        uint32_t bits = rng() % 1025;
        if (bits >= 1017 && bits <= 1023) bits = 1024;
        const Bytes key = random_bytes(rng, key_len);
        SCOPED_TRACE("key " + hex(key) + ", " + std::to_string(bits) + " bits");
        Rc2Ks ks = make_ks(key, bits);
        arctwo_ctx peer;
        arctwo_set_key_ekb(&peer, key_len, key.data(), bits);
        for (size_t i = 0; i < 64; ++i) ASSERT_EQ(ks.k(i), peer.S[i]) << "K[" << i << "]";

        const Bytes plain = random_bytes(rng, 8 * (1 + rng() % 12)), iv0 = random_bytes(rng, 8);
        arctwo_ctx *pk = &peer;
        const Bytes expect = reference_cbc_encrypt(
            CbcCipher{
                "", 8, {}, {}, [pk](const uint8_t *in, uint8_t *out) { arctwo_encrypt(pk, 8, out, in); }},
            plain, iv0);
        Bytes ours = plain, iv = iv0;
        ktrc2_cbc_encrypt(ours.data(), static_cast<int32_t>(ours.size()), ks.data(), iv.data());
        ASSERT_EQ(hex(ours), hex(expect));
    }
}
#endif

}  // namespace
