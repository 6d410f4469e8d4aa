// The SSSE3 AES CBC entry points called directly, over round keys expanded
// here from FIPS 197 §5.2 and §5.3.5: the appendix C vectors, and agreement
// with OpenSSL's EVP AES-CBC on random keys, block counts, buffer offsets,
// split calls and both orders of the decryption keys. Reported as skipped
// where the CPU lacks SSSE3 or the target has no x86 fast paths.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include "aes_test_util.h"
#include "rijndael_paths.h"
#include "test_util.h"

#if KT_HAVE_AES_X86()

namespace {

bool have_ssse3() { return (kt::cpu_features() & kt::kCpuSsse3) != 0; }
constexpr char kNoSsse3[] = "the CPU has no SSSE3";

// FIPS 197 §5.1.1: the inverse in GF(2^8), then the affine map.
uint8_t sbox(uint8_t x) {
    static const std::vector<uint8_t> table = [] {
        std::vector<uint8_t> t(256);
        for (int v = 0; v < 256; ++v) {
            uint8_t inv = 0;
            for (int y = 1; y < 256 && v != 0; ++y)
                if (gf_mul(uint8_t(v), uint8_t(y)) == 1) inv = uint8_t(y);
            uint8_t s = 0x63;
            for (int i = 0; i < 5; ++i) s ^= uint8_t(inv << i | inv >> (8 - i));
            t[size_t(v)] = s;
        }
        return t;
    }();
    return table[x];
}

// The Nr + 1 round keys of FIPS 197 §5.2, 16 bytes each, in round order.
struct Expanded {
    int num_rounds;
    std::vector<Bytes> enc;  // key r for round r
    std::vector<Bytes> dec;  // the equivalent inverse cipher's: key r for its round r (§5.3.5)
};

Expanded expand(const Bytes &key) {
    const size_t nk = key.size() / 4, nr = nk + 6;
    std::vector<uint8_t> w(key);
    uint8_t rcon = 1;
    for (size_t i = nk; i < 4 * (nr + 1); ++i) {
        uint8_t t[4] = {w[4 * i - 4], w[4 * i - 3], w[4 * i - 2], w[4 * i - 1]};
        if (i % nk == 0) {
            const uint8_t t0 = t[0];
            t[0] = uint8_t(sbox(t[1]) ^ rcon);
            t[1] = sbox(t[2]);
            t[2] = sbox(t[3]);
            t[3] = sbox(t0);
            rcon = gf_mul(rcon, 2);
        } else if (nk > 6 && i % nk == 4) {
            for (uint8_t &b : t) b = sbox(b);
        }
        for (int b = 0; b < 4; ++b) w.push_back(uint8_t(w[4 * (i - nk) + b] ^ t[b]));
    }
    Expanded e{int(nr), {}, {}};
    for (size_t r = 0; r <= nr; ++r) e.enc.emplace_back(w.begin() + 16 * r, w.begin() + 16 * (r + 1));
    for (size_t r = 0; r <= nr; ++r) {
        Bytes k = e.enc[nr - r];
        if (r != 0 && r != nr) {  // InvMixColumns, column by column
            static const uint8_t m[4] = {14, 11, 13, 9};
            const Bytes col = k;
            for (int c = 0; c < 4; ++c)
                for (int row = 0; row < 4; ++row) {
                    uint8_t v = 0;
                    for (int i = 0; i < 4; ++i) v ^= gf_mul(col[4 * c + i], m[(i - row + 4) % 4]);
                    k[4 * c + row] = v;
                }
        }
        e.dec.push_back(k);
    }
    return e;
}

// Round keys laid out in a buffer at an odd offset, key 0 first, or in
// reverse with a negative step (as the general prockey holds the decryption
// keys); |keys| points into it.
struct KeyLayout {
    Bytes buf;
    kt::AesRoundKeys keys;
    KeyLayout(const std::vector<Bytes> &round_keys, bool reversed, size_t offset) {
        const int nr = int(round_keys.size()) - 1;
        buf.assign(offset + 16 * round_keys.size(), 0);
        uint8_t *base = buf.data() + offset;
        for (int r = 0; r <= nr; ++r)
            std::memcpy(base + 16 * (reversed ? nr - r : r), round_keys[size_t(r)].data(), 16);
        if (reversed) keys = {base + 16 * nr, base + 16 * (nr - 1), -16, base, nr};
        else keys = {base, base + 16, 16, base + 16 * nr, nr};
    }
};

struct CipherVector {
    const char *key, *plain, *cipher;
};

// FIPS 197 appendix C.1, C.2, C.3.
constexpr CipherVector kFips197[] = {
    {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
     "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
     "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "00112233445566778899aabbccddeeff",
     "8ea2b7ca516745bfeafc49904b496089"},
};

TEST(RijndaelSsse3, Fips197AppendixC) {
    if (!have_ssse3()) GTEST_SKIP() << kNoSsse3;
    for (const CipherVector &v : kFips197) {
        SCOPED_TRACE(v.key);
        const Expanded e = expand(unhex(v.key));
        const KeyLayout enc(e.enc, false, 0), dec(e.dec, false, 0);
        Bytes data = unhex(v.plain), iv(16, 0);  // zero IV: one CBC block is one raw block
        kt::aes::ssse3_cbc_encrypt(data.data(), 16, iv.data(), enc.keys);
        EXPECT_EQ(hex(data), v.cipher);
        EXPECT_EQ(hex(iv), v.cipher);
        std::fill(iv.begin(), iv.end(), 0);
        kt::aes::ssse3_cbc_decrypt(data.data(), 16, iv.data(), dec.keys);
        EXPECT_EQ(hex(data), v.plain);
        EXPECT_EQ(hex(iv), v.cipher);
    }
}

using CbcFn = void (*)(uint8_t *, int32_t, uint8_t *, const kt::AesRoundKeys &);

// No whole block to do: data and IV stay as they are in both directions.
TEST(RijndaelSsse3, ShortLengthsTouchNothing) {
    if (!have_ssse3()) GTEST_SKIP() << kNoSsse3;
    const Expanded e = expand(Bytes(16, 7));
    const KeyLayout enc(e.enc, false, 0), dec(e.dec, false, 0);
    for (CbcFn fn : {kt::aes::ssse3_cbc_encrypt, kt::aes::ssse3_cbc_decrypt}) {
        for (int32_t len : {0, 15, -1, INT32_MIN}) {
            SCOPED_TRACE(len);
            Guarded data(Bytes(32, 1)), iv(Bytes(16, 2));
            fn(data.data() + 16, len, iv.data(), fn == kt::aes::ssse3_cbc_encrypt ? enc.keys : dec.keys);
            EXPECT_EQ(data.payload(), Bytes(32, 1));
            EXPECT_EQ(iv.payload(), Bytes(16, 2));
            EXPECT_TRUE(data.intact() && iv.intact());
        }
    }
}

// Runs |fn| over |in| at |offset| in the pieces between |cuts| (whole
// blocks), sharing one IV buffer; the result must be |out|, the IV the last
// ciphertext block, and the canaries around both untouched.
void check_pieces(CbcFn fn, const kt::AesRoundKeys &keys, const Bytes &iv0, const Bytes &in, const Bytes &out,
                  const Bytes &last, size_t offset, const size_t (&cuts)[4]) {
    Guarded data(in, offset), iv(iv0);
    for (int piece = 0; piece < 3; ++piece)
        if (cuts[piece + 1] > cuts[piece])
            fn(data.data() + 16 * cuts[piece], int32_t(16 * (cuts[piece + 1] - cuts[piece])), iv.data(),
               keys);
    EXPECT_EQ(hex(data.payload()), hex(out));
    EXPECT_EQ(hex(iv.payload()), hex(last));
    EXPECT_TRUE(data.intact() && iv.intact());
}

// Random keys of each length, 1 to 70 blocks at buffer offsets 0 to 15, in
// place, the message cut into up to three calls that share the IV buffer,
// keys at odd offsets in either order; canaries show nothing else is written.
TEST(RijndaelSsse3, AgreesWithOpenSsl) {
    if (!have_ssse3()) GTEST_SKIP() << kNoSsse3;
    std::mt19937 rng(197);  // fixed seed: a failure reproduces
    for (int trial = 0; trial < 600 && !HasFailure(); ++trial) {
        const Bytes key = random_bytes(rng, 16 + 8 * (trial % 3));
        const size_t num_blocks = 1 + rng() % 70, offset = rng() % 16;
        const Bytes plain = random_bytes(rng, 16 * num_blocks), iv0 = random_bytes(rng, 16);
        const Bytes cipher = evp_aes_cbc(true, key, iv0, plain);
        ASSERT_EQ(hex(evp_aes_cbc(false, key, iv0, cipher)), hex(plain));
        const Bytes last(cipher.end() - 16, cipher.end());
        const Expanded e = expand(key);
        const KeyLayout enc(e.enc, false, 1 + rng() % 15), dec(e.dec, trial % 2 == 1, 1 + rng() % 15);
        size_t cut1 = rng() % (num_blocks + 1), cut2 = rng() % (num_blocks + 1);
        if (cut1 > cut2) std::swap(cut1, cut2);
        const size_t cuts[] = {0, cut1, cut2, num_blocks};
        SCOPED_TRACE(testing::Message()
                     << "key " << hex(key) << " blocks " << num_blocks << " offset " << offset << " cuts "
                     << cut1 << "," << cut2 << " reversed " << trial % 2);
        check_pieces(kt::aes::ssse3_cbc_encrypt, enc.keys, iv0, plain, cipher, last, offset, cuts);
        check_pieces(kt::aes::ssse3_cbc_decrypt, dec.keys, iv0, cipher, plain, last, offset, cuts);
    }
}

}  // namespace

#else  // no x86 fast paths on this target

TEST(RijndaelSsse3, NotBuilt) { GTEST_SKIP() << "no x86 fast paths on this target"; }

#endif
