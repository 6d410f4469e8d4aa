// rijndael_ssse3.cpp - AES CBC (FIPS 197, NIST SP 800-38A) in constant time
// with the SSSE3 byte shuffle, by M. Hamburg's vector-permute technique
// ("Accelerating AES with Vector Permute Instructions", CHES 2009).
//
// Every table lookup is a PSHUFB into a 16-byte table loaded whole into a
// register, so no address and no branch depends on key or data. SubBytes
// inverts each byte in GF(2^8) taken as a quadratic extension of GF(2^4):
// four lookups into nibble-inverse tables give two nibbles (io, jo), and
// each output table is a pair of lookups on them. The state is kept in a
// changed basis in which those tables also apply the S-box's linear part and
// the MixColumns multiples; ShiftRows is never done on the state but folded
// into the column rotations of each round, which differ by round number
// mod 4, and into one final byte permutation. The round keys follow the
// state: each call maps the standard round keys into that form on its stack
// and wipes them after. The tables are those published with the technique;
// the ones derived from them are built by the compiler.
// Only this unit is compiled for SSSE3, function by function.
#include "rijndael_paths.h"

#if KT_HAVE_AES_X86()

#include <emmintrin.h>
#include <tmmintrin.h>

#include "cbc.h"
#include "internal.h"
#include "platform.h"

#define KT_SSSE3       __attribute__((target("ssse3")))
// Each round count's body is flattened into a function of its own, which the
// entry point, realigning the stack on 32-bit x86, calls.
#define KT_SSSE3_BODY  __attribute__((target("ssse3"), flatten))
#define KT_SSSE3_ENTRY KT_FAST_PATH_ENTRY __attribute__((target("ssse3")))

namespace {

// A 16-byte table as two little-endian 64-bit halves: byte 0 is the low byte
// of |lo|. Tables derived from others are built by the compiler.
struct alignas(16) Table {
    unsigned long long lo, hi;
    constexpr uint8_t operator[](int i) const { return uint8_t((i < 8 ? lo : hi) >> (8 * (i & 7))); }
};
struct TablePair {
    Table lo, hi;
};  // one table per nibble, or per half of (io, jo)

constexpr Table from_bytes(const uint8_t (&b)[16]) {
    Table t{0, 0};
    for (int i = 0; i < 16; ++i)
        (i < 8 ? t.lo : t.hi) |= static_cast<unsigned long long>(b[i]) << (8 * (i & 7));
    return t;
}

// Nibble inverses in GF(2^4), with 0x80 standing for the inverse of 0: a
// PSHUFB index with its top bit set yields 0.
constexpr Table kInv = {0x0E05060F0D080180, 0x040703090A0B0C02};   // 1/x
constexpr Table kInvA = {0x01040A060F0B0780, 0x030D0E0C02050809};  // a/x

// Basis changes into the state's basis, by nibble: for encryption, and for
// decryption, whose basis also takes out the S-box's affine part.
constexpr TablePair kEncIn = {{0xC2B2E8985A2A7000, 0xCABAE09052227808},
                              {0x4C01307D317C4D00, 0xCD80B1FCB0FDCC81}};
constexpr TablePair kDecIn = {{0x0F505B040B545F00, 0x154A411E114E451A},
                              {0x86E383E660056500, 0x12771772F491F194}};

// Output tables indexed by (io, jo). Encryption: the S-box's linear part
// (Sb1) and twice it (Sb2) in the state's basis, and in the standard basis
// for the last round (Sbo).
constexpr TablePair kSb1 = {{0xB19BE18FCB503E00, 0xA5DF7A6E142AF544},
                            {0x3618D415FAE22300, 0x3BF7CCC10D2ED9EF}};
constexpr TablePair kSb2 = {{0xE27A93C60B712400, 0x5EB7E955BC982FCD},
                            {0x69EB88400AE12900, 0xC2A163C8AB82234A}};
constexpr TablePair kSbo = {{0xD0D26D176FBDC700, 0x15AABF7AC502A878},
                            {0xCFE474A55FBB6A00, 0x8E1E90D1412B35FA}};

// Decryption: the inverse S-box times 9, 13, 11 and 14 (the InvMixColumns
// coefficients) in the state's basis, and the plain inverse S-box in the
// standard basis for the last round.
constexpr TablePair kDsb9 = {{0x851C03539A86D600, 0xCAD51F504F994CC9},
                             {0xC03B1789ECD74900, 0x725E2C9EB2FBA565}};
constexpr TablePair kDsbD = {{0x7D57CCDFE6B1A200, 0xF56E9B13882A4439},
                             {0x3CE2FAF724C6CB00, 0x2931180D15DEEFD3}};
constexpr TablePair kDsbB = {{0xD022649296B44200, 0x602646F6B0F2D404},
                             {0xC19498A6CD596700, 0xF3FF0C3E3255AA6B}};
constexpr TablePair kDsbE = {{0x46F2929626D4D000, 0x2242600464B4F6B0},
                             {0x0C55A6CDFFAAC100, 0x9467F36B98593E32}};
constexpr TablePair kDsbo = {{0x1387EA537EF94000, 0xC7AA6DB9D4943E2D},
                             {0x12D7560F93441D00, 0xCA4B8159D8C58E9C}};

// Three times the S-box's linear part: Sb1 + Sb2.
constexpr TablePair kSb3 = {{kSb1.lo.lo ^ kSb2.lo.lo, kSb1.lo.hi ^ kSb2.lo.hi},
                            {kSb1.hi.lo ^ kSb2.hi.lo, kSb1.hi.hi ^ kSb2.hi.hi}};

// Sbo followed by the change into the encryption basis, for the next CBC
// block: the basis change is linear, so it applies to each table entry.
constexpr uint8_t enc_in(uint8_t x) { return uint8_t(kEncIn.lo[x & 15] ^ kEncIn.hi[x >> 4]); }
constexpr Table enc_in(Table t) {
    uint8_t b[16] = {};
    for (int i = 0; i < 16; ++i) b[i] = enc_in(t[i]);
    return from_bytes(b);
}
constexpr TablePair kSboIn = {enc_in(kSbo.lo), enc_in(kSbo.hi)};

// The high and the low nibble of each entry: encryption carries the state
// as its two nibble vectors, which the inversion takes as they are.
constexpr Table nibbles_of(Table t, int shift) {
    uint8_t b[16] = {};
    for (int i = 0; i < 16; ++i) b[i] = uint8_t((t[i] >> shift) & 15);
    return from_bytes(b);
}
struct NibbleTables {
    TablePair hi, lo;
};
constexpr NibbleTables split(const TablePair &t) {
    return {{nibbles_of(t.lo, 4), nibbles_of(t.hi, 4)}, {nibbles_of(t.lo, 0), nibbles_of(t.hi, 0)}};
}
constexpr NibbleTables kSb1N = split(kSb1), kSb2N = split(kSb2), kSb3N = split(kSb3), kSboInN = split(kSboIn);

// Byte permutations of the state, bytes 4c..4c+3 being column c. The state
// skips ShiftRows: after n rounds the bytes of a column lie along a diagonal
// that moves n columns per row, so rotating a column by d bytes takes byte
// (c + d * n, i + d) to (c, i); and ShiftRows applied n times puts the bytes
// back in place.
constexpr Table rotation(int d, int n) {
    uint8_t b[16] = {};
    for (int c = 0; c < 4; ++c)
        for (int i = 0; i < 4; ++i) b[4 * c + i] = uint8_t(4 * ((c + d * n) % 4) + (i + d) % 4);
    return from_bytes(b);
}
constexpr Table shift_rows(int n) {
    uint8_t b[16] = {};
    for (int c = 0; c < 4; ++c)
        for (int i = 0; i < 4; ++i) b[4 * c + i] = uint8_t(4 * ((c + n * i) % 4) + i);
    return from_bytes(b);
}
constexpr Table kRot1[4] = {rotation(1, 0), rotation(1, 1), rotation(1, 2), rotation(1, 3)};
constexpr Table kRot2[4] = {rotation(2, 0), rotation(2, 1), rotation(2, 2), rotation(2, 3)};
constexpr Table kRot3[4] = {rotation(3, 0), rotation(3, 1), rotation(3, 2), rotation(3, 3)};
constexpr Table kShiftRows[4] = {shift_rows(0), shift_rows(1), shift_rows(2), shift_rows(3)};

// Permuting by |first|, then by |then|.
constexpr Table compose(Table first, Table then) {
    uint8_t b[16] = {};
    for (int i = 0; i < 16; ++i) b[i] = first[then[i]];
    return from_bytes(b);
}
// Where a decryption round key goes: a column rotation back, then in place.
constexpr Table kDecKeyOrder[4] = {compose(kRot1[0], kShiftRows[0]), compose(kRot1[0], kShiftRows[1]),
                                   compose(kRot1[0], kShiftRows[2]), compose(kRot1[0], kShiftRows[3])};
static_assert(kShiftRows[1].lo == 0x030E09040F0A0500 && kShiftRows[1].hi == 0x0B06010C07020D08,
              "FIPS 197 ShiftRows: byte 1 comes from byte 5");

KT_SSSE3 inline __m128i vec(Table t) {
    return _mm_set_epi64x(static_cast<long long>(t.hi), static_cast<long long>(t.lo));
}
KT_SSSE3 inline __m128i load(const uint8_t *p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}
KT_SSSE3 inline void store(uint8_t *p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }
// A lookup: the compiler keeps the tables it can in registers and reads the
// others from memory (the eight registers of 32-bit x86).
KT_SSSE3 inline __m128i shuffle(const Table &t, __m128i index) { return _mm_shuffle_epi8(vec(t), index); }
KT_SSSE3 inline __m128i permute(__m128i x, Table order) { return _mm_shuffle_epi8(x, vec(order)); }

// Keeps the compiler from regrouping a chain of XORs: the order written is
// the one that puts the late operand last.
KT_SSSE3 inline __m128i pin(__m128i x) {
    __asm__("" : "+x"(x));
    return x;
}

KT_SSSE3 inline __m128i low_nibbles(__m128i x) { return _mm_and_si128(x, _mm_set1_epi8(0x0f)); }
KT_SSSE3 inline __m128i high_nibbles(__m128i x) {
    return _mm_and_si128(_mm_srli_epi32(x, 4), _mm_set1_epi8(0x0f));
}

// A map that is GF(2)-linear on each byte, from its values on the nibbles.
KT_SSSE3 inline __m128i linear(const TablePair &t, __m128i x) {
    return shuffle(t.lo, low_nibbles(x)) ^ shuffle(t.hi, high_nibbles(x));
}

// An output table at the inverse's two nibbles; |add| joins before jo's
// half, which comes last.
KT_SSSE3 inline __m128i lookup(const TablePair &t, __m128i io, __m128i jo, __m128i add) {
    return pin(pin(shuffle(t.lo, io) ^ add) ^ shuffle(t.hi, jo));
}
KT_SSSE3 inline __m128i lookup(const TablePair &t, __m128i io, __m128i jo) {
    return pin(shuffle(t.lo, io) ^ shuffle(t.hi, jo));
}

// The encryption state as its high and low nibbles, each in the low half of
// its byte.
struct Nibbles {
    __m128i hi, lo;
};

KT_SSSE3 inline Nibbles nibbles(__m128i x) { return {high_nibbles(x), low_nibbles(x)}; }

// The inverse of every byte, from its nibbles i (high) and k (low), as the
// nibble pair (io, jo) the output tables take. With j = i + k:
// io = j + 1/(1/i + a/k), jo = i + 1/(1/j + a/k).
KT_SSSE3 inline void invert(Nibbles x, __m128i &io, __m128i &jo) {
    const __m128i i = x.hi, k = x.lo, j = i ^ k;
    const __m128i ak = shuffle(kInvA, k);
    io = shuffle(kInv, shuffle(kInv, i) ^ ak) ^ j;
    jo = shuffle(kInv, shuffle(kInv, j) ^ ak) ^ i;
}
KT_SSSE3 inline void invert(__m128i x, __m128i &io, __m128i &jo) { invert(nibbles(x), io, jo); }

// One nibble of round r's output, 0 < r < Nr: SubBytes, then MixColumns as
// 2S + 3R1(S) + R2(S) + R3(S), Rd rotating each column by d bytes, then
// AddRoundKey, which joins the first term. Rotating 3S costs two lookups
// more than rotating a sum but ends the round a step sooner.
KT_SSSE3 inline __m128i mix(const TablePair &s1, const TablePair &s2, const TablePair &s3, __m128i io,
                            __m128i jo, __m128i k, int n) {
    const __m128i s = lookup(s1, io, jo);
    return pin(lookup(s2, io, jo, k) ^ permute(lookup(s3, io, jo), kRot1[n])) ^
           pin(permute(s, kRot2[n]) ^ permute(s, kRot3[n]));
}

// Both nibbles come straight from tables of the nibbles of each entry, so
// the next inversion starts without splitting its input: the round is
// two steps shorter, and encryption waits on every step.
KT_SSSE3 inline Nibbles encrypt_round(Nibbles x, const Nibbles &k, int r) {
    __m128i io, jo;
    invert(x, io, jo);
    const int n = r & 3;
    return {mix(kSb1N.hi, kSb2N.hi, kSb3N.hi, io, jo, k.hi, n),
            mix(kSb1N.lo, kSb2N.lo, kSb3N.lo, io, jo, k.lo, n)};
}

// Rounds 1 to Nr - 1 and the last one's inversion.
template <int Nr>
KT_SSSE3 inline void encrypt_rounds(const Nibbles (&k)[Nr], Nibbles x, __m128i &io, __m128i &jo) {
#pragma GCC unroll 14
    for (int r = 1; r < Nr; ++r) x = encrypt_round(x, k[r], r);
    invert(x, io, jo);
}

// Round r of the equivalent inverse cipher, 0 < r < Nr: InvSubBytes,
// InvMixColumns and the transformed round key, the mix in Horner's form over
// the column rotation; the key enters first and is rotated three times.
KT_SSSE3 inline __m128i decrypt_round(__m128i x, __m128i k, int r) {
    __m128i io, jo;
    invert(x, io, jo);
    const Table rot = kRot1[-r & 3];
    __m128i t = lookup(kDsb9, io, jo, k);
    t = lookup(kDsbD, io, jo, permute(t, rot));
    t = lookup(kDsbB, io, jo, permute(t, rot));
    return lookup(kDsbE, io, jo, permute(t, rot));
}

template <int Nr>
KT_SSSE3 inline __m128i decrypt_last(const __m128i (&k)[Nr + 1], __m128i x) {
    __m128i io, jo;
    invert(x, io, jo);
    return permute(lookup(kDsbo, io, jo, k[Nr]), kShiftRows[Nr & 3]);
}

// The round keys in the state's form. Key 0 goes into the basis; a middle
// key r gets the S-box's constant 0x63 (the tables apply only the linear
// part, and MixColumns keeps a constant), goes into the basis and is moved
// to where round r's bytes stand; the last key, used in the standard basis,
// is moved where the last round's bytes stand.
template <int Nr>
KT_SSSE3 void encryption_keys(__m128i (&k)[Nr + 1], const kt::AesRoundKeys &keys) {
    const __m128i c63 = _mm_set1_epi8(0x63);
    k[0] = linear(kEncIn, load(keys.key<Nr>(0)));
#pragma GCC unroll 14
    for (int r = 1; r < Nr; ++r)
        k[r] = permute(linear(kEncIn, load(keys.key<Nr>(r)) ^ c63), kShiftRows[-r & 3]);
    k[Nr] = permute(load(keys.key<Nr>(Nr)), kShiftRows[Nr & 3]) ^ c63;
}

// The same for the equivalent inverse cipher's keys: a middle key, already
// through InvMixColumns, is also rotated back by the one byte that the three
// rotations of the round add.
template <int Nr>
KT_SSSE3 void decryption_keys(__m128i (&k)[Nr + 1], const kt::AesRoundKeys &keys) {
    const __m128i c63 = _mm_set1_epi8(0x63);
    k[0] = linear(kDecIn, load(keys.key<Nr>(0)) ^ c63);
#pragma GCC unroll 14
    for (int r = 1; r < Nr; ++r)
        k[r] = permute(linear(kDecIn, load(keys.key<Nr>(r)) ^ c63), kDecKeyOrder[r & 3]);
    k[Nr] = permute(load(keys.key<Nr>(Nr)), kShiftRows[Nr & 3]);
}

// The chain runs from one block's last inversion straight into the next
// block's first round: the ciphertext in the encryption basis comes from
// Sbo composed with the basis change, with the bytes put in place by
// permuting (io, jo) before the lookup. The ciphertext itself is computed
// beside it for the store.
template <int Nr>
struct Encrypt {
    // The next block's state after AddRoundKey 0, and the ciphertext of the
    // block before it (the IV's place after the last block).
    struct Chain {
        Nibbles x;
        __m128i out;
    };
    // The rounds are written once: the last block goes through step too.
    static constexpr bool kStepsToTheEnd = true;
    static constexpr Table place = kShiftRows[Nr & 3];

    __m128i k[Nr + 1];
    Nibbles middle[Nr];  // keys 1 to Nr - 1 split as the rounds add them, off the chain (0 unused)
    __m128i last_in;     // the last key in the encryption basis and in place, plus key 0

    KT_SSSE3 explicit Encrypt(const kt::AesRoundKeys &keys) {
        encryption_keys<Nr>(k, keys);
#pragma GCC unroll 14
        for (int r = 1; r < Nr; ++r) middle[r] = nibbles(k[r]);
        last_in = linear(kEncIn, permute(k[Nr], place)) ^ k[0];
    }
    Encrypt(const Encrypt &) = delete;
    Encrypt &operator=(const Encrypt &) = delete;

    KT_SSSE3 Chain start(const uint8_t *iv, const uint8_t *first) const {
        return {nibbles(linear(kEncIn, load(iv) ^ load(first)) ^ k[0]), _mm_setzero_si128()};
    }
    KT_SSSE3 Chain step(Chain c, uint8_t *p, const uint8_t *next) const {
        __m128i io, jo;
        encrypt_rounds<Nr>(middle, c.x, io, jo);
        const __m128i out = permute(lookup(kSbo, io, jo, k[Nr]), place);
        ::store(p, out);
        if (next == nullptr) return {c.x, out};
        const Nibbles add = nibbles(last_in ^ linear(kEncIn, load(next)));
        io = permute(io, place);
        jo = permute(jo, place);
        return {{lookup(kSboInN.hi, io, jo, add.hi), lookup(kSboInN.lo, io, jo, add.lo)}, out};
    }
    KT_SSSE3 void store(uint8_t *iv, Chain c) const { ::store(iv, c.out); }

    KT_SSSE3_BODY static void run(uint8_t *data, int32_t len, uint8_t *iv, const kt::AesRoundKeys &keys) {
        if (len < 16) return;  // no block: no keys to set up or wipe
        Encrypt e(keys);
        kt::cbc::encrypt<16>(data, len, iv, e);
        kt::wipe(&e, sizeof e);  // every member is key material (no destructor: no unwinding tables)
    }
};

template <int Nr>
struct Decrypt {
    __m128i k[Nr + 1];

    KT_SSSE3 explicit Decrypt(const kt::AesRoundKeys &keys) { decryption_keys<Nr>(k, keys); }
    Decrypt(const Decrypt &) = delete;
    Decrypt &operator=(const Decrypt &) = delete;

    // Decrypts the W blocks at p, interleaved round by round; |prev| is the
    // ciphertext block before them, or the IV. The results are stored last
    // to first, so that the predecessor each one is XORed with is still
    // ciphertext.
    template <size_t W>
    KT_SSSE3 void batch(uint8_t *p, const uint8_t *prev) const {
        __m128i b[W];
#pragma GCC unroll 8
        for (size_t j = 0; j < W; ++j) b[j] = linear(kDecIn, load(p + 16 * j)) ^ k[0];
#pragma GCC unroll 14
        for (int r = 1; r < Nr; ++r) {
#pragma GCC unroll 8
            for (size_t j = 0; j < W; ++j) b[j] = decrypt_round(b[j], k[r], r);
        }
#pragma GCC unroll 8
        for (size_t j = 0; j < W; ++j) b[j] = decrypt_last<Nr>(k, b[j]);
#pragma GCC unroll 8
        for (size_t j = W - 1; j > 0; --j) store(p + 16 * j, b[j] ^ load(p + 16 * (j - 1)));
        store(p, b[0] ^ load(prev));
    }

    // Decryption has no chain between blocks, but each block's chain of
    // steps is longer than the processor looks ahead: four blocks
    // interleaved round by round keep it busy, even with the eight vector
    // registers of 32-bit x86.
    KT_SSSE3_BODY static void run(uint8_t *data, int32_t len, uint8_t *iv, const kt::AesRoundKeys &keys) {
        if (len < 16) return;  // no block: no keys to set up or wipe
        Decrypt d(keys);
        kt::cbc::decrypt<16, 4, 2, 1>(data, len, iv, d);
        kt::wipe(&d, sizeof d);
    }
};

}  // namespace

namespace kt {
namespace aes {

KT_SSSE3_ENTRY void ssse3_cbc_encrypt(uint8_t *data, int32_t len, uint8_t *iv, const AesRoundKeys &keys) {
    with_rounds<Encrypt>(keys.num_rounds, data, len, iv, keys);
}

KT_SSSE3_ENTRY void ssse3_cbc_decrypt(uint8_t *data, int32_t len, uint8_t *iv, const AesRoundKeys &keys) {
    with_rounds<Decrypt>(keys.num_rounds, data, len, iv, keys);
}

}  // namespace aes
}  // namespace kt

#endif  // KT_HAVE_AES_X86()
