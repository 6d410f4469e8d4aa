// jxz1 has no peer. These tests compare it with a slow model written here
// from its definition (the register value V as 96 single bits, a clock as
// eight multiplications by x modulo P(x)), check that P(x) is primitive, and
// pin known answers computed by a separate bit-by-bit model
// (tools/jxz1_model.py), so that a change to q, F, the filter or the key
// schedule cannot pass unnoticed.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <bitset>
#include <climits>
#include <random>
#include <thread>
#include <vector>

#include "jxz1.h"
#include "jxz1_model.h"
#include "test_util.h"

namespace {

// The model (jxz1_model.h).
using namespace jxz1_model;

// ---------------------------------------------------------------------------
// Stream state in caller buffers of exactly the stated sizes.

Words read_reg(const uint8_t *reg) {
    Words w;
    std::memcpy(w.data(), reg, 12);  // host-order words
    return w;
}
void write_reg(uint8_t *reg, const Words &w) { std::memcpy(reg, w.data(), 12); }

struct Stream {
    Bytes reg = Bytes(12), kb = Bytes(16);
    int32_t run(Bytes &data, size_t at, int32_t len) {
        return jxz1_genblocks(reg.data(), kb.data(), data.data() + at, len);
    }
};

Stream loaded(const Bytes &k1, const Bytes &k2) {
    Stream s;
    jxz1_load_keys(k1.data(), k2.data(), s.reg.data(), s.kb.data());
    return s;
}

void expect_same_state(const Stream &s, const Model &m) {
    EXPECT_EQ(read_reg(s.reg.data()), words_of(m.v));
    EXPECT_EQ(hex(s.kb), hex(m.k, 16));
}

// ---------------------------------------------------------------------------
// Known answers from tools/jxz1_model.py: the state after loading the keys,
// then 60 bytes of data and the state after them. The register is given as
// word values, the key block as bytes: both are the same on every host.

struct Jxz1Vector {
    const char *key1, *key2;
    Words reg;
    const char *key_block, *data, *out;
    Words reg_after;
    const char *key_block_after;
};

const Jxz1Vector kJxz1Vectors[] = {
    // All-zero keys: C falls back to F.
    {"000000000000",
     "000000000000",
     {0xd921df35, 0xef16b055, 0xf9bbe729},
     "15c71ab35da6ad75a3a8325da19958d1",
     "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
     "00000000000000000",
     "d293c93ef922035ef27f3422c8dd6dbcda8adce2a2280a67a3e3d3559b8fcbe6779a4a63f2622f9a3583627bf56b6f2534abd70"
     "a0b8bd7038ac49af7",
     {0xfda9858f, 0x79e49793, 0x6f146751},
     "c9ad5bd4e84a47b361b2bc8c9301b99b"},
    {"010203040506",
     "0a0b0c0d0e0f",
     {0x5f0b5826, 0x691757e0, 0xb6fd480c},
     "912917c816aea47212fc38626bc1651e",
     "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
     "00000000000000000",
     "247e5d94fe72325804154d05b073890123e3587bfb3f83803a0a68fa10e16eca60aa1ef09a4219ac0db0f0f73d83910abf87ad5"
     "f11b48425b144e2c4",
     {0x851a1aef, 0x0faa7ea4, 0x3c608e92},
     "9fadae551c864cf75cc5a39552bcd44f"},
    // Every key byte sum carries.
    {"ffffffffffff",
     "ffffffffffff",
     {0x8400c41e, 0xa02e939a, 0x0d2a623a},
     "0df2d4dc3eb6160f7e99fd67cea25b5c",
     "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2e2f3031323"
     "33435363738393a3b",
     "e1aea3210b1787c2737c826eb756146b4bbb7ab4433abfff4a82a6160bdccc504a486ecaea23f31a5d241590c74f6c8263ea1bb"
     "157548fa58d62f132",
     {0x7e368ed1, 0x9019a0db, 0x0219b877},
     "8a7e10d32f5b305e267305664971376d"},
    // C falls back to F while A and B are not zero.
    {"6b6579206f6e",
     "2a2a00000000",
     {0x209da7d9, 0x2c540f43, 0xb8c8b09c},
     "f010e1c57ad78334851c749727b6eec2",
     "6a787a31206b6e6f776e2d616e7377657220746578742c206669766520626c6f636b73206f66207477656c76652062797465732"
     "0656163682e2e2e2e",
     "4ad093d31f31423e9df49dee0789db34b44c94dcd4eef4fca2d71f2637213bd89f8824e54975ee3a27d7cd77bff3e3b8cad4652"
     "6c75a87ba885f356f",
     {0xbc1cd363, 0xbf711d8e, 0x1b9b4030},
     "e2c2fb7407bcaf6fddc893f50c2674c0"},
    {"f0e1d2c3b4a5",
     "96877869a5b4",
     {0x35274a9d, 0xbbd801ff, 0x611de000},
     "c7e8f4a2a5541db0ce19377a8ec0fc24",
     "fffefdfcfbfaf9f8f7f6f5f4f3f2f1f0efeeedecebeae9e8e7e6e5e4e3e2e1e0dfdedddcdbdad9d8d7d6d5d4d3d2d1d0cfcecdc"
     "ccbcac9c8c7c6c5c4",
     "3bae30660d10de86b0ec6283f60779e00a5a482d144b8c0d0b6553e8b5b715e52a02a859a3e3eeb496be954415a42dc1a19c978"
     "9ce24f08ea5b05be2",
     {0x4d809bc5, 0xed8dd831, 0xf71d8538},
     "f81c89387a19cd79ec06cd87e142825a"},
};

// Runs one known answer on the caller's thread; true when every byte and
// word agrees. Used as is by the threads of the first-use test.
bool known_answer_holds(const Jxz1Vector &v, bool load) {
    Stream s;
    if (load) {
        jxz1_load_keys(unhex(v.key1).data(), unhex(v.key2).data(), s.reg.data(), s.kb.data());
        if (read_reg(s.reg.data()) != v.reg || hex(s.kb) != v.key_block) return false;
    } else {
        write_reg(s.reg.data(), v.reg);
        s.kb = unhex(v.key_block);
    }
    Bytes data = unhex(v.data);
    const int32_t left = s.run(data, 0, int32_t(data.size()));
    return left == 0 && hex(data) == v.out && read_reg(s.reg.data()) == v.reg_after &&
           hex(s.kb) == v.key_block_after;
}

// ---------------------------------------------------------------------------
// The feedback polynomial. GF(2)[x] polynomials of degree <= 96 as bitsets.

using Poly = std::bitset<97>;

int degree(const Poly &p) {
    for (int k = 96; k >= 0; --k)
        if (p[k]) return k;
    return -1;
}
Poly poly_mod(Poly a, const Poly &m) {
    const int dm = degree(m);
    for (int d = degree(a); d >= dm; d = degree(a)) a ^= m << size_t(d - dm);
    return a;
}
Poly poly_gcd(Poly a, Poly b) {
    while (b.any()) {
        a = poly_mod(a, b);
        std::swap(a, b);
    }
    return a;
}
Poly mul_mod(Poly a, const Poly &b, const Poly &p) {  // a, b of degree < 96
    Poly r;
    for (int k = 0; k < 96; ++k) {
        if (b[k]) r ^= a;
        a <<= 1;
        if (a[96]) a ^= p;
    }
    return r;
}
Poly x_pow_2k(int k, const Poly &p) {  // x^(2^k) mod p
    Poly r;
    r[1] = true;
    for (int i = 0; i < k; ++i) r = mul_mod(r, r, p);
    return r;
}
Poly x_pow(const uint32_t e[3], const Poly &p) {  // x^e mod p, e = e[0] + 2^32 e[1] + 2^64 e[2]
    Poly r, x;
    r[0] = true;
    x[1] = true;
    for (int bit = 95; bit >= 0; --bit) {
        r = mul_mod(r, r, p);
        if ((e[bit / 32] >> (bit % 32)) & 1) r = mul_mod(r, x, p);
    }
    return r;
}

// 2^96 - 1 = (2^48 - 1)(2^48 + 1), as prime powers.
struct PrimePower {
    uint32_t p, e;
};
constexpr PrimePower kOrderFactors[] = {{3, 2},   {5, 1},   {7, 1},   {13, 1},  {17, 1},    {97, 1},
                                        {193, 1}, {241, 1}, {257, 1}, {673, 1}, {65537, 1}, {22253377, 1}};

// (2^96 - 1) / d into e; false when d does not divide it.
bool order_over(uint32_t d, uint32_t e[3]) {
    uint64_t rem = 0;
    for (int i = 2; i >= 0; --i) {
        const uint64_t cur = rem << 32 | 0xffffffffu;
        e[i] = uint32_t(cur / d);
        rem = cur % d;
    }
    return rem == 0;
}

struct PolyVerdict {
    bool irreducible, primitive;
};

// Rabin's test for degree 96 = 2^5 * 3, then the order of x.
PolyVerdict check_polynomial(const V96 &q) {
    Poly p;
    for (int k = 0; k < 96; ++k) p[k] = q[k];
    p[96] = true;
    Poly x;
    x[1] = true;
    bool irreducible = x_pow_2k(96, p) == x;
    for (int n : {48, 32}) irreducible = irreducible && degree(poly_gcd(p, x_pow_2k(n, p) ^ x)) == 0;
    if (!irreducible) return {false, false};
    Poly one;
    one[0] = true;
    for (const PrimePower &f : kOrderFactors) {
        uint32_t e[3];
        if (!order_over(f.p, e)) return {true, false};
        if (x_pow(e, p) == one) return {true, false};
    }
    return {true, true};
}

TEST(Jxz1Polynomial, OrderFactorisationIsRight) {
    uint32_t product[3] = {1, 0, 0};
    for (const PrimePower &f : kOrderFactors) {
        for (uint32_t d = 2; d * d <= f.p; ++d) ASSERT_NE(f.p % d, 0u) << f.p << " is not prime";
        for (uint32_t i = 0; i < f.e; ++i) {
            uint64_t carry = 0;
            for (uint32_t &limb : product) {
                const uint64_t t = uint64_t(limb) * f.p + carry;
                limb = uint32_t(t);
                carry = t >> 32;
            }
            ASSERT_EQ(carry, 0u);
        }
    }
    for (uint32_t limb : product) EXPECT_EQ(limb, 0xffffffffu);
}

// The library's q makes a maximal-length register; the other rows show that
// each half of the check can fail.
TEST(Jxz1Polynomial, FeedbackPolynomialIsPrimitive) {
    struct Case {
        const char *name;
        V96 q;
        PolyVerdict want;
    };
    const Case cases[] = {
        {"library q", kQBits, {true, true}},
        {"x^96 + x^10 + x^9 + x^6 + 1", bits_of_q(0x641, 0, 0), {true, true}},
        {"x^96 + 1 = (x^48 + 1)^2", bits_of_q(1, 0, 0), {false, false}},
        // Irreducible, but x has order (2^96 - 1) / 5.
        {"x^96 + 0x0caabea36bdcc4f1a477ab77", bits_of_q(0xa477ab77, 0x6bdcc4f1, 0x0caabea3), {true, false}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const PolyVerdict got = check_polynomial(c.q);
        EXPECT_EQ(got.irreducible, c.want.irreducible);
        EXPECT_EQ(got.primitive, c.want.primitive);
    }
}

// ---------------------------------------------------------------------------
// The feedback table.

TEST(Jxz1Table, EntriesAreRemaindersOfIx96) {
    jxz1_init();
    const kt::Jxz1Words *t = kt::jxz1_table();
    std::bitset<104> p;
    for (int k = 0; k < 96; ++k) p[k] = kQBits[k];
    p[96] = true;
    for (unsigned i = 0; i < 256; ++i) {
        std::bitset<104> r;  // i(x) * x^96, reduced one bit at a time from the top
        for (int b = 0; b < 8; ++b) r[96 + b] = (i >> b) & 1;
        for (int d = 103; d >= 96; --d)
            if (r[d]) r ^= p << size_t(d - 96);
        V96 rem;
        for (int k = 0; k < 96; ++k) rem[k] = r[k];
        const Words want = words_of(rem);
        EXPECT_EQ((Words{t[i].a, t[i].b, t[i].c}), want) << "T[" << i << "]";
    }
}

TEST(Jxz1Table, IsLinear) {
    jxz1_init();
    const kt::Jxz1Words *t = kt::jxz1_table();
    EXPECT_EQ((Words{t[0].a, t[0].b, t[0].c}), (Words{0, 0, 0}));
    for (unsigned i = 0; i < 256; ++i)
        for (unsigned j = 0; j < 256; ++j) {
            const kt::Jxz1Words &u = t[i], &v = t[j], &w = t[i ^ j];
            ASSERT_TRUE(w.a == (u.a ^ v.a) && w.b == (u.b ^ v.b) && w.c == (u.c ^ v.c)) << i << ", " << j;
        }
}

TEST(Jxz1Table, InitAgainChangesNothing) {
    jxz1_init();
    const kt::Jxz1Words *t = kt::jxz1_table();
    const std::vector<kt::Jxz1Words> before(t, t + 256);
    const Bytes k(6, 7);
    Stream s = loaded(k, k);
    jxz1_init();
    jxz1_init();
    for (unsigned i = 0; i < 256; ++i)
        ASSERT_TRUE(t[i].a == before[i].a && t[i].b == before[i].b && t[i].c == before[i].c) << i;
    EXPECT_EQ(kt::jxz1_table_builds(), 1u);
}

// ---------------------------------------------------------------------------
// The generator against the model.

// One block's register change is V * x^8 mod P(x), whatever the key block.
TEST(Jxz1, ClockMultipliesByX8) {
    jxz1_init();
    std::mt19937 rng(96);
    // The low byte of C is V's top byte, the one that feeds back.
    std::vector<Words> starts = {
        {0x01000000, 0, 0},  // V = 1
        {0, 0x00000080, 0},  // V = x^63: crosses from B into C
        {0, 0, 0x01000000},  // V = x^64
        {0, 0, 0x00000001},  // V = x^88
        {0, 0, 0x00000080},  // V = x^95
        {0, 0, 0x000000ff}, {0xffffffff, 0xffffffff, 0xffffffff},
    };
    for (int i = 0; i < 50; ++i) starts.push_back({uint32_t(rng()), uint32_t(rng()), uint32_t(rng())});
    for (const Words &w : starts) {
        SCOPED_TRACE(::testing::Message() << std::hex << w[0] << " " << w[1] << " " << w[2]);
        Stream s;
        write_reg(s.reg.data(), w);
        s.kb = random_bytes(rng, 16);
        Bytes data(12, 0);
        ASSERT_EQ(s.run(data, 0, 12), 0);
        EXPECT_EQ(read_reg(s.reg.data()), words_of(times_x8(value_of(w))));
    }
}

TEST(Jxz1, MatchesModelOnRandomStreams) {
    std::mt19937 rng(1996);
    for (int trial = 0; trial < 40; ++trial) {
        const Bytes k1 = random_bytes(rng, 6), k2 = random_bytes(rng, 6);
        SCOPED_TRACE(hex(k1) + " " + hex(k2));
        Stream s = loaded(k1, k2);
        Model m = model_load(k1.data(), k2.data());
        expect_same_state(s, m);
        const Bytes plain = random_bytes(rng, 12 * (1 + rng() % 40));
        Bytes ours = plain, theirs = plain;
        for (size_t at = 0; at < ours.size();) {  // random whole-block pieces
            const size_t n = 12 * std::min<size_t>(1 + rng() % 5, (ours.size() - at) / 12);
            const int32_t tail = int32_t(rng() % 12);  // bytes past the blocks stay out
            const size_t len = std::min(n + size_t(tail), ours.size() - at);
            ASSERT_EQ(s.run(ours, at, int32_t(len)), int32_t(len - n));
            for (size_t j = at; j < at + n; j += 12) m.block(theirs.data() + j);
            at += n;
            ASSERT_EQ(hex(ours), hex(theirs));
        }
        expect_same_state(s, m);
    }
}

TEST(Jxz1, KnownAnswers) {
    for (const Jxz1Vector &v : kJxz1Vectors) {
        SCOPED_TRACE(std::string(v.key1) + " " + v.key2);
        Stream s = loaded(unhex(v.key1), unhex(v.key2));
        EXPECT_EQ(read_reg(s.reg.data()), v.reg);
        EXPECT_EQ(hex(s.kb), v.key_block);
        Bytes data = unhex(v.data);
        EXPECT_EQ(s.run(data, 0, int32_t(data.size())), 0);
        EXPECT_EQ(hex(data), v.out);
        EXPECT_EQ(read_reg(s.reg.data()), v.reg_after);
        EXPECT_EQ(hex(s.kb), v.key_block_after);
        // The slow model agrees with the stored answer too.
        Model m = model_load(unhex(v.key1).data(), unhex(v.key2).data());
        Bytes again = unhex(v.data);
        for (size_t j = 0; j < again.size(); j += 12) m.block(again.data() + j);
        EXPECT_EQ(hex(again), v.out);
    }
}

// ---------------------------------------------------------------------------
// Lengths, pieces, buffers.

// Below 12 nothing moves and the length comes back; otherwise the whole
// blocks at the front are processed and the rest is returned untouched.
TEST(Jxz1, LengthRules) {
    struct Case {
        int32_t len, left;
    };
    const Case cases[] = {{11, 11}, {0, 0},  {-5, -5}, {INT32_MIN, INT32_MIN},
                          {12, 0},  {24, 0}, {25, 1},  {35, 11}};
    std::mt19937 rng(25);
    const Bytes k1 = random_bytes(rng, 6), k2 = random_bytes(rng, 6), plain = random_bytes(rng, 36);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.len);
        const Stream start = loaded(k1, k2);
        Guarded reg(start.reg), kb(start.kb), data(plain);
        EXPECT_EQ(jxz1_genblocks(reg.data(), kb.data(), data.data(), c.len), c.left);
        EXPECT_TRUE(reg.intact() && kb.intact() && data.intact());
        Model m = model_load(k1.data(), k2.data());
        Bytes want = plain;
        const int32_t done = c.len >= 12 ? c.len - c.left : 0;
        for (int32_t j = 0; j < done; j += 12) m.block(want.data() + j);
        EXPECT_EQ(hex(data.payload()), hex(want));
        EXPECT_EQ(read_reg(reg.payload().data()), words_of(m.v));
        EXPECT_EQ(hex(kb.payload()), hex(m.k, 16));
        if (done == 0) {
            EXPECT_EQ(hex(reg.payload()), hex(start.reg));
            EXPECT_EQ(hex(kb.payload()), hex(start.kb));
        }
    }
}

TEST(Jxz1, PiecesEqualOneCall) {
    const Bytes k1 = unhex("0badc0ffee00"), k2 = unhex("123456789abc");
    std::mt19937 rng(36);
    const Bytes plain = random_bytes(rng, 36);
    Stream whole = loaded(k1, k2);
    Bytes one = plain;
    ASSERT_EQ(whole.run(one, 0, 36), 0);
    const std::vector<std::vector<int32_t>> splits = {{12, 12, 12}, {24, 12}, {12, 24}, {13, 24}, {35, 12}};
    for (const auto &split : splits) {
        SCOPED_TRACE(::testing::Message() << split[0] << "+" << split[1] << "...");
        Stream s = loaded(k1, k2);
        Bytes data = plain;
        size_t at = 0;
        for (int32_t n : split) {  // a call's unprocessed tail starts the next call
            const int32_t left = s.run(data, at, n);
            at += size_t(n - left);
        }
        ASSERT_EQ(at, 36u);
        EXPECT_EQ(hex(data), hex(one));
        EXPECT_EQ(hex(s.reg), hex(whole.reg));
        EXPECT_EQ(hex(s.kb), hex(whole.kb));
    }
}

TEST(Jxz1, SecondRunRestoresTheData) {
    std::mt19937 rng(2);
    const Bytes k1 = random_bytes(rng, 6), k2 = random_bytes(rng, 6), plain = random_bytes(rng, 120);
    const Stream start = loaded(k1, k2);
    Stream enc = start, dec = start;
    Bytes data = plain;
    ASSERT_EQ(enc.run(data, 0, 120), 0);
    EXPECT_NE(hex(data), hex(plain));
    ASSERT_EQ(dec.run(data, 0, 120), 0);
    EXPECT_EQ(hex(data), hex(plain));
    EXPECT_EQ(hex(enc.reg), hex(dec.reg));
    EXPECT_EQ(hex(enc.kb), hex(dec.kb));
}

// Register, key block and data at any alignment give the same bytes.
TEST(Jxz1, AnyAlignment) {
    const Bytes k1 = unhex("a1a2a3a4a5a6"), k2 = unhex("b1b2b3b4b5b6");
    std::mt19937 rng(3);
    const Bytes plain = random_bytes(rng, 48);
    Stream ref = loaded(k1, k2);
    Bytes want = plain;
    ref.run(want, 0, 48);
    for (size_t offset = 1; offset < 4; ++offset) {
        SCOPED_TRACE(offset);
        Guarded reg(Bytes(12), offset), kb(Bytes(16), offset), data(plain, offset);
        jxz1_load_keys(k1.data(), k2.data(), reg.data(), kb.data());
        EXPECT_EQ(jxz1_genblocks(reg.data(), kb.data(), data.data(), 48), 0);
        EXPECT_EQ(hex(data.payload()), hex(want));
        EXPECT_EQ(hex(reg.payload()), hex(ref.reg));
        EXPECT_EQ(hex(kb.payload()), hex(ref.kb));
        EXPECT_TRUE(reg.intact() && kb.intact() && data.intact());
    }
}

// With a zero key block the filter passes the image through: the first block
// is A, B, C most significant byte first.
TEST(Jxz1, ZeroKeyBlockGivesTheImage) {
    jxz1_init();
    std::mt19937 rng(12);
    for (int i = 0; i < 8; ++i) {
        const Words w = {uint32_t(rng()), uint32_t(rng()), uint32_t(rng())};
        Stream s;
        write_reg(s.reg.data(), w);
        Bytes data(12, 0);
        ASSERT_EQ(s.run(data, 0, 12), 0);
        const Image img = image_of(w);
        EXPECT_EQ(hex(data), hex(img.data(), 12));
        EXPECT_EQ(hex(data.data(), 4), hex(std::vector<uint8_t>{uint8_t(w[0] >> 24), uint8_t(w[0] >> 16),
                                                                uint8_t(w[0] >> 8), uint8_t(w[0])}));
    }
}

// A second key whose last four bytes are zero loads as the pair whose second
// key carries F there and whose first key is adjusted so that A and B, the
// byte sums, come out the same.
TEST(Jxz1, ZeroCFallsBackToF) {
    std::mt19937 rng(0xF);
    for (int i = 0; i < 10; ++i) {
        Bytes k1 = random_bytes(rng, 6), k2 = random_bytes(rng, 6);
        std::fill(k2.begin() + 2, k2.end(), 0);
        if (i == 0) std::fill(k1.begin(), k1.end(), 0);
        Bytes k1f = k1, k2f = k2;
        put_be(&k2f[2], kt::kF);
        for (int j = 2; j < 6; ++j) k1f[j] = uint8_t(k1[j] - k2f[j]);
        SCOPED_TRACE(hex(k1) + " " + hex(k2));
        const Stream a = loaded(k1, k2), b = loaded(k1f, k2f);
        EXPECT_EQ(hex(a.reg), hex(b.reg));
        EXPECT_EQ(hex(a.kb), hex(b.kb));
        // Any non-zero C is kept as it is.
        Bytes k2one = k2;
        k2one[5] = 1;
        EXPECT_NE(hex(loaded(k1, k2one).kb), hex(a.kb));
    }
}

// ---------------------------------------------------------------------------
// First use. ctest runs each test in a process of its own, so the calls below
// are the process's first: in the first test threads race to build the table
// (ThreadSanitizer watches the race in CI). Run in one process with the other
// tests, both still check their answers and the single build.

TEST(Jxz1FirstUse, ConcurrentCallsBuildOneTable) {
    constexpr int kThreads = 8;
    std::atomic<int> waiting{kThreads};
    std::vector<char> ok(kThreads, 0);
    std::vector<std::thread> threads;
    for (int n = 0; n < kThreads; ++n)
        threads.emplace_back([&, n] {
            waiting.fetch_sub(1);
            while (waiting.load() > 0) std::this_thread::yield();  // start together
            const Jxz1Vector &v = kJxz1Vectors[n % 5];
            if (n % 2) {
                jxz1_init();  // must return with the table complete
                ok[n] = known_answer_holds(v, false);
            } else {
                ok[n] = known_answer_holds(v, true);
            }
        });
    for (std::thread &t : threads) t.join();
    for (int n = 0; n < kThreads; ++n) EXPECT_TRUE(ok[n]) << "thread " << n;
    EXPECT_EQ(kt::jxz1_table_builds(), 1u);
}

// A stream resumed from a saved register and key block in a fresh process:
// the first call there is jxz1_genblocks, which must not run on an unbuilt
// (all-zero) table.
TEST(Jxz1FirstUse, GenblocksBuildsTheTable) {
    EXPECT_TRUE(known_answer_holds(kJxz1Vectors[2], false));
    EXPECT_EQ(kt::jxz1_table_builds(), 1u);
}

}  // namespace
