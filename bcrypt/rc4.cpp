// rc4.cpp - the RC4 stream cipher over a caller-owned 258-byte state: the
// permutation S[256], then the indices x and y. The key schedule and the
// keystream are the ones whose outputs RFC 6229 lists.
#include "internal.h"

namespace {

// Prockey layout: plain bytes, so any alignment serves.
constexpr size_t kX = 256, kY = 257;
static_assert(kY + 1 == KT_RC4_PROCKEY_SIZE, "RC4 prockey layout");

// One keystream step; returns the keystream byte.
inline uint8_t rc4_step(uint8_t *s, uint8_t &x, uint8_t &y) {
    x = uint8_t(x + 1);
    const uint8_t sx = s[x];
    y = uint8_t(y + sx);
    const uint8_t sy = s[y];
    s[x] = sy;
    s[y] = sx;
    return s[uint8_t(sx + sy)];
}

}  // namespace

extern "C" {

uint32_t ktrc4_prockey_size(void) { return KT_RC4_PROCKEY_SIZE; }

void ktrc4_prepare_key(const void *key, uint8_t key_len, void *ks) {
    if (key_len == 0) return;  // no key bytes to cycle through: refused, state untouched
    const uint8_t *k = static_cast<const uint8_t *>(key);
    uint8_t *s = static_cast<uint8_t *>(ks);
    for (int c = 0; c < 256; ++c) s[c] = uint8_t(c);
    uint8_t i2 = 0;
    unsigned i1 = 0;
    for (int c = 0; c < 256; ++c) {
        const uint8_t t = s[c];
        i2 = uint8_t(i2 + k[i1] + t);
        s[c] = s[i2];
        s[i2] = t;
        if (++i1 == key_len) i1 = 0;
    }
    s[kX] = 0;
    s[kY] = 0;
}

void kt_rc4(void *data, int32_t len, void *ks) {
    if (len <= 0) return;
    uint8_t *p = static_cast<uint8_t *>(data);
    uint8_t *s = static_cast<uint8_t *>(ks);
    uint8_t x = s[kX], y = s[kY];
    for (int32_t i = 0; i < len; ++i) p[i] ^= rc4_step(s, x, y);
    s[kX] = x;
    s[kY] = y;
}

void ktrc4_fast_forward(int32_t count, void *ks) {
    if (count <= 0) return;
    uint8_t *s = static_cast<uint8_t *>(ks);
    uint8_t x = s[kX], y = s[kY];
    for (int32_t i = 0; i < count; ++i) rc4_step(s, x, y);
    s[kX] = x;
    s[kY] = y;
}

}  // extern "C"
