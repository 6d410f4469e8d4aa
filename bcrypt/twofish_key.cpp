// twofish_key.cpp - the Twofish key schedule (Schneier et al., "Twofish: A
// 128-Bit Block Cipher", 1998, §4.3): the expanded key words K0..K39, the
// S-box key words by the RS code, and the key-dependent S-box bytes, into the
// 1204-byte prockey. Table-driven through q0 and q1, so not constant-time.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "internal.h"
#include "platform.h"
#include "twofish.h"
#include "twofish_tables.h"

namespace kt {
namespace {

using twofish::tables;

constexpr unsigned RS_POLY = 0x14d;  // x^8 + x^6 + x^3 + x^2 + 1, for the RS code

inline uint8_t byte_of(uint32_t w, unsigned j) { return uint8_t(w >> (8 * j)); }

// Which of q0 (0) and q1 (1) each layer of h applies to bytes 0..3, from the
// outermost key word in (layer 4, only for k = 4) to the last before the final
// permutation, which is q1, q0, q1, q0 and folded into the MDS product
// tables (§4.3.2).
constexpr uint8_t H_LAYER4[4] = {1, 0, 0, 1};
constexpr uint8_t H_LAYER3[4] = {1, 1, 0, 0};
constexpr uint8_t H_LAYER2[4] = {0, 1, 0, 1};
constexpr uint8_t H_LAYER1[4] = {0, 0, 1, 1};

// Byte j of h(X, L) for k list words, stopped before its last permutation.
uint8_t h_byte(unsigned j, uint8_t x, const uint32_t *L, unsigned k) {
    if (k == 4) x = tables.q[H_LAYER4[j]][x] ^ byte_of(L[3], j);
    if (k >= 3) x = tables.q[H_LAYER3[j]][x] ^ byte_of(L[2], j);
    x = tables.q[H_LAYER2[j]][x] ^ byte_of(L[1], j);
    return tables.q[H_LAYER1[j]][x] ^ byte_of(L[0], j);
}

// h(i * 0x01010101, L): every input byte is i.
uint32_t h_repeated(uint8_t i, const uint32_t *L, unsigned k) {
    return tables.mt[0][h_byte(0, i, L, k)] ^ tables.mt[1][h_byte(1, i, L, k)] ^
           tables.mt[2][h_byte(2, i, L, k)] ^ tables.mt[3][h_byte(3, i, L, k)];
}

// One step of the remainder by the RS code's generator
// x^4 + (a + 1/a) x^3 + a x^2 + (a + 1/a) x + 1, with a = x in GF(2^8)/RS_POLY.
uint32_t rs_step(uint32_t r) {
    const uint32_t b = r >> 24;
    const uint32_t g2 = ((b << 1) ^ ((b & 0x80) ? RS_POLY : 0)) & 0xff;
    const uint32_t g3 = ((b >> 1) ^ ((b & 1) ? RS_POLY >> 1 : 0)) ^ g2;
    return (r << 8) ^ (g3 << 24) ^ (g2 << 16) ^ (g3 << 8) ^ b;
}

// S = RS * (M(2i), M(2i+1)) as bytes, done as the remainder of the 64-bit
// value with the odd word in the high half (§4.3).
uint32_t rs_encode(uint32_t even, uint32_t odd) {
    uint32_t r = odd;
    for (int i = 0; i < 4; ++i) r = rs_step(r);
    r ^= even;
    for (int i = 0; i < 4; ++i) r = rs_step(r);
    return r;
}

}  // namespace
}  // namespace kt

extern "C" {

uint32_t kttwofish_prockey_size(void) { return sizeof(kt::TwofishKey); }

void kttwofish_prockey(const void *key, void *ks, uint32_t key_bits) {
    using namespace kt;
    uint8_t *out = static_cast<uint8_t *>(ks);
    if (key_bits < 128 || key_bits > 319) {  // refused: a key word count of 0 marks it
        std::memset(out, 0, sizeof(TwofishKey));
        return;
    }
    const unsigned k = key_bits >> 6;
    const uint8_t *in = static_cast<const uint8_t *>(key);
    uint32_t me[4], mo[4], s[4];
    for (unsigned i = 0; i < k; ++i) {
        me[i] = load_le32(in + 8 * i);
        mo[i] = load_le32(in + 8 * i + 4);
        s[k - 1 - i] = rs_encode(me[i], mo[i]);
    }
    store_host32(out + offsetof(TwofishKey, k), k);

    for (unsigned i = 0; i < 40; i += 2) {
        const uint32_t a = h_repeated(uint8_t(i), me, k);
        const uint32_t b = rotl32(h_repeated(uint8_t(i + 1), mo, k), 8);
        store_host32(out + offsetof(TwofishKey, K) + 4 * i, a + b);
        store_host32(out + offsetof(TwofishKey, K) + 4 * (i + 1), rotl32(a + 2 * b, 9));
    }
    for (unsigned i = 0; i < k; ++i) store_host32(out + offsetof(TwofishKey, S) + 4 * i, s[i]);

    uint8_t *sb = out + offsetof(TwofishKey, SB);
    for (unsigned j = 0; j < 4; ++j)
        for (unsigned x = 0; x < 256; ++x) sb[256 * j + x] = h_byte(j, uint8_t(x), s, k);

    wipe(me, sizeof me);
    wipe(mo, sizeof mo);
    wipe(s, sizeof s);
}

}  // extern "C"
