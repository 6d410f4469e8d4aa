// rijndael_ssse3.cpp - AES CBC (FIPS 197, NIST SP 800-38A) in constant time
// with the SSSE3 byte shuffle, by M. Hamburg's vector-permute technique
// ("Accelerating AES with Vector Permute Instructions", CHES 2009).
//
// Every table lookup is a PSHUFB into a 16-byte table held in a register, so
// no address and no branch depends on key or data. SubBytes inverts each byte
// in GF(2^8) taken as a quadratic extension of GF(2^4): four lookups into
// nibble-inverse tables give two nibbles (io, jo), and each output table is
// a pair of lookups on them. The state is kept in a changed basis in which
// those tables also apply the S-box's linear part and the MixColumns
// multiples; ShiftRows is never done on the state but folded into the column
// rotations of each round, which differ by round number mod 4, and into one
// final byte permutation. The round keys follow the state: each call maps
// the standard round keys into that form on its stack and wipes them after.
// The tables are those published with the technique.
// Only this unit is compiled for SSSE3, function by function.
#include "rijndael_ssse3.h"

#if KT_X86_FAST_PATHS

#include <emmintrin.h>
#include <tmmintrin.h>

#include "internal.h"

#define KT_SSSE3 __attribute__((target("ssse3")))

namespace {

// __m128i is a GCC vector type: ^ on it is PXOR.

// A 16-byte table as two little-endian 64-bit halves: byte 0 is the low byte
// of |lo|.
constexpr __m128i table(unsigned long long lo, unsigned long long hi) {
    return __m128i{static_cast<long long>(lo), static_cast<long long>(hi)};
}

// Nibble inverses in GF(2^4), with 0x80 standing for the inverse of 0: a
// PSHUFB index with its top bit set yields 0.
constexpr __m128i kInv = table(0x0E05060F0D080180, 0x040703090A0B0C02);     // 1/x
constexpr __m128i kInvA = table(0x01040A060F0B0780, 0x030D0E0C02050809);    // a/x

// Basis changes into the state's basis (the low nibble's table, then the
// high nibble's): for encryption, and for decryption, whose basis also takes
// out the S-box's affine part.
constexpr __m128i kEncIn[2] = {table(0xC2B2E8985A2A7000, 0xCABAE09052227808),
                               table(0x4C01307D317C4D00, 0xCD80B1FCB0FDCC81)};
constexpr __m128i kDecIn[2] = {table(0x0F505B040B545F00, 0x154A411E114E451A),
                               table(0x86E383E660056500, 0x12771772F491F194)};

// Output tables indexed by (io, jo). Encryption: the S-box's linear part
// (Sb1) and twice it (Sb2) in the state's basis, and in the standard basis
// for the last round (Sbo).
constexpr __m128i kSb1[2] = {table(0xB19BE18FCB503E00, 0xA5DF7A6E142AF544),
                             table(0x3618D415FAE22300, 0x3BF7CCC10D2ED9EF)};
constexpr __m128i kSb2[2] = {table(0xE27A93C60B712400, 0x5EB7E955BC982FCD),
                             table(0x69EB88400AE12900, 0xC2A163C8AB82234A)};
constexpr __m128i kSbo[2] = {table(0xD0D26D176FBDC700, 0x15AABF7AC502A878),
                             table(0xCFE474A55FBB6A00, 0x8E1E90D1412B35FA)};

// Decryption: the inverse S-box times 9, 13, 11 and 14 (the InvMixColumns
// coefficients) in the state's basis, and the plain inverse S-box in the
// standard basis for the last round.
constexpr __m128i kDsb9[2] = {table(0x851C03539A86D600, 0xCAD51F504F994CC9),
                              table(0xC03B1789ECD74900, 0x725E2C9EB2FBA565)};
constexpr __m128i kDsbD[2] = {table(0x7D57CCDFE6B1A200, 0xF56E9B13882A4439),
                              table(0x3CE2FAF724C6CB00, 0x2931180D15DEEFD3)};
constexpr __m128i kDsbB[2] = {table(0xD022649296B44200, 0x602646F6B0F2D404),
                              table(0xC19498A6CD596700, 0xF3FF0C3E3255AA6B)};
constexpr __m128i kDsbE[2] = {table(0x46F2929626D4D000, 0x2242600464B4F6B0),
                              table(0x0C55A6CDFFAAC100, 0x9467F36B98593E32)};
constexpr __m128i kDsbo[2] = {table(0x1387EA537EF94000, 0xC7AA6DB9D4943E2D),
                              table(0x12D7560F93441D00, 0xCA4B8159D8C58E9C)};

// Rotations of each column by one byte forwards and backwards, combined with
// a move of the columns by n places (entry n): ShiftRows spread over rounds.
constexpr __m128i kRotFwd[4] = {table(0x0407060500030201, 0x0C0F0E0D080B0A09),
                                table(0x080B0A0904070605, 0x000302010C0F0E0D),
                                table(0x0C0F0E0D080B0A09, 0x0407060500030201),
                                table(0x000302010C0F0E0D, 0x080B0A0904070605)};
constexpr __m128i kRotBwd[4] = {table(0x0605040702010003, 0x0E0D0C0F0A09080B),
                                table(0x020100030E0D0C0F, 0x0A09080B06050407),
                                table(0x0E0D0C0F0A09080B, 0x0605040702010003),
                                table(0x0A09080B06050407, 0x020100030E0D0C0F)};

// ShiftRows applied n times, n = 0..3: where the bytes stand after n rounds.
constexpr __m128i kShiftRows[4] = {table(0x0706050403020100, 0x0F0E0D0C0B0A0908),
                                   table(0x030E09040F0A0500, 0x0B06010C07020D08),
                                   table(0x0F060D040B020900, 0x070E050C030A0108),
                                   table(0x0B0E0104070A0D00, 0x0306090C0F020508)};

KT_SSSE3 inline __m128i load(const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
KT_SSSE3 inline void store(uint8_t *p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }
KT_SSSE3 inline __m128i shuffle(__m128i table, __m128i index) { return _mm_shuffle_epi8(table, index); }

KT_SSSE3 inline __m128i low_nibbles(__m128i x) { return _mm_and_si128(x, _mm_set1_epi8(0x0f)); }
KT_SSSE3 inline __m128i high_nibbles(__m128i x) { return _mm_and_si128(_mm_srli_epi32(x, 4), _mm_set1_epi8(0x0f)); }

// A map that is GF(2)-linear on each byte, from its values on the nibbles.
KT_SSSE3 inline __m128i linear(const __m128i (&t)[2], __m128i x) {
    return shuffle(t[0], low_nibbles(x)) ^ shuffle(t[1], high_nibbles(x));
}

// An output table at the inverse's two nibbles.
KT_SSSE3 inline __m128i lookup(const __m128i (&t)[2], __m128i io, __m128i jo) {
    return shuffle(t[0], io) ^ shuffle(t[1], jo);
}

// The inverse of every byte of x, as the nibble pair (io, jo) the output
// tables take. With i the high nibble, k the low one and j = i + k:
// io = j + 1/(1/i + a/k), jo = i + 1/(1/j + a/k).
KT_SSSE3 inline void invert(__m128i x, __m128i &io, __m128i &jo) {
    const __m128i i = high_nibbles(x), k = low_nibbles(x), j = i ^ k;
    const __m128i ak = shuffle(kInvA, k);
    io = shuffle(kInv, shuffle(kInv, i) ^ ak) ^ j;
    jo = shuffle(kInv, shuffle(kInv, j) ^ ak) ^ i;
}

// Round r, 0 < r < Nr: SubBytes, MixColumns and AddRoundKey. With A the
// S-box output plus the key and B, C, D its columns rotated by one, two and
// three bytes, MixColumns is 2A + 3B + C + D; the key's share, the rotations
// of k summed, is undone in the key's form (encryption_keys).
KT_SSSE3 inline __m128i encrypt_round(__m128i x, __m128i k, int r) {
    __m128i io, jo;
    invert(x, io, jo);
    const __m128i a = lookup(kSb1, io, jo) ^ k, a2 = lookup(kSb2, io, jo);
    const __m128i fwd = kRotFwd[r & 3];
    const __m128i t = a2 ^ shuffle(a, fwd);                     // 2A + B
    return t ^ shuffle(a, kRotBwd[r & 3]) ^ shuffle(t, fwd);   // + D, + 2B + C
}

template <int Nr>
KT_SSSE3 inline __m128i encrypt_block(const __m128i (&k)[Nr + 1], __m128i x) {
    x = linear(kEncIn, x) ^ k[0];
#pragma GCC unroll 14
    for (int r = 1; r < Nr; ++r) x = encrypt_round(x, k[r], r);
    __m128i io, jo;
    invert(x, io, jo);
    return shuffle(lookup(kSbo, io, jo) ^ k[Nr], kShiftRows[Nr & 3]);
}

// Round r of the equivalent inverse cipher, 0 < r < Nr: InvSubBytes,
// InvMixColumns and the transformed round key, the mix in Horner's form over
// the column rotation; the key enters first and is rotated three times.
KT_SSSE3 inline __m128i decrypt_round(__m128i x, __m128i k, int r) {
    __m128i io, jo;
    invert(x, io, jo);
    const __m128i rot = kRotFwd[-r & 3];
    __m128i t = k ^ lookup(kDsb9, io, jo);
    t = shuffle(t, rot) ^ lookup(kDsbD, io, jo);
    t = shuffle(t, rot) ^ lookup(kDsbB, io, jo);
    return shuffle(t, rot) ^ lookup(kDsbE, io, jo);
}

template <int Nr>
KT_SSSE3 inline __m128i decrypt_last(const __m128i (&k)[Nr + 1], __m128i x) {
    __m128i io, jo;
    invert(x, io, jo);
    return shuffle(lookup(kDsbo, io, jo) ^ k[Nr], kShiftRows[Nr & 3]);
}

KT_SSSE3 inline __m128i round_key(const kt::AesRoundKeys &keys, int r) {
    return load(keys.middle + keys.step * (r - 1));
}

// The round keys in the state's form. Key 0 goes into the basis; a middle
// key r gets the S-box's constant 0x63 (the tables apply only the linear
// part), goes into the basis, is multiplied by the circulant (0, 1, 1, 1),
// which is its own inverse and undoes MixColumns' share of it, and is moved
// to where round r's bytes stand; the last key stays in the standard basis.
template <int Nr>
KT_SSSE3 void encryption_keys(__m128i (&k)[Nr + 1], const kt::AesRoundKeys &keys) {
    const __m128i c63 = _mm_set1_epi8(0x63), rot = kRotFwd[0];
    k[0] = linear(kEncIn, load(keys.first));
#pragma GCC unroll 14
    for (int r = 1; r < Nr; ++r) {
        const __m128i b = shuffle(linear(kEncIn, round_key(keys, r) ^ c63), rot);
        const __m128i c = shuffle(b, rot), d = shuffle(c, rot);
        k[r] = shuffle(b ^ c ^ d, kShiftRows[-r & 3]);
    }
    k[Nr] = shuffle(load(keys.last), kShiftRows[Nr & 3]) ^ c63;
}

// The same for the equivalent inverse cipher's keys: a middle key, already
// through InvMixColumns, is rotated back by the one byte that the three
// rotations of the round add.
template <int Nr>
KT_SSSE3 void decryption_keys(__m128i (&k)[Nr + 1], const kt::AesRoundKeys &keys) {
    const __m128i c63 = _mm_set1_epi8(0x63);
    k[0] = linear(kDecIn, load(keys.first) ^ c63);
#pragma GCC unroll 14
    for (int r = 1; r < Nr; ++r)
        k[r] = shuffle(shuffle(linear(kDecIn, round_key(keys, r) ^ c63), kRotFwd[0]), kShiftRows[r & 3]);
    k[Nr] = shuffle(load(keys.last), kShiftRows[Nr & 3]);
}

template <int Nr>
KT_SSSE3 void encrypt_cbc(uint8_t *p, size_t num_blocks, uint8_t *iv, const kt::AesRoundKeys &keys) {
    __m128i k[Nr + 1];
    encryption_keys<Nr>(k, keys);
    __m128i chain = load(iv);
    for (; num_blocks > 0; --num_blocks, p += 16) {
        chain = encrypt_block<Nr>(k, chain ^ load(p));
        store(p, chain);
    }
    store(iv, chain);
    kt::wipe(k, sizeof k);
}

// Decrypts the N blocks at p, interleaved round by round; |prev| is the
// ciphertext block before them, or the IV. The results are stored last to
// first, so that the predecessor each one is XORed with is still ciphertext.
template <int Nr, int N>
KT_SSSE3 inline void decrypt_batch(const __m128i (&k)[Nr + 1], uint8_t *p, __m128i prev) {
    __m128i b[N];
#pragma GCC unroll 8
    for (int j = 0; j < N; ++j) b[j] = linear(kDecIn, load(p + 16 * j)) ^ k[0];
#pragma GCC unroll 14
    for (int r = 1; r < Nr; ++r) {
#pragma GCC unroll 8
        for (int j = 0; j < N; ++j) b[j] = decrypt_round(b[j], k[r], r);
    }
#pragma GCC unroll 8
    for (int j = 0; j < N; ++j) b[j] = decrypt_last<Nr>(k, b[j]);
#pragma GCC unroll 8
    for (int j = N - 1; j > 0; --j) store(p + 16 * j, b[j] ^ load(p + 16 * (j - 1)));
    store(p, b[0] ^ prev);
}

// Blocks 0..n-1 are still ciphertext: decrypts batches of N from the end
// while N remain, and returns how many are left.
template <int Nr, int N>
KT_SSSE3 inline size_t decrypt_from_end(const __m128i (&k)[Nr + 1], uint8_t *data, size_t n, const uint8_t *iv) {
    for (; n >= N; n -= N) {
        uint8_t *p = data + 16 * (n - N);
        decrypt_batch<Nr, N>(k, p, load(n > N ? p - 16 : iv));
    }
    return n;
}

// Decryption has no chain between blocks; the batch is as wide as the
// vector registers allow (8 on 32-bit x86, 16 on x86-64).
#if defined(__x86_64__)
constexpr int kWide = 4;
#else
constexpr int kWide = 2;
#endif

template <int Nr>
KT_SSSE3 void decrypt_cbc(uint8_t *data, size_t num_blocks, uint8_t *iv, const kt::AesRoundKeys &keys) {
    __m128i k[Nr + 1];
    decryption_keys<Nr>(k, keys);
    const __m128i last = load(data + 16 * (num_blocks - 1));
    const size_t n = decrypt_from_end<Nr, kWide>(k, data, num_blocks, iv);
    decrypt_from_end<Nr, 1>(k, data, n, iv);
    store(iv, last);
    kt::wipe(k, sizeof k);
}

}  // namespace

namespace kt {

KT_FAST_PATH_ENTRY KT_SSSE3 void ssse3_cbc_encrypt(uint8_t *data, size_t num_blocks, uint8_t *iv,
                                                   const AesRoundKeys &keys) {
    switch (keys.num_rounds) {
    case 14: return encrypt_cbc<14>(data, num_blocks, iv, keys);
    case 12: return encrypt_cbc<12>(data, num_blocks, iv, keys);
    default: return encrypt_cbc<10>(data, num_blocks, iv, keys);  // callers pass 10, 12 or 14
    }
}

KT_FAST_PATH_ENTRY KT_SSSE3 void ssse3_cbc_decrypt(uint8_t *data, size_t num_blocks, uint8_t *iv,
                                                   const AesRoundKeys &keys) {
    switch (keys.num_rounds) {
    case 14: return decrypt_cbc<14>(data, num_blocks, iv, keys);
    case 12: return decrypt_cbc<12>(data, num_blocks, iv, keys);
    default: return decrypt_cbc<10>(data, num_blocks, iv, keys);
    }
}

}  // namespace kt

#endif  // KT_X86_FAST_PATHS
