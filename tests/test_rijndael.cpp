// AES through both interfaces: FIPS 197 key expansions read off the
// prockeys, FIPS 197 appendix C and SP 800-38A F.2 vectors, the CBC length
// rules with canaries, unaligned buffers, agreement with OpenSSL's EVP and
// nettle, odd key lengths, the AES-128 prockey layout, and ktAESTest. The
// CBC tests run on the portable code and on each fast path.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <climits>
#include <cstddef>
#include <memory>

#include "aes_selftest.h"
#include "aes_test_util.h"
#include "cpu_paths.h"
#include "prockeys.h"
#include "test_util.h"

#if KT_HAVE_NETTLE
#include <nettle/aes.h>
#include <nettle/cbc.h>
#endif

namespace {

// The prockey layouts, pinned here once; the tests below name the fields.
using kt::prockey::Rijndael128Key;
using kt::prockey::RijndaelKey;
constexpr size_t kNk = offsetof(RijndaelKey, nk), kEnc = offsetof(RijndaelKey, enc);
constexpr size_t kDec = offsetof(RijndaelKey, dec);
constexpr size_t k128Nk = offsetof(Rijndael128Key, nk), k128Nr = offsetof(Rijndael128Key, nr);
constexpr size_t k128Enc = offsetof(Rijndael128Key, enc), k128Dec = offsetof(Rijndael128Key, dec);
constexpr size_t k128Flags = offsetof(Rijndael128Key, flags);
static_assert(kNk == 0 && kEnc == 4 && kDec == 260, "general AES prockey layout");
static_assert(k128Nk == 0 && k128Nr == 4 && k128Enc == 8 && k128Dec == 264 && k128Flags == 520,
              "AES-128 prockey layout");

uint32_t le32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
// Prockey words are host-order values.
uint32_t word_at(const Bytes &ks, size_t offset, size_t i) {
    uint32_t v;
    std::memcpy(&v, ks.data() + offset + 4 * i, 4);
    return v;
}

// InvMixColumns of one column word as the FIPS 197 §5.3.3 matrix product.
uint32_t inv_mix_column(uint32_t w) {
    static const uint8_t m[4] = {14, 11, 13, 9};
    uint32_t out = 0;
    for (int row = 0; row < 4; ++row) {
        uint8_t v = 0;
        for (int c = 0; c < 4; ++c) v ^= gf_mul(uint8_t(w >> (8 * c)), m[(c - row + 4) % 4]);
        out |= uint32_t(v) << (8 * row);
    }
    return out;
}

// One CBC interface: a key schedule into a prockey of its size and the two
// directions.
struct AesInterface {
    const char *name;
    size_t ks_size;
    void (*set_key)(const uint8_t *key, uint32_t bits, uint8_t *ks);
    void (*encrypt)(void *, int32_t, void *, const void *);
    void (*decrypt)(void *, int32_t, void *, const void *);
    bool all_key_lengths;
};

const AesInterface kGeneral = {
    "General",
    516,
    [](const uint8_t *k, uint32_t bits, uint8_t *ks) { rijndael_set_key(k, bits, ks); },
    rijndael_cbc_encrypt,
    rijndael_cbc_decrypt,
    true};
const AesInterface kAes128 = {
    "Aes128",
    524,
    [](const uint8_t *k, uint32_t bits, uint8_t *ks) { EXPECT_EQ(rijndael128_set_key(k, bits, ks), 1); },
    [](void *d, int32_t n, void *iv, const void *ks) { EXPECT_EQ(rijndael128_cbc_encrypt(d, n, iv, ks), 1); },
    rijndael128_cbc_decrypt,
    false};

Bytes schedule(const AesInterface &a, const Bytes &key) {
    Bytes ks(a.ks_size);  // exact size: ASan sees overruns
    a.set_key(key.data(), uint32_t(8 * key.size()), ks.data());
    return ks;
}

std::vector<size_t> key_lengths(const AesInterface &a) {
    return a.all_key_lengths ? std::vector<size_t>{16, 24, 32} : std::vector<size_t>{16};
}

void PrintTo(const AesInterface *a, std::ostream *os) { *os << a->name; }

// Each interface on each path.
class AesInterfaces : public CpuPathTest<std::tuple<const AesInterface *, AesPath>> {
  protected:
    void SetUp() override {
        const AesPath &path = std::get<1>(GetParam());
        if (!cpu_has(path.mask)) GTEST_SKIP() << kNoFastPath;
        kt::cpu_set_allowed(path.mask);
    }
    const AesInterface &iface() const { return *std::get<0>(GetParam()); }
};
INSTANTIATE_TEST_SUITE_P(Both, AesInterfaces,
                         ::testing::Combine(::testing::Values(&kGeneral, &kAes128),
                                            ::testing::ValuesIn(kAesPaths)),
                         [](const auto &param_info) {
                             return std::string(std::get<0>(param_info.param)->name) +
                                    std::get<1>(param_info.param).name;
                         });

class AesOnEachPath : public CpuPathTest<AesPath> {
  protected:
    void SetUp() override {
        if (!cpu_has(GetParam().mask)) GTEST_SKIP() << kNoFastPath;
        kt::cpu_set_allowed(GetParam().mask);
    }
};
INSTANTIATE_TEST_SUITE_P(Paths, AesOnEachPath, ::testing::ValuesIn(kAesPaths),
                         [](const auto &param_info) { return std::string(param_info.param.name); });

// ---------------------------------------------------------------------------
// Published vectors.

struct Expansion {
    const char *key;
    const char *words;
};

// FIPS 197 appendix A: A.1, A.2 and A.3, w[0] onwards, 8 hex digits a word.
const Expansion kExpansions[] = {
    {"2b7e151628aed2a6abf7158809cf4f3c",
     "2b7e151628aed2a6abf7158809cf4f3ca0fafe1788542cb123a339392a6c7605"
     "f2c295f27a96b9435935807a7359f67f3d80477d4716fe3e1e237e446d7a883b"
     "ef44a541a8525b7fb671253bdb0bad00d4d1c6f87c839d87caf2b8bc11f915bc"
     "6d88a37a110b3efddbf98641ca0093fd4e54f70e5f5fc9f384a64fb24ea6dc4f"
     "ead27321b58dbad2312bf5607f8d292fac7766f319fadc2128d12941575c006e"
     "d014f9a8c9ee2589e13f0cc8b6630ca6"},
    {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
     "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7bfe0c91f72402f5a5"
     "ec12068e6c827f6b0e7a95b95c56fec24db7b4bd69b5411885a74796e92538fd"
     "e75fad44bb095386485af05721efb14fa448f6d94d6dce24aa326360113b30e6"
     "a25e7ed583b1cf9a27f939436a94f767c0a69407d19da4e1ec1786eb6fa64971"
     "485f703222cb8755e26d135233f0b7b340beeb282f18a2596747d26b458c553e"
     "a7e1466c9411f1df821f750aad07d753ca4005388fcc5006282d166abc3ce7b5"
     "e98ba06f448c773c8ecc720401002202"},
    {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
     "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4"
     "9ba354118e6925afa51a8b5f2067fcdea8b09c1a93d194cdbe49846eb75d5b9a"
     "d59aecb85bf3c917fee94248de8ebe96b5a9328a2678a647983122292f6c79b3"
     "812c81addadf48ba24360af2fab8b46498c5bfc9bebd198e268c3ba709e04214"
     "68007bacb2df331696e939e46c518d80c814e20476a9fb8a5025c02d59c58239"
     "de1369676ccc5a71fa2563959674ee155886ca5d2e2f31d77e0af1fa27cf73c3"
     "749c47ab18501ddae2757e4f7401905acafaaae3e4d59b349adf6acebd10190d"
     "fe4890d1e6188d0b046df344706c631e"},
};

// General prockey: Nk, w[0..4Nr+3] in the word convention, and the
// decryption words as InvMixColumns of the encryption words.
TEST(RijndaelKeySchedule, Fips197AppendixA) {
    EXPECT_EQ(rijndael_key_size(), 516u);
    for (const Expansion &e : kExpansions) {
        SCOPED_TRACE(e.key);
        const Bytes key = unhex(e.key), words = unhex(e.words);
        const size_t nk = key.size() / 4, nr = nk + 6;
        ASSERT_EQ(words.size(), 16 * (nr + 1));
        const Bytes ks = schedule(kGeneral, key);
        EXPECT_EQ(word_at(ks, kNk, 0), nk);
        for (size_t i = 0; i < 4 * (nr + 1); ++i)
            EXPECT_EQ(word_at(ks, kEnc, i), le32(&words[4 * i])) << "w[" << i << "]";
        for (size_t i = 0; i < 4; ++i) EXPECT_EQ(word_at(ks, kDec, i), word_at(ks, kEnc, i)) << i;
        for (size_t i = 4; i < 4 * nr; ++i)
            EXPECT_EQ(word_at(ks, kDec, i), inv_mix_column(word_at(ks, kEnc, i))) << "dec " << i;
    }
}

// rijndael_set_key writes all 129 words, the ones without meaning included:
// whatever the buffer held, one key gives one prockey.
TEST(RijndaelKeySchedule, WritesEveryWord) {
    std::mt19937 rng(129);
    const Bytes key = random_bytes(rng, 32);
    for (uint32_t bits : {128u, 192u, 256u, 160u, 0u}) {
        SCOPED_TRACE(bits);
        Bytes zeros(516, 0x00), ones(516, 0xff);
        rijndael_set_key(key.data(), bits, zeros.data());
        rijndael_set_key(key.data(), bits, ones.data());
        EXPECT_EQ(hex(zeros), hex(ones));
    }
}

// AES-128 prockey: counts, w[0..43], the decryption words in use order.
TEST(Rijndael128KeySchedule, Fips197AppendixA1) {
    EXPECT_EQ(rijndael128_key_size(), 524u);
    const Expansion &e = kExpansions[0];
    const Bytes words = unhex(e.words);
    const Bytes ks = schedule(kAes128, unhex(e.key));
    EXPECT_EQ(word_at(ks, k128Nk, 0), 4u);
    EXPECT_EQ(word_at(ks, k128Nr, 0), 10u);
    for (size_t i = 0; i < 44; ++i)
        EXPECT_EQ(word_at(ks, k128Enc, i), le32(&words[4 * i])) << "w[" << i << "]";
    for (size_t r = 0; r <= 10; ++r)
        for (size_t c = 0; c < 4; ++c) {
            const uint32_t enc = le32(&words[16 * (10 - r) + 4 * c]);
            const uint32_t expect = (r == 0 || r == 10) ? enc : inv_mix_column(enc);
            EXPECT_EQ(word_at(ks, k128Dec, 4 * r + c), expect) << "dec round " << r << " word " << c;
        }
}

// Fill patterns show exactly which prockey bytes the key schedule writes:
// the counts, words 0-43 of each schedule and two bits of the flags byte.
TEST(Rijndael128KeySchedule, WritesOnlyItsFields) {
    std::mt19937 rng(524);
    const Bytes key = random_bytes(rng, 16);
    Bytes reference(524, 0);
    rijndael128_set_key(key.data(), 128, reference.data());
    for (uint8_t fill : {0x00, 0xfc, 0xa4, 0xff}) {
        SCOPED_TRACE(int(fill));
        Bytes ks(524, fill);
        EXPECT_EQ(rijndael128_set_key(key.data(), 128, ks.data()), 1);
        for (size_t i = 0; i < 524; ++i) {
            const bool written = i < k128Enc + 176 || (i >= k128Dec && i < k128Dec + 176);
            if (written) ASSERT_EQ(ks[i], reference[i]) << i;
            else if (i == k128Flags) ASSERT_EQ(ks[i], fill | 3) << "flags";
            else ASSERT_EQ(ks[i], fill) << i;
        }
    }
}

TEST(Rijndael128KeySchedule, TakesTheFirst16BytesWhateverTheLength) {
    std::mt19937 rng(16);
    const Bytes key = random_bytes(rng, 32);
    const Bytes ks = schedule(kAes128, Bytes(key.begin(), key.begin() + 16));
    Bytes other = key;
    for (size_t i = 16; i < 32; ++i) other[i] = uint8_t(~other[i]);
    for (uint32_t bits : {0u, 1u, 128u, 192u, 256u, 1000u, UINT32_MAX}) {
        for (const Bytes *k : {&key, static_cast<const Bytes *>(&other)}) {
            Bytes got(524, 0);
            EXPECT_EQ(rijndael128_set_key(k->data(), bits, got.data()), 1);
            EXPECT_EQ(hex(got), hex(ks)) << bits;
        }
    }
}

// Prockey bytes pinned from the implementation as it stood before the two
// interfaces shared one core: a SHA-256 over the prockeys of random keys at
// every bit length the general interface treats differently (the three real
// ones, their neighbours and the odd lengths that store Nk and expand
// nothing), and over AES-128 prockeys set up on zero- and 0xff-filled buffers
// (so the bytes set_key leaves alone are covered too). The schedule words are
// host-order values, hashed as little-endian bytes so that one digest serves
// every host.
void append_le_words(Bytes &out, const Bytes &ks, size_t num_words) {
    for (size_t i = 0; i < num_words; ++i) {
        const uint32_t w = word_at(ks, 0, i);
        for (int b = 0; b < 4; ++b) out.push_back(uint8_t(w >> (8 * b)));
    }
    out.insert(out.end(), ks.begin() + 4 * num_words, ks.end());  // the AES-128 flags byte and padding
}

Bytes sha256(const Bytes &in) {
    Bytes out(32);
    unsigned int n = 0;
    EXPECT_EQ(EVP_Digest(in.data(), in.size(), out.data(), &n, EVP_sha256(), nullptr), 1);
    return out;
}

TEST(RijndaelKeySchedule, ProckeysAsBefore) {
    std::mt19937 rng(516);
    Bytes general, aes128;
    for (uint32_t bits :
         {128u, 192u, 256u, 0u, 8u, 96u, 127u, 129u, 160u, 191u, 224u, 255u, 257u, 320u, 4096u}) {
        for (int trial = 0; trial < 4; ++trial) {
            const Bytes key = random_bytes(rng, 32);
            Bytes ks(516, uint8_t(rng()));
            rijndael_set_key(key.data(), bits, ks.data());
            append_le_words(general, ks, 129);
        }
    }
    for (int trial = 0; trial < 16; ++trial) {
        const Bytes key = random_bytes(rng, 16);
        for (uint8_t fill : {0x00, 0xff}) {
            Bytes ks(524, fill);
            rijndael128_set_key(key.data(), 128, ks.data());
            append_le_words(aes128, ks, 130);
        }
    }
    EXPECT_EQ(hex(sha256(general)), "f49ff96bd33c1838a879a00fca6e84f32b5a88ce5ed5f2285d9ed395b12ffcdb");
    EXPECT_EQ(hex(sha256(aes128)), "5cab051b0717bf04270c3df304d1264705f111afd9e6115776296659d80ff9d4");
}

struct CbcVector {
    const char *key, *iv, *plain, *cipher;
};

const char kSp800Plain[] =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";

const CbcVector kCbcVectors[] = {
    // FIPS 197 appendix C.1, C.2, C.3: one block, which CBC from a zero IV leaves raw.
    {"000102030405060708090a0b0c0d0e0f", "00000000000000000000000000000000",
     "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"000102030405060708090a0b0c0d0e0f1011121314151617", "00000000000000000000000000000000",
     "00112233445566778899aabbccddeeff", "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "00000000000000000000000000000000",
     "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
    // NIST SP 800-38A F.2.1/F.2.2, F.2.3/F.2.4, F.2.5/F.2.6.
    {"2b7e151628aed2a6abf7158809cf4f3c", "000102030405060708090a0b0c0d0e0f", kSp800Plain,
     "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
     "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
    {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b", "000102030405060708090a0b0c0d0e0f", kSp800Plain,
     "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a"
     "571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd"},
    {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", "000102030405060708090a0b0c0d0e0f",
     kSp800Plain,
     "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
     "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
};

TEST_P(AesInterfaces, PublishedVectors) {
    const AesInterface &a = iface();
    for (const CbcVector &v : kCbcVectors) {
        const Bytes key = unhex(v.key);
        if (!a.all_key_lengths && key.size() != 16) continue;
        SCOPED_TRACE(v.key);
        const Bytes ks = schedule(a, key);
        const Bytes cipher = unhex(v.cipher);
        const std::string last = hex(Bytes(cipher.end() - 16, cipher.end()));
        Bytes data = unhex(v.plain), iv = unhex(v.iv);
        a.encrypt(data.data(), int32_t(data.size()), iv.data(), ks.data());
        EXPECT_EQ(hex(data), v.cipher);
        EXPECT_EQ(hex(iv), last);
        iv = unhex(v.iv);
        a.decrypt(data.data(), int32_t(data.size()), iv.data(), ks.data());
        EXPECT_EQ(hex(data), v.plain);
        EXPECT_EQ(hex(iv), last);
    }
}

// ---------------------------------------------------------------------------
// Length rules: whole blocks only, the trailing bytes untouched, the last
// whole ciphertext block in the IV; below one block nothing changes. Offsets
// 1-3 take the byte-wise XOR path, offset 0 the word path.
TEST_P(AesInterfaces, LengthRules) {
    const AesInterface &a = iface();
    std::mt19937 rng(4040);
    for (size_t key_len : key_lengths(a)) {
        SCOPED_TRACE(key_len);
        const Bytes key = random_bytes(rng, key_len), iv0 = random_bytes(rng, 16);
        const Bytes ks = schedule(a, key);
        const Bytes plain = random_bytes(rng, 64);
        for (int32_t len : {INT32_MIN, -16, -1, 0, 1, 15, 16, 17, 40, 47, 48, 64}) {
            SCOPED_TRACE(len);
            const size_t whole = len < 16 ? 0 : size_t(len) / 16 * 16;
            Bytes expect = plain, cipher = plain;
            Bytes last_block = iv0;
            if (whole) {
                const Bytes enc = evp_aes_cbc(true, key, iv0, Bytes(plain.begin(), plain.begin() + whole));
                std::copy(enc.begin(), enc.end(), cipher.begin());
                last_block.assign(enc.end() - 16, enc.end());
            }
            for (size_t offset = 0; offset < 4; ++offset) {
                Guarded data(plain, offset), iv(iv0, offset);
                a.encrypt(data.data(), len, iv.data(), ks.data());
                EXPECT_EQ(hex(data.payload()), hex(cipher)) << "offset " << offset;
                EXPECT_EQ(hex(iv.payload()), hex(last_block));
                Guarded iv2(iv0, offset);
                a.decrypt(data.data(), len, iv2.data(), ks.data());
                EXPECT_EQ(hex(data.payload()), hex(expect));
                EXPECT_EQ(hex(iv2.payload()), hex(last_block));  // as it was before the call
                EXPECT_TRUE(data.intact() && iv.intact() && iv2.intact());
            }
        }
    }
}

// A prockey at an odd address gives the same bytes.
TEST_P(AesInterfaces, UnalignedProckey) {
    const AesInterface &a = iface();
    std::mt19937 rng(1);
    for (size_t key_len : key_lengths(a)) {
        const Bytes key = random_bytes(rng, key_len), iv0 = random_bytes(rng, 16);
        const Bytes plain = random_bytes(rng, 80), ks = schedule(a, key);
        std::unique_ptr<uint8_t[]> odd(new uint8_t[a.ks_size + 3]());  // ends with the prockey
        a.set_key(key.data(), uint32_t(8 * key_len), odd.get() + 3);
        EXPECT_EQ(hex(odd.get() + 3, a.ks_size), hex(ks));
        Bytes x = plain, y = plain, ivx = iv0, ivy = iv0;
        a.encrypt(x.data(), 80, ivx.data(), ks.data());
        a.encrypt(y.data(), 80, ivy.data(), odd.get() + 3);
        EXPECT_EQ(hex(y), hex(x));
        Bytes ivd = iv0;
        a.decrypt(y.data(), 80, ivd.data(), odd.get() + 3);
        EXPECT_EQ(hex(y), hex(plain));
        EXPECT_EQ(hex(ivd), hex(ivx));
    }
}

// Random keys, IVs and messages, encrypted and decrypted in place in random
// pieces that share one IV buffer, against OpenSSL's EVP; trailing partial
// pieces stay untouched.
TEST_P(AesInterfaces, AgreesWithOpenSslInPieces) {
    const AesInterface &a = iface();
    std::mt19937 rng(197);
    for (int trial = 0; trial < 150; ++trial) {
        const size_t key_len = key_lengths(a)[rng() % key_lengths(a).size()];
        const Bytes key = random_bytes(rng, key_len), iv0 = random_bytes(rng, 16);
        const Bytes ks = schedule(a, key);
        const size_t num_blocks = rng() % 20, tail = rng() % 16;
        const Bytes plain = random_bytes(rng, 16 * num_blocks + tail);
        const Bytes whole(plain.begin(), plain.begin() + 16 * num_blocks);
        Bytes expect = evp_aes_cbc(true, key, iv0, whole);
        const Bytes last = num_blocks ? Bytes(expect.end() - 16, expect.end()) : iv0;
        expect.insert(expect.end(), plain.end() - tail, plain.end());

        for (bool enc : {true, false}) {
            Bytes data = enc ? plain : expect, iv = iv0;
            size_t at = 0;
            while (at < 16 * num_blocks) {
                const size_t n = std::min<size_t>(16 * (1 + rng() % 4), 16 * num_blocks - at);
                (enc ? a.encrypt : a.decrypt)(data.data() + at, int32_t(n), iv.data(), ks.data());
                at += n;
            }
            (enc ? a.encrypt : a.decrypt)(data.data() + at, int32_t(tail), iv.data(), ks.data());
            ASSERT_EQ(hex(data), hex(enc ? expect : plain)) << "key " << hex(key) << " enc " << enc;
            ASSERT_EQ(hex(iv), hex(last));
        }
        // One call over the whole buffer, trailing bytes included, does the same.
        Bytes data = plain, iv = iv0;
        a.encrypt(data.data(), int32_t(data.size()), iv.data(), ks.data());
        ASSERT_EQ(hex(data), hex(expect));
    }
}

#if KT_HAVE_NETTLE
void nettle_aes_cbc(bool enc, const Bytes &key, Bytes &iv, Bytes &data) {
    union {
        aes128_ctx a128;
        aes192_ctx a192;
        aes256_ctx a256;
    } ctx;
    nettle_cipher_func *fn = nullptr;
    switch (key.size()) {
        case 16:
            enc ? aes128_set_encrypt_key(&ctx.a128, key.data())
                : aes128_set_decrypt_key(&ctx.a128, key.data());
            fn = reinterpret_cast<nettle_cipher_func *>(enc ? aes128_encrypt : aes128_decrypt);
            break;
        case 24:
            enc ? aes192_set_encrypt_key(&ctx.a192, key.data())
                : aes192_set_decrypt_key(&ctx.a192, key.data());
            fn = reinterpret_cast<nettle_cipher_func *>(enc ? aes192_encrypt : aes192_decrypt);
            break;
        default:
            enc ? aes256_set_encrypt_key(&ctx.a256, key.data())
                : aes256_set_decrypt_key(&ctx.a256, key.data());
            fn = reinterpret_cast<nettle_cipher_func *>(enc ? aes256_encrypt : aes256_decrypt);
            break;
    }
    if (enc) cbc_encrypt(&ctx, fn, 16, iv.data(), data.size(), data.data(), data.data());
    else cbc_decrypt(&ctx, fn, 16, iv.data(), data.size(), data.data(), data.data());
}

TEST_P(AesInterfaces, AgreesWithNettle) {
    const AesInterface &a = iface();
    std::mt19937 rng(3826);
    for (int trial = 0; trial < 150; ++trial) {
        const size_t key_len = key_lengths(a)[rng() % key_lengths(a).size()];
        const Bytes key = random_bytes(rng, key_len), iv0 = random_bytes(rng, 16);
        const Bytes ks = schedule(a, key);
        const Bytes plain = random_bytes(rng, 16 * (1 + rng() % 30));
        Bytes theirs = plain, their_iv = iv0;
        nettle_aes_cbc(true, key, their_iv, theirs);
        Bytes ours = plain, iv = iv0;
        a.encrypt(ours.data(), int32_t(ours.size()), iv.data(), ks.data());
        ASSERT_EQ(hex(ours), hex(theirs)) << "key " << hex(key);
        ASSERT_EQ(hex(iv), hex(their_iv));
        Bytes back = theirs;
        their_iv = iv0;
        nettle_aes_cbc(false, key, their_iv, back);
        iv = iv0;
        a.decrypt(ours.data(), int32_t(ours.size()), iv.data(), ks.data());
        ASSERT_EQ(hex(ours), hex(back));
        ASSERT_EQ(hex(ours), hex(plain));
        ASSERT_EQ(hex(iv), hex(their_iv));
    }
}
#endif  // KT_HAVE_NETTLE

TEST_P(AesOnEachPath, BothInterfacesAgreeOn128BitKeys) {
    std::mt19937 rng(128);
    for (int trial = 0; trial < 50; ++trial) {
        const Bytes key = random_bytes(rng, 16), iv0 = random_bytes(rng, 16);
        const Bytes plain = random_bytes(rng, 16 * (1 + rng() % 8));
        const Bytes ks = schedule(kGeneral, key), ks128 = schedule(kAes128, key);
        Bytes x = plain, y = plain, ivx = iv0, ivy = iv0;
        rijndael_cbc_encrypt(x.data(), int32_t(x.size()), ivx.data(), ks.data());
        rijndael128_cbc_encrypt(y.data(), int32_t(y.size()), ivy.data(), ks128.data());
        ASSERT_EQ(hex(x), hex(y));
        ASSERT_EQ(hex(ivx), hex(ivy));
    }
}

// Key lengths other than 128, 192 and 256 bits: Nk is rounded up and stored,
// at most 32 key bytes are read (the key buffer below is exactly that long,
// so ASan sees any read past it), the 516-byte prockey is not overrun, and
// the transforms stay in bounds and still invert each other.
TEST_P(AesOnEachPath, OtherKeyLengthsStayInBounds) {
    std::mt19937 rng(257);
    const struct {
        uint32_t bits;
        uint32_t nk;
    } cases[] = {
        {0, 0},   {1, 1},    {7, 1},    {8, 1},      {100, 4},
        {127, 4}, {129, 5},  {160, 5},  {224, 7},    {255, 8},
        {257, 9}, {320, 10}, {352, 11}, {4096, 128}, {0x7fffffe0u, 0x3ffffffu},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bits);
        const size_t key_len = std::min<size_t>(c.bits / 8, 32);
        std::unique_ptr<uint8_t[]> key(new uint8_t[key_len ? key_len : 1]);
        for (size_t i = 0; i < key_len; ++i) key[i] = uint8_t(rng());
        Bytes ks(516);
        rijndael_set_key(key.get(), c.bits, ks.data());
        EXPECT_EQ(word_at(ks, 0, 0), c.nk);
        const Bytes plain = random_bytes(rng, 48), iv0 = random_bytes(rng, 16);
        Bytes data = plain, iv = iv0;
        rijndael_cbc_encrypt(data.data(), 48, iv.data(), ks.data());
        iv = iv0;
        rijndael_cbc_decrypt(data.data(), 48, iv.data(), ks.data());
        EXPECT_EQ(hex(data), hex(plain));
    }
    for (uint32_t bits : {0xffffffe1u, UINT32_MAX}) {  // the rounding wraps: still in bounds
        const Bytes key = random_bytes(rng, 32);
        Bytes ks(516);
        rijndael_set_key(key.data(), bits, ks.data());
        Bytes data = random_bytes(rng, 32), iv(16, 0);
        rijndael_cbc_encrypt(data.data(), 32, iv.data(), ks.data());
    }
}

// ---------------------------------------------------------------------------
// Self-test.

TEST_P(AesOnEachPath, SelfTestPassesEveryTime) {
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ktAESTest(), 1);
}

TEST(AesSelfTest, StoredCiphertextsAgreeWithOpenSsl) {
    const auto &v = kt::aes_selftest_vectors;
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(v.plain), 32), "TestingAES.Encryption.Decryption");
    const Bytes key(v.key, v.key + 32), iv(v.iv, v.iv + 16), plain(v.plain, v.plain + 32);
    EXPECT_EQ(hex(evp_aes_cbc(true, key, iv, plain)), hex(v.cipher_256, 32));
    EXPECT_EQ(hex(evp_aes_cbc(true, Bytes(key.begin(), key.begin() + 16), iv, plain)), hex(v.cipher_128, 32));
}

// Corrupted copies make the runner fail, so its comparisons are live.
TEST(AesSelfTest, CorruptedVectorsFail) {
    EXPECT_EQ(kt::aes_selftest_run(kt::aes_selftest_vectors), 1);
    for (int byte : {0, 16, 31}) {
        kt::AesSelfTestVectors v = kt::aes_selftest_vectors;
        v.cipher_256[byte] ^= 0x01;
        EXPECT_EQ(kt::aes_selftest_run(v), 0) << "AES-256 byte " << byte;
        v = kt::aes_selftest_vectors;
        v.cipher_128[byte] ^= 0x01;
        EXPECT_EQ(kt::aes_selftest_run(v), 0) << "AES-128 byte " << byte;
    }
    kt::AesSelfTestVectors v = kt::aes_selftest_vectors;
    v.key[31] ^= 0x01;  // the general interface takes all 32 bytes
    EXPECT_EQ(kt::aes_selftest_run(v), 0);
}

}  // namespace
