// prockeys.h - the layouts of the block ciphers' prockeys, which the caller
// allocates at the size ktbcrypt.h gives and the library fills. Each unit
// reads its own through these structs; the tests and fuzzers find a field
// with offsetof rather than a number of their own. Every field is read and
// written through memcpy (or byte by byte), as a caller's buffer may have
// any alignment. Not installed; nothing here is exported.
#ifndef KTBCRYPT_PROCKEYS_H
#define KTBCRYPT_PROCKEYS_H

#include <cstdint>

#include "ktbcrypt.h"

namespace kt {
namespace prockey {

// The general AES interface (rijndael.cpp): Nk, then the encryption and the
// decryption schedule as host-order words. Decryption words 4r..4r+3 are
// InvMixColumns of encryption round key r (FIPS 197 §5.3.5), words 0-3 a
// copy of key 0.
struct RijndaelKey {
    uint32_t nk;
    uint32_t enc[64];
    uint32_t dec[64];
};
static_assert(sizeof(RijndaelKey) == KT_RIJNDAEL_KEY_SIZE, "Rijndael prockey layout");

// The AES-128 interface (rijndael128.cpp), host-order words. The decryption
// schedule is stored in the order decryption uses it: round key 10 - r at
// words 4r..4r+3.
struct Rijndael128Key {
    uint32_t nk;       // 4
    uint32_t nr;       // 10
    uint32_t enc[64];  // w[0..43]; words 44-63 are never written
    uint32_t dec[64];  // words 0-43; 44-63 are never written
    uint8_t flags;     // bit 0: encryption schedule, bit 1: decryption schedule
};
static_assert(sizeof(Rijndael128Key) == KT_RIJNDAEL128_KEY_SIZE, "AES-128 prockey layout");

// Twofish (twofish.cpp), host-order words.
struct TwofishKey {
    uint32_t k;          // key words / 2: 2, 3 or 4 (0 marks a refused key)
    uint32_t K[40];      // K0-K3 input, K4-K7 output whitening, K8-K39 round keys
    uint32_t S[4];       // S(k-1), ..., S0 in slots 0..k-1; slots from k on unwritten
    uint8_t SB[4][256];  // h's bytes under S, before the last q of each byte
};
static_assert(sizeof(TwofishKey) == KT_TWOFISH_PROCKEY_SIZE, "Twofish prockey layout");

// CAST-128 (cast.cpp), host-order words.
struct CastKey {
    uint32_t km[16];  // masking subkeys Km1..Km16
    uint32_t kr[16];  // rotation subkeys Kr1..Kr16, each 0..31
    int32_t rounds;   // 12 or 16
};
static_assert(sizeof(CastKey) == KT_CAST_PROCKEY_SIZE, "CAST prockey layout");

// RC2 (rc2.cpp): the expanded key L[0..127]; read as little-endian 16-bit
// words it is K[0..63]. Bytes only, so it is the same on every host.
struct Rc2Key {
    uint8_t L[128];
};
static_assert(sizeof(Rc2Key) == KT_RC2_PROCKEY_SIZE, "RC2 prockey layout");

}  // namespace prockey
}  // namespace kt

#endif  // KTBCRYPT_PROCKEYS_H
