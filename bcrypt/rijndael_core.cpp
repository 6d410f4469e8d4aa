// rijndael_core.cpp - the AES core shared by both interfaces: FIPS 197
// KeyExpansion, the table-driven block transforms (the equivalent inverse
// cipher of §5.3.5 for decryption) and the portable CBC path over them.
#include "rijndael_core.h"

#include "cbc.h"
#include "rijndael_rounds.h"

namespace kt {
namespace aes {
namespace {

// The two directions of the table rounds: the equivalent inverse cipher
// has the same structure as the cipher, with its own tables and rows.
struct Forward {
    static constexpr const uint32_t (&T)[4][256] = Te;
    static constexpr const uint32_t (&T_last)[4][256] = Te_last;
    KT_AES_INLINE static State round(const uint32_t (&t)[4][256], const State &s, const uint8_t *rk) {
        return encrypt_round(t, s, rk);
    }
};
struct Inverse {
    static constexpr const uint32_t (&T)[4][256] = Td;
    static constexpr const uint32_t (&T_last)[4][256] = Td_last;
    KT_AES_INLINE static State round(const uint32_t (&t)[4][256], const State &s, const uint8_t *rk) {
        return decrypt_round(t, s, rk);
    }
};

// One block in place. The rounds that only the longer keys have come first
// (X = Nr - 10 of them), then the nine full rounds and the last round that
// every key length has. The rounds are inlined, the block function not:
// inlined into the CBC loop, it leaves 32-bit x86 short of registers.
template <int Nr, typename D>
KT_AES_NOINLINE void transform_block(const AesRoundKeys &k, uint8_t *b) {
    constexpr int X = Nr - 10;
    State s = load_state(b) ^ round_key(k.first), t;
    if constexpr (X >= 4) {
        t = D::round(D::T, s, k.key<Nr>(X - 3));
        s = D::round(D::T, t, k.key<Nr>(X - 2));
    }
    if constexpr (X >= 2) {
        t = D::round(D::T, s, k.key<Nr>(X - 1));
        s = D::round(D::T, t, k.key<Nr>(X));
    }
    t = D::round(D::T, s, k.key<Nr>(X + 1));
    s = D::round(D::T, t, k.key<Nr>(X + 2));
    t = D::round(D::T, s, k.key<Nr>(X + 3));
    s = D::round(D::T, t, k.key<Nr>(X + 4));
    t = D::round(D::T, s, k.key<Nr>(X + 5));
    s = D::round(D::T, t, k.key<Nr>(X + 6));
    t = D::round(D::T, s, k.key<Nr>(X + 7));
    s = D::round(D::T, t, k.key<Nr>(X + 8));
    t = D::round(D::T, s, k.key<Nr>(X + 9));
    s = D::round(D::T_last, t, k.last);
    store_state(b, s);
}

template <int Nr>
struct PortableEncrypt {
    static void run(uint8_t *data, int32_t len, uint8_t *iv, const AesRoundKeys &k) {
        kt::cbc_encrypt<16>(data, len, iv, [&k](uint8_t *b) { transform_block<Nr, Forward>(k, b); });
    }
};
template <int Nr>
struct PortableDecrypt {
    static void run(uint8_t *data, int32_t len, uint8_t *iv, const AesRoundKeys &k) {
        kt::cbc_decrypt<16>(data, len, iv, [&k](uint8_t *b) { transform_block<Nr, Inverse>(k, b); });
    }
};

}  // namespace

// In the word convention RotWord is a rotation right by 8 bits, and Rcon[g]
// goes into the low-order byte. SubWord is arithmetic (rijndaeltabs.h), not
// a lookup that the key would index.
void expand_key(uint32_t (&w)[64], size_t nk) {
    if (nk != 4 && nk != 6 && nk != 8) return;
    const size_t num_groups = nk == 4 ? 10 : nk == 6 ? 8 : 7;  // up to w[43], w[53], w[63]
    for (size_t g = 0; g < num_groups; ++g) {
        const size_t i = nk * (g + 1);
        w[i] = w[i - nk] ^ sub_bytes4(rotr32(w[i - 1], 8)) ^ Rcon[g];
        for (size_t j = i + 1; j < i + nk; ++j)
            w[j] = w[j - nk] ^ (nk == 8 && j == i + 4 ? sub_bytes4(w[j - 1]) : w[j - 1]);
    }
}

// On all four bytes at once: f2, f4, f8 are the bytes times 2, 4 and 8 in
// GF(2^8), f9 = 9 times; byte 0 of the result is 14*a0 ^ 11*a1 ^ 13*a2 ^ 9*a3
// and the other rows are its rotations.
uint32_t inv_mix_columns(uint32_t w) {
    const uint32_t f2 = xtime4(w), f4 = xtime4(f2), f8 = xtime4(f4), f9 = f8 ^ w;
    return f2 ^ f4 ^ f8 ^ rotr32(f2 ^ f9, 8) ^ rotr32(f4 ^ f9, 16) ^ rotr32(f9, 24);
}

void portable_cbc_encrypt(uint8_t *data, int32_t len, uint8_t *iv, const AesRoundKeys &keys) {
    with_rounds<PortableEncrypt>(keys.num_rounds, data, len, iv, keys);
}

void portable_cbc_decrypt(uint8_t *data, int32_t len, uint8_t *iv, const AesRoundKeys &keys) {
    with_rounds<PortableDecrypt>(keys.num_rounds, data, len, iv, keys);
}

}  // namespace aes
}  // namespace kt
