// rijndael.cpp - AES (FIPS 197) for 128-, 192- and 256-bit keys over the
// general prockey layout, CBC (NIST SP 800-38A), and ktAESTest. The work is
// the shared core's (rijndael_core.h); this unit only lays out the prockey.
#include <algorithm>
#include <cstddef>

#include "aes_selftest.h"
#include "internal.h"
#include "platform.h"
#include "prockeys.h"
#include "rijndael_core.h"

namespace {

// The prockey: Nk, then the encryption and the decryption schedule, as
// host-order words (prockeys.h).
using kt::prockey::RijndaelKey;
constexpr size_t kEnc = offsetof(RijndaelKey, enc), kDec = offsetof(RijndaelKey, dec);

// The round count follows from two tests on Nk, so an Nk other than 4, 6
// or 8 still gives 10, 12 or 14 rounds and stays inside the schedules.
int num_rounds(uint32_t nk) { return nk > 6 ? 14 : nk > 4 ? 12 : 10; }

// Decryption starts from the last encryption round key, which the decryption
// schedule does not hold, and uses decryption words 4r..4r+3 for round r.
kt::AesRoundKeys encryption_keys(const uint8_t *ks) {
    const int nr = num_rounds(kt::load_host32(ks));
    return {ks + kEnc, ks + kEnc + 16, 16, ks + kEnc + 16 * nr, nr};
}
kt::AesRoundKeys decryption_keys(const uint8_t *ks) {
    const int nr = num_rounds(kt::load_host32(ks));
    return {ks + kEnc + 16 * nr, ks + kDec + 16 * (nr - 1), -16, ks + kDec, nr};
}

}  // namespace

extern "C" {

uint32_t rijndael_key_size(void) { return KT_RIJNDAEL_KEY_SIZE; }

// A length other than 128, 192 or 256 bits still stores Nk rounded up and
// reads at most 32 key bytes; only Nk = 4, 6 or 8 is expanded.
void rijndael_set_key(const void *key, uint32_t key_bits, void *ks) {
    const uint32_t nk = (key_bits + 31) / 32;
    uint8_t work[32] = {0};
    std::memcpy(work, key, std::min<uint32_t>(key_bits / 8, sizeof work));
    RijndaelKey k = {};  // the words that carry no meaning stay zero
    k.nk = nk;
    for (uint32_t i = 0; i < nk && i < 8; ++i) k.enc[i] = kt::load_le32(work + 4 * i);
    kt::aes::expand_key(k.enc, nk);
    for (int i = 0; i < 4; ++i) k.dec[i] = k.enc[i];
    for (int i = 4; i < 4 * num_rounds(nk); ++i) k.dec[i] = kt::aes::inv_mix_columns(k.enc[i]);
    std::memcpy(ks, &k, sizeof k);
    kt::wipe(work, sizeof work);
    kt::wipe(&k, sizeof k);
}

void rijndael_cbc_encrypt(void *data, int32_t len, void *iv, const void *ks) {
    kt::aes::cbc_encrypt(static_cast<uint8_t *>(data), len, static_cast<uint8_t *>(iv),
                         encryption_keys(static_cast<const uint8_t *>(ks)));
}

void rijndael_cbc_decrypt(void *data, int32_t len, void *iv, const void *ks) {
    kt::aes::cbc_decrypt(static_cast<uint8_t *>(data), len, static_cast<uint8_t *>(iv),
                         decryption_keys(static_cast<const uint8_t *>(ks)));
}

}  // extern "C"

// ---------------------------------------------------------------------------
// Self-test over both AES interfaces. The expected ciphertexts were computed
// once with the openssl command line (aes-256-cbc and aes-128-cbc, -nopad).

namespace kt {

const AesSelfTestVectors aes_selftest_vectors = {
    {0x90, 0x16, 0xbe, 0x39, 0xe2, 0x54, 0x3b, 0xe6, 0xcd, 0xf6, 0xd4, 0x09, 0xdd, 0xbe, 0x3a, 0x3c,
     0x22, 0x61, 0x67, 0x08, 0x07, 0xda, 0x31, 0xa2, 0x94, 0xef, 0xb4, 0x31, 0x0d, 0x92, 0xa9, 0x67},
    {0x3a, 0x56, 0x08, 0xc5, 0x54, 0xb8, 0x1a, 0x1a, 0x22, 0x47, 0xc7, 0x19, 0xed, 0x1c, 0x43, 0x8b},
    {'T', 'e', 's', 't', 'i', 'n', 'g', 'A', 'E', 'S', '.', 'E', 'n', 'c', 'r', 'y',
     'p', 't', 'i', 'o', 'n', '.', 'D', 'e', 'c', 'r', 'y', 'p', 't', 'i', 'o', 'n'},
    {0xd5, 0x6e, 0xbf, 0x00, 0x98, 0xda, 0x90, 0xa9, 0xd1, 0x98, 0x4a, 0x18, 0x06, 0x02, 0xa8, 0x5b,
     0xfc, 0x8d, 0xda, 0x2d, 0x8c, 0x68, 0x6f, 0xbc, 0x33, 0xcb, 0x5c, 0xd6, 0x1e, 0x26, 0xa2, 0x20},
    {0x25, 0x86, 0xfa, 0x3c, 0xc7, 0xd3, 0xdc, 0xaa, 0xd1, 0x5e, 0x9e, 0x84, 0x4c, 0x2a, 0xef, 0x77,
     0xd6, 0xa4, 0xff, 0xbf, 0x20, 0xf0, 0x11, 0x08, 0x55, 0x25, 0x71, 0x72, 0x78, 0x0a, 0xa6, 0xb5},
};

// The buffer carries over from step to step: each decryption works on what
// the encryption before it left, and the AES-128 pass starts from the
// plaintext that the first decryption restored.
int aes_selftest_run(const AesSelfTestVectors &v) {
    uint8_t iv[4][16], buf[32], ks[KT_RIJNDAEL_KEY_SIZE];
    uint8_t ks128[KT_RIJNDAEL128_KEY_SIZE] = {};  // set_key keeps six bits of its flags byte
    for (auto &copy : iv) std::memcpy(copy, v.iv, 16);
    std::memcpy(buf, v.plain, 32);
    rijndael_set_key(v.key, 256, ks);
    rijndael_cbc_encrypt(buf, 32, iv[0], ks);
    if (std::memcmp(buf, v.cipher_256, 32) != 0) return 0;
    rijndael_cbc_decrypt(buf, 32, iv[1], ks);
    if (std::memcmp(buf, v.plain, 32) != 0) return 0;
    rijndael128_set_key(v.key, 128, ks128);
    rijndael128_cbc_encrypt(buf, 32, iv[2], ks128);
    if (std::memcmp(buf, v.cipher_128, 32) != 0) return 0;
    rijndael128_cbc_decrypt(buf, 32, iv[3], ks128);
    return std::memcmp(buf, v.plain, 32) == 0 ? 1 : 0;
}

}  // namespace kt

extern "C" int ktAESTest(void) { return kt::aes_selftest_run(kt::aes_selftest_vectors); }
