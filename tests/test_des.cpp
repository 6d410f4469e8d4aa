// DES and triple DES: published known answers, the prockey as OpenSSL's
// schedule, the length rules of ECB and CBC, agreement with nettle (which the
// library does not use), the weak-key table against a derivation from PC-1,
// and the two self-tests.
#define OPENSSL_SUPPRESS_DEPRECATED  // the test compares with OpenSSL's DES_* calls
#include <openssl/des.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <bitset>
#include <climits>
#include <memory>
#include <set>
#include <vector>

#include "des.h"
#include "test_util.h"

#if KT_HAVE_NETTLE
#include <nettle/cbc.h>
#include <nettle/des.h>
#endif

namespace {

// One family (DES or triple DES) through its exported functions.
struct DesFamily {
    const char *name;
    size_t key_len, ks_size;
    uint32_t (*prockey)(const void *, void *);
    void (*ecb_encrypt)(void *, int32_t, const void *);
    void (*ecb_decrypt)(void *, int32_t, const void *);
    void (*cbc_encrypt)(void *, int32_t, const void *, void *);
    void (*cbc_decrypt)(void *, int32_t, const void *, void *);
};

const DesFamily kDes = {
    "DES", 8, 128, ktdes_prockey, ktdes_ecb_encrypt, ktdes_ecb_decrypt, ktdes_cbc_encrypt, ktdes_cbc_decrypt};
const DesFamily k3Des = {
    "TripleDES",       24, 384, kt3des_prockey, kt3des_ecb_encrypt, kt3des_ecb_decrypt, kt3des_cbc_encrypt,
    kt3des_cbc_decrypt};

Bytes schedule(const DesFamily &f, const Bytes &key) {
    Bytes ks(f.ks_size);  // exact size: ASan sees overruns
    EXPECT_EQ(f.prockey(key.data(), ks.data()), f.ks_size);
    return ks;
}

Bytes round_up8(Bytes b) {
    b.resize((b.size() + 7) / 8 * 8, 0);
    return b;
}

struct CipherVector {
    const char *key, *plain, *cipher;
};

// NIST SP 800-20: tables 1 (variable plaintext), 2 (variable key),
// 3 (permutation operation) and 4 (substitution tables); FIPS 81 appendix B
// (ECB example).
constexpr CipherVector kDesEcbVectors[] = {
    {"0101010101010101", "8000000000000000", "95f8a5e5dd31d900"},
    {"0101010101010101", "4000000000000000", "dd7f121ca5015619"},
    {"0101010101010101", "0000000000000001", "166b40b44aba4bd6"},
    {"8001010101010101", "0000000000000000", "95a8d72813daa94d"},
    {"4001010101010101", "0000000000000000", "0eec1487dd8c26d5"},
    {"0101010101010102", "0000000000000000", "869efd7f9f265a09"},
    {"1046913489980131", "0000000000000000", "88d55e54f54c97b4"},
    {"7ca110454a1a6e57", "01a1d6d039776742", "690f5b0d9a26939b"},
    {"0131d9619dc1376e", "5cd54ca83def57da", "7a389d10354bd271"},
    {"0123456789abcdef", "4e6f77206973207468652074696d6520666f7220616c6c20",
     "3fa40e8a984d48156a271787ab8883f9893d51ec4b563b53"},
};

// NIST SP 800-67 (rev. 1) appendix B: three-key TDEA in ECB mode.
constexpr CipherVector k3DesEcbVectors[] = {
    {"0123456789abcdef23456789abcdef01456789abcdef0123", "54686520717566636b2062726f776e20666f78206a756d70",
     "a826fd8ce53b855fcce21c8112256fe668d5c05dd9b6b900"},
};

void check_ecb(const DesFamily &f, const CipherVector &v) {
    SCOPED_TRACE(v.key);
    const Bytes ks = schedule(f, unhex(v.key));
    Bytes data = unhex(v.plain);
    f.ecb_encrypt(data.data(), static_cast<int32_t>(data.size()), ks.data());
    EXPECT_EQ(hex(data), v.cipher);
    f.ecb_decrypt(data.data(), static_cast<int32_t>(data.size()), ks.data());
    EXPECT_EQ(hex(data), v.plain);
}

TEST(DesKnownAnswers, EcbVectors) {
    for (const CipherVector &v : kDesEcbVectors) check_ecb(kDes, v);
    for (const CipherVector &v : k3DesEcbVectors) check_ecb(k3Des, v);
}

// FIPS 81 appendix C: the CBC example, also as triple DES with three equal
// keys (EDE with K1 = K2 = K3 is single DES).
TEST(DesKnownAnswers, Fips81CbcExample) {
    const std::string key = "0123456789abcdef";
    for (const DesFamily *f : {&kDes, &k3Des}) {
        SCOPED_TRACE(f->name);
        const Bytes ks = schedule(*f, unhex(f == &kDes ? key : key + key + key));
        Bytes data = unhex("4e6f77206973207468652074696d6520666f7220616c6c20");
        Bytes iv = unhex("1234567890abcdef");
        f->cbc_encrypt(data.data(), 24, ks.data(), iv.data());
        EXPECT_EQ(hex(data), "e5c7cdde872bf27c43e934008c389c0f683788499a7c05f6");
        EXPECT_EQ(hex(iv), "683788499a7c05f6");  // the last ciphertext block
        Bytes iv2 = unhex("1234567890abcdef");
        f->cbc_decrypt(data.data(), 24, ks.data(), iv2.data());
        EXPECT_EQ(hex(data), "4e6f77206973207468652074696d6520666f7220616c6c20");
        EXPECT_EQ(hex(iv2), "683788499a7c05f6");

        // The same message in pieces that share one IV buffer, both ways.
        const std::vector<std::vector<int32_t>> splits = {{8, 8, 8}, {8, 16}, {16, 8}};
        for (const auto &split : splits) {
            SCOPED_TRACE(::testing::Message() << split[0] << "+" << split[1] << "...");
            for (bool enc : {true, false}) {
                Bytes msg = unhex(enc ? "4e6f77206973207468652074696d6520666f7220616c6c20"
                                      : "e5c7cdde872bf27c43e934008c389c0f683788499a7c05f6");
                Bytes chain = unhex("1234567890abcdef");
                size_t at = 0;
                for (int32_t n : split) {
                    (enc ? f->cbc_encrypt : f->cbc_decrypt)(msg.data() + at, n, ks.data(), chain.data());
                    at += size_t(n);
                }
                EXPECT_EQ(hex(msg), enc ? "e5c7cdde872bf27c43e934008c389c0f683788499a7c05f6"
                                        : "4e6f77206973207468652074696d6520666f7220616c6c20");
                EXPECT_EQ(hex(chain), "683788499a7c05f6");
            }
        }
    }
}

TEST(DesProckey, IsOpenSslScheduleAndIgnoresParity) {
    EXPECT_EQ(ktdes_prockey_size(), 128u);
    EXPECT_EQ(kt3des_prockey_size(), 384u);
    std::mt19937 rng(4631);
    for (int trial = 0; trial < 50; ++trial) {
        const Bytes key = random_bytes(rng, 24);
        const Bytes ks = schedule(k3Des, key);
        for (int i = 0; i < 3; ++i) {
            DES_cblock k;
            DES_key_schedule expect;
            std::memcpy(k, key.data() + 8 * i, 8);
            DES_set_key_unchecked(&k, &expect);
            ASSERT_EQ(0, std::memcmp(ks.data() + 128 * i, &expect, 128)) << hex(key) << " part " << i;
            EXPECT_EQ(hex(schedule(kDes, Bytes(key.begin() + 8 * i, key.begin() + 8 * i + 8))),
                      hex(ks.data() + 128 * i, 128));
        }
        Bytes flipped = key;
        for (auto &b : flipped) b ^= uint8_t(rng() & 1);  // parity bits only
        EXPECT_EQ(hex(schedule(k3Des, flipped)), hex(ks));
    }
}

// ---------------------------------------------------------------------------
// Mode behaviour, for both families.

void PrintTo(const DesFamily *f, std::ostream *os) { *os << f->name; }

class DesModes : public ::testing::TestWithParam<const DesFamily *> {};

INSTANTIATE_TEST_SUITE_P(Families, DesModes, ::testing::Values(&kDes, &k3Des),
                         [](const auto &param_info) { return std::string(param_info.param->name); });

// ECB transforms ceil(len / 8) whole blocks, each exactly as a one-block call;
// nothing around the rounded-up buffer is touched.
TEST_P(DesModes, EcbLengthRules) {
    const DesFamily &f = *GetParam();
    std::mt19937 rng(81);
    const Bytes ks = schedule(f, random_bytes(rng, f.key_len));
    const Bytes plain = random_bytes(rng, 24);
    Bytes blocks[3];
    for (int i = 0; i < 3; ++i) {
        blocks[i] = Bytes(plain.begin() + 8 * i, plain.begin() + 8 * i + 8);
        f.ecb_encrypt(blocks[i].data(), 8, ks.data());
    }
    const struct {
        int32_t len;
        size_t touched;
    } cases[] = {
        {INT32_MIN, 0}, {-8, 0}, {-1, 0}, {0, 0}, {1, 8}, {7, 8}, {8, 8}, {12, 16}, {16, 16}, {17, 24},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.len);
        for (size_t offset : {0, 1}) {
            Guarded buf(plain, offset);
            f.ecb_encrypt(buf.data(), c.len, ks.data());
            Bytes expect = plain;
            for (size_t i = 0; i < c.touched / 8; ++i)
                std::copy(blocks[i].begin(), blocks[i].end(), expect.begin() + 8 * i);
            EXPECT_EQ(hex(buf.payload()), hex(expect));
            f.ecb_decrypt(buf.data(), c.len, ks.data());
            EXPECT_EQ(hex(buf.payload()), hex(plain));
            EXPECT_TRUE(buf.intact());
        }
    }
}

// CBC is OpenSSL's: a partial final block is zero-filled and written whole on
// encryption; decryption reads the whole final block, writes only the bytes
// of |len| and takes the whole block into the IV. A length of 0 or less
// changes nothing, the IV included.
TEST_P(DesModes, CbcLengthRules) {
    const DesFamily &f = *GetParam();
    std::mt19937 rng(46);
    const Bytes ks = schedule(f, random_bytes(rng, f.key_len));
    const Bytes iv0 = random_bytes(rng, 8);
    const Bytes plain = random_bytes(rng, 24);
    for (int32_t len : {INT32_MIN, -16, -1, 0}) {
        SCOPED_TRACE(len);
        Guarded buf(plain), iv(iv0);
        f.cbc_encrypt(buf.data(), len, ks.data(), iv.data());
        f.cbc_decrypt(buf.data(), len, ks.data(), iv.data());
        EXPECT_EQ(hex(buf.payload()), hex(plain));
        EXPECT_EQ(hex(iv.payload()), hex(iv0));
        EXPECT_TRUE(buf.intact() && iv.intact());
    }
    for (int32_t len : {1, 5, 8, 12, 16, 23}) {
        SCOPED_TRACE(len);
        const size_t whole = (static_cast<size_t>(len) + 7) / 8 * 8;
        // Reference: whole blocks over the zero-filled message.
        Bytes expect = round_up8(Bytes(plain.begin(), plain.begin() + len));
        Bytes ref_iv = iv0;
        f.cbc_encrypt(expect.data(), static_cast<int32_t>(whole), ks.data(), ref_iv.data());
        const Bytes last_block(expect.end() - 8, expect.end());

        Guarded buf(Bytes(plain.begin(), plain.begin() + whole), 1), iv(iv0, 1);
        f.cbc_encrypt(buf.data(), len, ks.data(), iv.data());
        EXPECT_EQ(hex(buf.payload()), hex(expect));
        EXPECT_EQ(hex(iv.payload()), hex(last_block));

        Guarded iv2(iv0, 1);
        f.cbc_decrypt(buf.data(), len, ks.data(), iv2.data());
        Bytes restored = expect;  // bytes past |len| keep their ciphertext
        std::copy(plain.begin(), plain.begin() + len, restored.begin());
        EXPECT_EQ(hex(buf.payload()), hex(restored));
        EXPECT_EQ(hex(iv2.payload()), hex(last_block));
        EXPECT_TRUE(buf.intact() && iv.intact() && iv2.intact());
    }
}

// The data, the IV and the prockey may sit at any address.
TEST_P(DesModes, UnalignedBuffersGiveTheSameBytes) {
    const DesFamily &f = *GetParam();
    std::mt19937 rng(3);
    const Bytes ks = schedule(f, random_bytes(rng, f.key_len));
    std::unique_ptr<uint8_t[]> odd_ks(new uint8_t[f.ks_size + 1]);  // ends with the prockey
    std::memcpy(odd_ks.get() + 1, ks.data(), f.ks_size);
    const Bytes plain = random_bytes(rng, 40), iv0 = random_bytes(rng, 8);

    Bytes ecb = plain, cbc = plain, iv = iv0;
    f.ecb_encrypt(ecb.data(), 40, ks.data());
    f.cbc_encrypt(cbc.data(), 40, ks.data(), iv.data());
    for (size_t offset = 1; offset < 4; ++offset) {
        SCOPED_TRACE(offset);
        Guarded e(plain, offset), c(plain, offset), v(iv0, offset);
        f.ecb_encrypt(e.data(), 40, odd_ks.get() + 1);
        f.cbc_encrypt(c.data(), 40, odd_ks.get() + 1, v.data());
        EXPECT_EQ(hex(e.payload()), hex(ecb));
        EXPECT_EQ(hex(c.payload()), hex(cbc));
        EXPECT_EQ(hex(v.payload()), hex(iv));
        Guarded v2(iv0, offset);
        f.ecb_decrypt(e.data(), 40, odd_ks.get() + 1);
        f.cbc_decrypt(c.data(), 40, odd_ks.get() + 1, v2.data());
        EXPECT_EQ(hex(e.payload()), hex(plain));
        EXPECT_EQ(hex(c.payload()), hex(plain));
        EXPECT_EQ(hex(v2.payload()), hex(iv));
        EXPECT_TRUE(e.intact() && c.intact() && v.intact() && v2.intact());
    }
}

TEST(TripleDes, EqualKeysAreSingleDes) {
    std::mt19937 rng(67);
    for (int trial = 0; trial < 20; ++trial) {
        const Bytes k = random_bytes(rng, 8);
        Bytes k3 = k;
        k3.insert(k3.end(), k.begin(), k.end());
        k3.insert(k3.end(), k.begin(), k.end());
        const Bytes ks1 = schedule(kDes, k), ks3 = schedule(k3Des, k3);
        const Bytes plain = random_bytes(rng, 32), iv0 = random_bytes(rng, 8);
        Bytes a = plain, b = plain, iva = iv0, ivb = iv0;
        ktdes_ecb_encrypt(a.data(), 32, ks1.data());
        kt3des_ecb_encrypt(b.data(), 32, ks3.data());
        EXPECT_EQ(hex(a), hex(b));
        a = b = plain;
        ktdes_cbc_encrypt(a.data(), 32, ks1.data(), iva.data());
        kt3des_cbc_encrypt(b.data(), 32, ks3.data(), ivb.data());
        EXPECT_EQ(hex(a), hex(b));
        EXPECT_EQ(hex(iva), hex(ivb));
    }
}

#if KT_HAVE_NETTLE
// nettle's DES, independent of the OpenSSL code that the library calls.
class NettleDes {
  public:
    explicit NettleDes(const Bytes &key) : triple_(key.size() == 24) {
        if (triple_) des3_set_key(&d3_, key.data());
        else des_set_key(&d1_, key.data());
    }
    void ecb(bool enc, Bytes &data) const {
        nettle_cipher_func *fn = cipher(enc);
        fn(ctx(), data.size(), data.data(), data.data());
    }
    void cbc(bool enc, Bytes &iv, Bytes &data) const {
        if (enc) cbc_encrypt(ctx(), cipher(true), 8, iv.data(), data.size(), data.data(), data.data());
        else cbc_decrypt(ctx(), cipher(false), 8, iv.data(), data.size(), data.data(), data.data());
    }

  private:
    const void *ctx() const { return triple_ ? static_cast<const void *>(&d3_) : &d1_; }
    nettle_cipher_func *cipher(bool enc) const {
        if (triple_) return reinterpret_cast<nettle_cipher_func *>(enc ? des3_encrypt : des3_decrypt);
        return reinterpret_cast<nettle_cipher_func *>(enc ? des_encrypt : des_decrypt);
    }
    bool triple_;
    des_ctx d1_{};
    des3_ctx d3_{};
};

// Random keys, messages and piece sizes: ECB over a rounded-up buffer, and CBC
// in place over several calls that share one IV buffer, the last piece of any
// length (zero-filled by OpenSSL, so the peer sees the padded message).
TEST_P(DesModes, AgreesWithNettle) {
    const DesFamily &f = *GetParam();
    std::mt19937 rng(800 + static_cast<unsigned>(f.key_len));
    for (int trial = 0; trial < 200; ++trial) {
        const Bytes key = random_bytes(rng, f.key_len), iv0 = random_bytes(rng, 8);
        const Bytes ks = schedule(f, key);
        const NettleDes peer(key);
        const size_t len = rng() % 200;
        const Bytes plain = random_bytes(rng, (len + 7) / 8 * 8);  // random tail past |len|

        Bytes ours = plain, theirs = plain;
        f.ecb_encrypt(ours.data(), static_cast<int32_t>(len), ks.data());
        peer.ecb(true, theirs);
        ASSERT_EQ(hex(ours), hex(theirs)) << "ECB key " << hex(key);
        f.ecb_decrypt(ours.data(), static_cast<int32_t>(len), ks.data());
        ASSERT_EQ(hex(ours), hex(plain));

        Bytes message = plain;  // the zero-filled tail is what OpenSSL encrypts
        std::fill(message.begin() + len, message.end(), 0);
        theirs = message;
        Bytes peer_iv = iv0;
        peer.cbc(true, peer_iv, theirs);
        for (bool enc : {true, false}) {
            ours = enc ? plain : theirs;
            Bytes iv = iv0;  // one IV buffer carries the chain across the calls
            for (size_t at = 0; at < len;) {
                size_t n = 8 * (rng() % 6);
                if (n == 0 || at + n >= len) n = len - at;
                (enc ? f.cbc_encrypt : f.cbc_decrypt)(ours.data() + at, static_cast<int32_t>(n), ks.data(),
                                                      iv.data());
                at += n;
            }
            if (enc) {
                ASSERT_EQ(hex(ours), hex(theirs)) << "CBC key " << hex(key) << " len " << len;
            } else {
                ASSERT_EQ(hex(ours.data(), len), hex(message.data(), len)) << "CBC key " << hex(key);
            }
            ASSERT_EQ(hex(iv), len ? hex(peer_iv) : hex(iv0));
        }
    }
}
#endif  // KT_HAVE_NETTLE

// ---------------------------------------------------------------------------
// Weak keys, derived from FIPS 46-3 Permuted Choice 1.

// PC-1: the key bits (1 = most significant bit of byte 0) that form C0
// (first 28) and D0 (last 28). Parity bits 8, 16, ..., 64 do not occur.
constexpr int kPC1[56] = {
    57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43,
    35, 27, 19, 11, 3,  60, 52, 44, 36, 63, 55, 47, 39, 31, 23, 15, 7,  62, 54,
    46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4,
};

// The key (parity bits clear) whose C0 and D0 are the given 28-bit halves.
Bytes key_from_halves(uint32_t c0, uint32_t d0) {
    Bytes key(8, 0);
    for (int i = 0; i < 56; ++i) {
        const uint32_t half = i < 28 ? c0 : d0;
        const int pos = kPC1[i] - 1;
        if ((half >> (27 - i % 28)) & 1) key[pos / 8] |= uint8_t(0x80 >> (pos % 8));
    }
    return key;
}

uint32_t repeat_nibble(unsigned g) {
    uint32_t v = 0;
    for (int i = 0; i < 7; ++i) v = v << 4 | g;
    return v;
}

// The 4-bit groups that a rotation by two bits maps to themselves or to their
// complement, and the other eight.
constexpr unsigned kWeakGroups[8] = {0x0, 0xf, 0x5, 0xa, 0x3, 0x6, 0xc, 0x9};
constexpr unsigned kOtherGroups[8] = {0x1, 0x2, 0x4, 0x8, 0xe, 0xd, 0xb, 0x7};

std::vector<Bytes> keys_from_groups(const unsigned *c_groups, const unsigned *d_groups) {
    std::vector<Bytes> keys;
    for (int c = 0; c < 8; ++c)
        for (int d = 0; d < 8; ++d)
            keys.push_back(key_from_halves(repeat_nibble(c_groups[c]), repeat_nibble(d_groups[d])));
    return keys;
}

std::string masked(const uint8_t *key) {
    Bytes k(key, key + 8);
    for (auto &b : k) b &= 0xfe;
    return hex(k);
}

size_t distinct_round_keys(const uint8_t *key) {
    DES_key_schedule ks;
    ktdes_prockey(key, &ks);  // OpenSSL's schedule, as the prockey test shows
    std::set<std::pair<DES_LONG, DES_LONG>> rounds;
    for (const auto &r : ks.ks) rounds.insert({r.deslong[0], r.deslong[1]});
    return rounds.size();
}

TEST(DesWeakKeys, TableIsTheDerivedSetInItsOrder) {
    std::set<std::string> derived;
    for (const Bytes &k : keys_from_groups(kWeakGroups, kWeakGroups)) derived.insert(masked(k.data()));
    ASSERT_EQ(derived.size(), 64u);

    std::set<std::string> table;
    for (int i = 0; i < kt::num_des_weak_keys; ++i) {
        SCOPED_TRACE(hex(kt::des_weak_keys[i], 8));
        table.insert(masked(kt::des_weak_keys[i]));
        // 4 weak keys (one round key), 12 semi-weak (two), 48 possibly weak (four).
        const size_t expect = i < 4 ? 1 : i < 16 ? 2 : 4;
        EXPECT_EQ(distinct_round_keys(kt::des_weak_keys[i]), expect);
        for (int b = 0; b < 8; ++b)  // written with odd parity
            EXPECT_EQ(std::bitset<8>(kt::des_weak_keys[i][b]).count() % 2, 1u);
    }
    EXPECT_EQ(table, derived);  // same 64 keys, none twice
}

TEST(DesWeakKeys, DerivedKeysAreWeakWhateverTheirParity) {
    std::mt19937 rng(1977);
    for (const Bytes &k : keys_from_groups(kWeakGroups, kWeakGroups)) {
        SCOPED_TRACE(hex(k));
        EXPECT_LE(distinct_round_keys(k.data()), 4u);
        for (int trial = 0; trial < 8; ++trial) {
            Bytes p = k;
            for (auto &b : p) b |= uint8_t(rng() & 1);
            EXPECT_EQ(ktdes_keyweak(p.data()), 1) << hex(p);
        }
        // Any flip of a key bit (not a parity bit) leaves the set.
        for (int bit = 1; bit < 8; ++bit)
            for (int byte = 0; byte < 8; ++byte) {
                Bytes p = k;
                p[byte] ^= uint8_t(1 << bit);
                EXPECT_EQ(ktdes_keyweak(p.data()), 0) << hex(p);
            }
    }
}

// Halves that merely repeat with period 4 (groups such as 0001) are not in
// the published lists and not weak here; neither are random keys.
TEST(DesWeakKeys, OtherKeysAreNotWeak) {
    std::vector<Bytes> others = keys_from_groups(kOtherGroups, kOtherGroups);
    for (const Bytes &k : keys_from_groups(kWeakGroups, kOtherGroups)) others.push_back(k);
    for (const Bytes &k : keys_from_groups(kOtherGroups, kWeakGroups)) others.push_back(k);
    ASSERT_EQ(others.size(), 192u);
    std::mt19937 rng(192);
    for (Bytes k : others) {
        for (auto &b : k) b |= uint8_t(rng() & 1);
        EXPECT_EQ(ktdes_keyweak(k.data()), 0) << hex(k);
    }
    std::set<std::string> weak;
    for (const Bytes &k : keys_from_groups(kWeakGroups, kWeakGroups)) weak.insert(masked(k.data()));
    for (int trial = 0; trial < 2000; ++trial) {
        const Bytes k = random_bytes(rng, 8);
        EXPECT_EQ(ktdes_keyweak(k.data()), weak.count(masked(k.data())) ? 1 : 0) << hex(k);
    }
}

TEST(DesWeakKeys, TripleKeyIsWeakWhenAnyThirdIs) {
    std::mt19937 rng(24);
    auto strong = [&] {
        Bytes k;
        do k = random_bytes(rng, 8);
        while (ktdes_keyweak(k.data()));
        return k;
    };
    for (int i = 0; i < kt::num_des_weak_keys; ++i) {
        for (int third = 0; third < 3; ++third) {
            Bytes key;
            for (int j = 0; j < 3; ++j) {
                const Bytes part =
                    j == third ? Bytes(kt::des_weak_keys[i], kt::des_weak_keys[i] + 8) : strong();
                key.insert(key.end(), part.begin(), part.end());
            }
            EXPECT_EQ(kt3des_keyweak(key.data()), 1) << hex(key);
        }
    }
    for (int trial = 0; trial < 50; ++trial) {
        const Bytes a = strong(), b = strong(), c = strong();
        Bytes distinct = a, equal = a;
        distinct.insert(distinct.end(), b.begin(), b.end());
        distinct.insert(distinct.end(), c.begin(), c.end());
        equal.insert(equal.end(), a.begin(), a.end());
        equal.insert(equal.end(), a.begin(), a.end());
        EXPECT_EQ(kt3des_keyweak(distinct.data()), 0) << hex(distinct);
        EXPECT_EQ(kt3des_keyweak(equal.data()), 0) << hex(equal);
    }
}

// ---------------------------------------------------------------------------
// Self-tests.

TEST(DesSelfTest, PassesEveryTime) {
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(ktDESTest(), 1);
        EXPECT_EQ(kt3DESTest(), 1);
    }
}

TEST(DesSelfTest, StoredVectorsMatchPublishedPlaintexts) {
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(kt::des_selftest_vectors.plain), 16),
              "Testing DES.DES!");
    const auto &t = kt::triple_des_selftest_vectors;
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(t.plain_a), 16), "Testing 3DES.DES");
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(t.plain_b), 8), "Now is t");
    // Key B is three different DES keys, so a swap of K1 and K3 shows.
    EXPECT_NE(hex(t.key_b, 8), hex(t.key_b + 8, 8));
    EXPECT_NE(hex(t.key_b, 8), hex(t.key_b + 16, 8));
    EXPECT_NE(hex(t.key_b + 8, 8), hex(t.key_b + 16, 8));
}

#if KT_HAVE_NETTLE
// The stored ciphertexts, recomputed with nettle.
TEST(DesSelfTest, StoredCiphertextsAgreeWithNettle) {
    const auto &d = kt::des_selftest_vectors;
    Bytes data(d.plain, d.plain + 16), iv(d.iv, d.iv + 8);
    NettleDes(Bytes(d.key, d.key + 8)).cbc(true, iv, data);
    EXPECT_EQ(hex(data), hex(d.cipher, 16));

    const auto &t = kt::triple_des_selftest_vectors;
    data.assign(t.plain_a, t.plain_a + 16);
    iv.assign(t.iv, t.iv + 8);
    NettleDes(Bytes(t.key_a, t.key_a + 24)).cbc(true, iv, data);
    EXPECT_EQ(hex(data), hex(t.cipher_a, 16));
    data.assign(t.plain_b, t.plain_b + 8);
    NettleDes(Bytes(t.key_b, t.key_b + 24)).ecb(true, data);
    EXPECT_EQ(hex(data), hex(t.cipher_b, 8));
}
#endif

// Corrupted copies of the vectors make the runners fail, so their
// comparisons are live.
TEST(DesSelfTest, CorruptedVectorsFail) {
    EXPECT_EQ(kt::des_selftest_run(kt::des_selftest_vectors), 1);
    for (int byte : {0, 7, 15}) {
        kt::DesSelfTestVectors v = kt::des_selftest_vectors;
        v.cipher[byte] ^= 0x01;
        EXPECT_EQ(kt::des_selftest_run(v), 0) << "cipher byte " << byte;
    }
    EXPECT_EQ(kt::triple_des_selftest_run(kt::triple_des_selftest_vectors), 1);
    for (int byte : {0, 15}) {
        kt::TripleDesSelfTestVectors v = kt::triple_des_selftest_vectors;
        v.cipher_a[byte] ^= 0x80;
        EXPECT_EQ(kt::triple_des_selftest_run(v), 0) << "CBC byte " << byte;
    }
    for (int byte : {0, 7}) {
        kt::TripleDesSelfTestVectors v = kt::triple_des_selftest_vectors;
        v.cipher_b[byte] ^= 0x80;
        EXPECT_EQ(kt::triple_des_selftest_run(v), 0) << "ECB byte " << byte;
    }
    kt::TripleDesSelfTestVectors swapped = kt::triple_des_selftest_vectors;
    std::swap_ranges(swapped.key_b, swapped.key_b + 8, swapped.key_b + 16);  // K1 <-> K3
    EXPECT_EQ(kt::triple_des_selftest_run(swapped), 0);
}

}  // namespace
