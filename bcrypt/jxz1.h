// jxz1.h - the jxz1 generator's constants and its feedback table, for the
// library's own unit and its tests. Not installed; nothing here is exported.
#ifndef KTBCRYPT_JXZ1_H
#define KTBCRYPT_JXZ1_H

#include <cstdint>

namespace kt {

// The feedback constant q (bits 0-31, 32-63, 64-95) and the key fallback word
// F. Fixed for good: the feedback table and so every keystream, and with it
// every stored ciphertext, depends on them. Never change them.
//
// P(x) = x^96 + q(x) is primitive over GF(2), so the register runs through
// all 2^96 - 1 non-zero values. q has no hand-picked bits: it is the first
// candidate n for which the first 12 bytes of SHA-256("jxz1 feedback
// polynomial <n>"), read little-endian with bit 0 set, give a primitive P
// (n = 48; P has 47 terms). F is the first four bytes of SHA-256("jxz1 key
// fallback word"), most significant first. tools/jxz1_poly.py repeats the
// derivation (Rabin's irreducibility test, then x^((2^96 - 1)/p) != 1 for
// every prime p dividing 2^96 - 1) and checks this file against it; the test
// suite checks primitivity again.
constexpr uint32_t kQ0 = 0xad304b89;
constexpr uint32_t kQ1 = 0x6f9816ee;
constexpr uint32_t kQ2 = 0x94486769;
constexpr uint32_t kF = 0x4ad614d5;

// A 96-bit value in register form: the words A, B, C of the register.
struct Jxz1Words {
    uint32_t a, b, c;
};

// The process-wide feedback table as it stands: all zero until jxz1_init or
// the first jxz1_load_keys has built it. Reading it does not build it.
const Jxz1Words *jxz1_table();

// How many times the table has been built in this process (0 or 1).
uint32_t jxz1_table_builds();

}  // namespace kt

#endif  // KTBCRYPT_JXZ1_H
