// jxz1_model.h - a slow model of jxz1 written from its definition: the
// register value V as 96 single bits (bit k the coefficient of x^k), a clock
// as eight multiplications by x modulo P(x) = x^96 + q(x), the filter and the
// key-block update as defined. Shared by the tests and the fuzz harness.
#ifndef KTBCRYPT_JXZ1_MODEL_H
#define KTBCRYPT_JXZ1_MODEL_H

#include <array>
#include <bitset>
#include <cstdint>

#include "jxz1.h"

namespace jxz1_model {

using V96 = std::bitset<96>;
using Words = std::array<uint32_t, 3>;  // A, B, C as word values
using Image = std::array<uint8_t, 12>;  // A, B, C, each most significant byte first

inline V96 bits_of_q(uint32_t q0, uint32_t q1, uint32_t q2) {
    const uint32_t q[3] = {q0, q1, q2};
    V96 v;
    for (int k = 0; k < 96; ++k) v[k] = (q[k / 32] >> (k % 32)) & 1;
    return v;
}
inline const V96 kQBits = bits_of_q(kt::kQ0, kt::kQ1, kt::kQ2);

// The register image: A, B, C, each most significant byte first.
inline Image image_of(const Words &w) {
    Image img;
    for (int j = 0; j < 12; ++j) img[j] = uint8_t(w[j / 4] >> (24 - 8 * (j % 4)));
    return img;
}
inline Words words_of_image(const Image &img) {
    Words w = {0, 0, 0};
    for (int j = 0; j < 12; ++j) w[j / 4] |= uint32_t(img[j]) << (24 - 8 * (j % 4));
    return w;
}
// V is the image read as a little-endian number.
inline V96 value_of(const Words &w) {
    const Image img = image_of(w);
    V96 v;
    for (int k = 0; k < 96; ++k) v[k] = (img[k / 8] >> (k % 8)) & 1;
    return v;
}
inline Words words_of(const V96 &v) {
    Image img{};
    for (int k = 0; k < 96; ++k)
        if (v[k]) img[k / 8] |= uint8_t(1u << (k % 8));
    return words_of_image(img);
}

inline V96 times_x8(V96 v) {
    for (int i = 0; i < 8; ++i) {
        const bool top = v[95];
        v <<= 1;
        if (top) v ^= kQBits;  // x^96 = q(x) mod P(x)
    }
    return v;
}

inline uint32_t get_be(const uint8_t *p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
inline void put_be(uint8_t *p, uint32_t w) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(w >> (24 - 8 * i));
}

struct Model {
    V96 v;
    uint8_t k[16];

    void clock_and_add() {
        v = times_x8(v);
        const Words w = words_of(v);
        const uint32_t add[4] = {w[0], w[1], w[2], w[0] ^ w[1] ^ w[2]};
        for (int i = 0; i < 4; ++i) put_be(k + 4 * i, get_be(k + 4 * i) + add[i]);
    }
    void block(uint8_t *data) {
        const Image img = image_of(words_of(v));
        for (int j = 0; j < 12; ++j) {
            const uint8_t t = k[img[j] & 15];
            data[j] ^= uint8_t(img[j] ^ t ^ k[t & 15]);
        }
        clock_and_add();
    }
};

inline Model model_load(const uint8_t *k1, const uint8_t *k2) {
    Image img;
    for (int i = 0; i < 6; ++i) {
        img[i] = uint8_t(k1[i] + k2[i]);
        img[6 + i] = k2[i];
    }
    if ((img[8] | img[9] | img[10] | img[11]) == 0) put_be(&img[8], kt::kF);
    Model m{value_of(words_of_image(img)), {}};
    for (int i = 0; i < 10; ++i) m.clock_and_add();
    return m;
}

}  // namespace jxz1_model

#endif  // KTBCRYPT_JXZ1_MODEL_H
