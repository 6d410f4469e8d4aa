// rc4.cpp - the RC4 stream cipher over a caller-owned 258-byte state: the
// permutation S[256], then the indices x and y. The key schedule and the
// keystream are the ones whose outputs RFC 6229 lists.
#include "cpu.h"
#include "internal.h"

namespace {

// Prockey layout: plain bytes, so any alignment serves.
constexpr size_t kX = 256, kY = 257;
static_assert(kY + 1 == KT_RC4_PROCKEY_SIZE, "RC4 prockey layout");

// One keystream step; returns the keystream byte. The indices and values
// are held in full-width integers (x and y reduced modulo 256), which 32-bit
// x86 keeps in any register, not only the four with byte halves.
inline uint32_t rc4_step(uint8_t *s, unsigned &x, unsigned &y) {
    x = (x + 1) & 0xff;
    const unsigned sx = s[x];
    y = (y + sx) & 0xff;
    const unsigned sy = s[y];
    s[x] = uint8_t(sy);
    s[y] = uint8_t(sx);
    return s[(sx + sy) & 0xff];
}

// XORs the keystream into |len| bytes at p. Four keystream bytes go into one
// word XOR, which halves the memory operations of the byte-by-byte loop.
void rc4_xor(uint8_t *s, unsigned &x, unsigned &y, uint8_t *p, size_t len) {
    size_t i = 0;
    for (; i + 4 <= len; i += 4) {
        uint32_t k = rc4_step(s, x, y);
        k |= uint32_t(rc4_step(s, x, y)) << 8;
        k |= uint32_t(rc4_step(s, x, y)) << 16;
        k |= uint32_t(rc4_step(s, x, y)) << 24;
        kt::store_le32(p + i, kt::load_le32(p + i) ^ k);
    }
    for (; i < len; ++i) p[i] ^= uint8_t(rc4_step(s, x, y));
}

// The byte-by-byte loop: the portable code, taken under the test hook's
// mask 0; both loops give the same bytes and leave the same state.
void rc4_xor_bytes(uint8_t *s, unsigned &x, unsigned &y, uint8_t *p, size_t len) {
    for (size_t i = 0; i < len; ++i) p[i] ^= uint8_t(rc4_step(s, x, y));
}

// Runs |len| keystream steps, XORing them into p unless p is null (a fast
// forward).
void rc4_crypt(uint8_t *s, uint8_t *p, size_t len) {
    unsigned x = s[kX], y = s[kY];
    if (p == nullptr) {
        for (size_t i = 0; i < len; ++i) rc4_step(s, x, y);
    } else if (kt::cpu_portable_only()) {
        rc4_xor_bytes(s, x, y, p, len);
    } else {
        rc4_xor(s, x, y, p, len);
    }
    s[kX] = uint8_t(x);
    s[kY] = uint8_t(y);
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
    rc4_crypt(static_cast<uint8_t *>(ks), static_cast<uint8_t *>(data), static_cast<size_t>(len));
}

void ktrc4_fast_forward(int32_t count, void *ks) {
    if (count <= 0) return;
    rc4_crypt(static_cast<uint8_t *>(ks), nullptr, static_cast<size_t>(count));
}

}  // extern "C"
