// rijndael_rounds.h - the AES round functions in table form (FIPS 197 §5.1
// and the equivalent inverse cipher of §5.3.5), the portable reference. A
// state is four column words, row 0 in the low byte, as a little-endian load
// reads a block; round keys are host-order words in a prockey, read through
// memcpy so any alignment is fine. The lookups are indexed by key- and
// data-dependent bytes, so these rounds are not constant-time: on x86 the core
// takes them only where no constant-time path exists or the test hook forces
// them.
#ifndef KTBCRYPT_RIJNDAEL_ROUNDS_H
#define KTBCRYPT_RIJNDAEL_ROUNDS_H

#include "internal.h"
#include "rijndaeltabs.h"

// Forced: left to itself GCC may call the round function out of line, which
// puts a call, and the state through memory, inside every round.
#if defined(__GNUC__)
#define KT_AES_INLINE   inline __attribute__((always_inline))
#define KT_AES_NOINLINE __attribute__((noinline))
#else
#define KT_AES_INLINE inline
#define KT_AES_NOINLINE
#endif

namespace kt {
namespace aes {

struct State {
    uint32_t c0, c1, c2, c3;
};

KT_AES_INLINE State load_state(const uint8_t *p) {
    return {load_le32(p), load_le32(p + 4), load_le32(p + 8), load_le32(p + 12)};
}
KT_AES_INLINE void store_state(uint8_t *p, const State &s) {
    store_le32(p, s.c0);
    store_le32(p + 4, s.c1);
    store_le32(p + 8, s.c2);
    store_le32(p + 12, s.c3);
}
KT_AES_INLINE State operator^(const State &a, const State &b) {
    return {a.c0 ^ b.c0, a.c1 ^ b.c1, a.c2 ^ b.c2, a.c3 ^ b.c3};
}
// The four round-key words at |rk|.
KT_AES_INLINE State round_key(const uint8_t *rk) {
    return {load_host32(rk), load_host32(rk + 4), load_host32(rk + 8), load_host32(rk + 12)};
}

// One output column: table k looked up at byte k of the k-th input column.
KT_AES_INLINE uint32_t column(const uint32_t (&t)[4][256], uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return t[0][a & 0xff] ^ t[1][(b >> 8) & 0xff] ^ t[2][(c >> 16) & 0xff] ^ t[3][d >> 24];
}

// SubBytes, ShiftRows, MixColumns (left out by the last round's tables) and
// AddRoundKey: row r of column c comes from column c + r.
KT_AES_INLINE State encrypt_round(const uint32_t (&t)[4][256], const State &s, const uint8_t *rk) {
    return State{column(t, s.c0, s.c1, s.c2, s.c3), column(t, s.c1, s.c2, s.c3, s.c0),
                 column(t, s.c2, s.c3, s.c0, s.c1), column(t, s.c3, s.c0, s.c1, s.c2)} ^
           round_key(rk);
}
// The inverse: row r of column c comes from column c - r.
KT_AES_INLINE State decrypt_round(const uint32_t (&t)[4][256], const State &s, const uint8_t *rk) {
    return State{column(t, s.c0, s.c3, s.c2, s.c1), column(t, s.c1, s.c0, s.c3, s.c2),
                 column(t, s.c2, s.c1, s.c0, s.c3), column(t, s.c3, s.c2, s.c1, s.c0)} ^
           round_key(rk);
}

}  // namespace aes
}  // namespace kt

#endif  // KTBCRYPT_RIJNDAEL_ROUNDS_H
