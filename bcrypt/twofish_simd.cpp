// twofish_simd.cpp - a key's full Twofish g tables (MDS column j times
// q(SB[j][x]), Schneier et al. 1998, §4.2-4.3) built with byte shuffles,
// 16 entries at a time with SSSE3 or 32 with AVX2.
//
// q works on the two nibbles of a byte through 4-bit tables (§4.3.5), so
// each of its steps is a PSHUFB; the steps between them are folded into the
// tables: b1 = V(a0) ^ ror4(b0) with V(a) = a ^ (a << 3) mod 16, and the
// second layer's b3 = V(t0[a1]) ^ ror4(t1[b1]) is read from tables of
// V(t0[i]) and ror4(t1[i]). Multiplying by a constant of GF(2^8) is linear, so the products
// of q's output t3[b3] << 4 | t2[a3] by 1, 0x5B and 0xEF are each one
// lookup on a3 and one on b3, XORed. Unpacking the three products byte by
// byte in the column's order gives the words.
// Only this unit is compiled for SSSE3 and AVX2, function by function.
#include "twofish.h"
#include "twofish_tables.h"

#if KT_HAVE_TWOFISH_X86()

#include <immintrin.h>

namespace kt {
namespace {

using namespace twofish;

struct alignas(16) Nibbles {
    uint8_t b[16];
};

constexpr unsigned v4(unsigned a) { return (a ^ (a << 3)) & 0xf; }

enum class Fn { V, Ror, T0, T1, VT0, RorT1, Low, High };

// One 16-entry table of q (t = Q0_T or Q1_T), or for Low and High the
// product by |m| of q's output nibble t2[a] and t3[b] << 4.
constexpr Nibbles nibble_table(const uint8_t (&t)[4][16], Fn fn, unsigned m = 1) {
    Nibbles n{};
    for (unsigned i = 0; i < 16; ++i) {
        unsigned v = 0;
        switch (fn) {
            case Fn::V: v = v4(i); break;
            case Fn::Ror: v = ror4(i); break;
            case Fn::T0: v = t[0][i]; break;
            case Fn::T1: v = t[1][i]; break;
            case Fn::VT0: v = v4(t[0][i]); break;
            case Fn::RorT1: v = ror4(t[1][i]); break;
            case Fn::Low: v = gf_mul(t[2][i], m, MDS_POLY); break;
            case Fn::High: v = gf_mul(unsigned(t[3][i]) << 4, m, MDS_POLY); break;
        }
        n.b[i] = uint8_t(v);
    }
    return n;
}

// The products are kept in the order 1, 0x5B, 0xEF.
constexpr unsigned kFactor[3] = {0x01, 0x5b, 0xef};

struct QTables {
    Nibbles t0, t1, vt0, rt1, low[3], high[3];
};
constexpr QTables q_tables(const uint8_t (&t)[4][16]) {
    QTables q{};
    q.t0 = nibble_table(t, Fn::T0);
    q.t1 = nibble_table(t, Fn::T1);
    q.vt0 = nibble_table(t, Fn::VT0);
    q.rt1 = nibble_table(t, Fn::RorT1);
    for (unsigned p = 0; p < 3; ++p) {
        q.low[p] = nibble_table(t, Fn::Low, kFactor[p]);
        q.high[p] = nibble_table(t, Fn::High, kFactor[p]);
    }
    return q;
}

constexpr Nibbles kV = nibble_table(Q0_T, Fn::V);
constexpr Nibbles kRor = nibble_table(Q0_T, Fn::Ror);
constexpr QTables kQ0 = q_tables(Q0_T), kQ1 = q_tables(Q1_T);

// The same tables for AVX2, each in both 128-bit lanes, so that a shuffle
// can read its table straight from memory: with more tables than registers
// (eight on 32-bit x86), the compiler would otherwise keep broadcast copies
// on the stack.
struct alignas(32) Lanes {
    uint8_t b[32];
};
constexpr Lanes both_lanes(const Nibbles &n) {
    Lanes l{};
    for (unsigned i = 0; i < 32; ++i) l.b[i] = n.b[i & 15];
    return l;
}
struct QLanes {
    Lanes t0, t1, vt0, rt1, low[3], high[3];
};
constexpr QLanes q_lanes(const QTables &q) {
    QLanes l{};
    l.t0 = both_lanes(q.t0);
    l.t1 = both_lanes(q.t1);
    l.vt0 = both_lanes(q.vt0);
    l.rt1 = both_lanes(q.rt1);
    for (unsigned p = 0; p < 3; ++p) {
        l.low[p] = both_lanes(q.low[p]);
        l.high[p] = both_lanes(q.high[p]);
    }
    return l;
}
constexpr Lanes kV2 = both_lanes(kV), kRor2 = both_lanes(kRor);
constexpr QLanes kQ0L = q_lanes(kQ0), kQ1L = q_lanes(kQ1);

// Which product is byte i of column j's words: MDS[i][j] as an index into
// kFactor.
constexpr unsigned factor_index(unsigned c) { return c == 0x01 ? 0 : c == 0x5b ? 1 : 2; }
constexpr unsigned product_of(unsigned j, unsigned i) { return factor_index(MDS[i][j]); }

// The nibble of q's input and the tables' spot checks: q0(0) = 0xA9 and
// q1(0) = 0x75 (the paper's tables), through the output tables' factor 1.
static_assert((kQ0.low[0].b[kQ0.t0.b[0] ^ kQ0.t1.b[0]] ^ kQ0.high[0].b[kQ0.vt0.b[0] ^ kQ0.rt1.b[0]]) == 0xa9,
              "q0(0)");
static_assert((kQ1.low[0].b[kQ1.t0.b[0] ^ kQ1.t1.b[0]] ^ kQ1.high[0].b[kQ1.vt0.b[0] ^ kQ1.rt1.b[0]]) == 0x75,
              "q1(0)");

#define KT_SSSE3 __attribute__((target("ssse3")))
#define KT_AVX2  __attribute__((target("avx2")))

KT_SSSE3 inline __m128i tab(const Nibbles &n) {
    return _mm_load_si128(reinterpret_cast<const __m128i *>(n.b));
}
KT_AVX2 inline __m256i tab2(const Lanes &l) {
    return _mm256_load_si256(reinterpret_cast<const __m256i *>(l.b));
}

// The three products of q(x) for 16 bytes x.
KT_SSSE3 inline void products_ssse3(__m128i x, const QTables &q, __m128i p[3]) {
    const __m128i m = _mm_set1_epi8(0x0f);
    const __m128i lo = _mm_and_si128(x, m), hi = _mm_and_si128(_mm_srli_epi16(x, 4), m);
    const __m128i a1 = _mm_xor_si128(lo, hi);
    const __m128i b1 = _mm_xor_si128(_mm_shuffle_epi8(tab(kV), hi), _mm_shuffle_epi8(tab(kRor), lo));
    const __m128i a3 = _mm_xor_si128(_mm_shuffle_epi8(tab(q.t0), a1), _mm_shuffle_epi8(tab(q.t1), b1));
    const __m128i b3 = _mm_xor_si128(_mm_shuffle_epi8(tab(q.vt0), a1), _mm_shuffle_epi8(tab(q.rt1), b1));
    for (int i = 0; i < 3; ++i)
        p[i] = _mm_xor_si128(_mm_shuffle_epi8(tab(q.low[i]), a3), _mm_shuffle_epi8(tab(q.high[i]), b3));
}

template <unsigned J>
KT_SSSE3 void column_ssse3(uint32_t *w, const uint8_t *sb) {
    const QTables &q = column_uses_q0(J) ? kQ0 : kQ1;
    for (unsigned x = 0; x < 256; x += 16) {
        __m128i p[3];
        products_ssse3(_mm_loadu_si128(reinterpret_cast<const __m128i *>(sb + x)), q, p);
        const __m128i b0 = p[product_of(J, 0)], b1 = p[product_of(J, 1)];
        const __m128i b2 = p[product_of(J, 2)], b3 = p[product_of(J, 3)];
        const __m128i lo01 = _mm_unpacklo_epi8(b0, b1), hi01 = _mm_unpackhi_epi8(b0, b1);
        const __m128i lo23 = _mm_unpacklo_epi8(b2, b3), hi23 = _mm_unpackhi_epi8(b2, b3);
        __m128i *out = reinterpret_cast<__m128i *>(w + x);
        _mm_storeu_si128(out, _mm_unpacklo_epi16(lo01, lo23));
        _mm_storeu_si128(out + 1, _mm_unpackhi_epi16(lo01, lo23));
        _mm_storeu_si128(out + 2, _mm_unpacklo_epi16(hi01, hi23));
        _mm_storeu_si128(out + 3, _mm_unpackhi_epi16(hi01, hi23));
    }
}

// The same for 32 bytes.
KT_AVX2 inline void products_avx2(__m256i x, const QLanes &q, __m256i p[3]) {
    const __m256i m = _mm256_set1_epi8(0x0f);
    const __m256i lo = _mm256_and_si256(x, m), hi = _mm256_and_si256(_mm256_srli_epi16(x, 4), m);
    const __m256i a1 = _mm256_xor_si256(lo, hi);
    const __m256i b1 =
        _mm256_xor_si256(_mm256_shuffle_epi8(tab2(kV2), hi), _mm256_shuffle_epi8(tab2(kRor2), lo));
    const __m256i a3 =
        _mm256_xor_si256(_mm256_shuffle_epi8(tab2(q.t0), a1), _mm256_shuffle_epi8(tab2(q.t1), b1));
    const __m256i b3 =
        _mm256_xor_si256(_mm256_shuffle_epi8(tab2(q.vt0), a1), _mm256_shuffle_epi8(tab2(q.rt1), b1));
    for (int i = 0; i < 3; ++i)
        p[i] = _mm256_xor_si256(_mm256_shuffle_epi8(tab2(q.low[i]), a3),
                                _mm256_shuffle_epi8(tab2(q.high[i]), b3));
}

// The unpacking works within each 128-bit lane, so the input's 4-byte groups
// are first spread over the lanes (0, 2, 4, 6 | 1, 3, 5, 7): then each
// unpacked register holds eight consecutive entries.
template <unsigned J>
KT_AVX2 void column_avx2(uint32_t *w, const uint8_t *sb) {
    const QLanes &q = column_uses_q0(J) ? kQ0L : kQ1L;
    const __m256i spread = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    for (unsigned x = 0; x < 256; x += 32) {
        const __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(sb + x));
        __m256i p[3];
        products_avx2(_mm256_permutevar8x32_epi32(in, spread), q, p);
        const __m256i b0 = p[product_of(J, 0)], b1 = p[product_of(J, 1)];
        const __m256i b2 = p[product_of(J, 2)], b3 = p[product_of(J, 3)];
        const __m256i lo01 = _mm256_unpacklo_epi8(b0, b1), hi01 = _mm256_unpackhi_epi8(b0, b1);
        const __m256i lo23 = _mm256_unpacklo_epi8(b2, b3), hi23 = _mm256_unpackhi_epi8(b2, b3);
        __m256i *out = reinterpret_cast<__m256i *>(w + x);
        _mm256_storeu_si256(out, _mm256_unpacklo_epi16(lo01, lo23));
        _mm256_storeu_si256(out + 1, _mm256_unpackhi_epi16(lo01, lo23));
        _mm256_storeu_si256(out + 2, _mm256_unpacklo_epi16(hi01, hi23));
        _mm256_storeu_si256(out + 3, _mm256_unpackhi_epi16(hi01, hi23));
    }
}

}  // namespace

KT_FAST_PATH_ENTRY KT_SSSE3 void twofish_full_tables_ssse3(uint32_t w[4][256], const uint8_t *sb) {
    column_ssse3<0>(w[0], sb);
    column_ssse3<1>(w[1], sb + 256);
    column_ssse3<2>(w[2], sb + 512);
    column_ssse3<3>(w[3], sb + 768);
}

KT_FAST_PATH_ENTRY KT_AVX2 void twofish_full_tables_avx2(uint32_t w[4][256], const uint8_t *sb) {
    column_avx2<0>(w[0], sb);
    column_avx2<1>(w[1], sb + 256);
    column_avx2<2>(w[2], sb + 512);
    column_avx2<3>(w[3], sb + 768);
}

}  // namespace kt

#endif  // KT_HAVE_TWOFISH_X86()
