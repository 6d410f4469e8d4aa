// rijndael128.cpp - the AES-128 interface (FIPS 197, Nk = 4, Nr = 10) over its
// own prockey layout, CBC (NIST SP 800-38A). The work is the shared core's
// (rijndael_core.h); this unit only lays out the prockey.
#include <cstddef>

#include "internal.h"
#include "platform.h"
#include "prockeys.h"
#include "rijndael_core.h"

namespace {

// The prockey, host-order words (prockeys.h). The decryption schedule is
// stored in the order decryption uses it: round key 10 - r at words 4r..4r+3.
using kt::prockey::Rijndael128Key;
constexpr size_t kNk = offsetof(Rijndael128Key, nk), kNr = offsetof(Rijndael128Key, nr);
constexpr size_t kEnc = offsetof(Rijndael128Key, enc), kDec = offsetof(Rijndael128Key, dec);
constexpr size_t kFlags = offsetof(Rijndael128Key, flags);
constexpr uint8_t kFlagEncrypt = 1, kFlagDecrypt = 2;

// Both schedules run forward through the prockey, 11 round keys of 16 bytes.
kt::AesRoundKeys schedule_keys(const void *ks, size_t offset) {
    const uint8_t *k = static_cast<const uint8_t *>(ks) + offset;
    return {k, k + 16, 16, k + 160, 10};
}

void store_words(uint8_t *out, const uint32_t *w, size_t num) {
    for (size_t i = 0; i < num; ++i) kt::store_host32(out + 4 * i, w[i]);
}

}  // namespace

extern "C" {

uint32_t rijndael128_key_size(void) { return KT_RIJNDAEL128_KEY_SIZE; }

// Writes the counts, words 0-43 of both schedules and the two direction bits
// of the flags byte, and nothing else of the prockey.
int rijndael128_set_key(const void *key, uint32_t /*key_bits: always 128*/, void *ks) {
    const uint8_t *k = static_cast<const uint8_t *>(key);
    uint32_t enc[64] = {}, dec[44];
    for (int i = 0; i < 4; ++i) enc[i] = kt::load_le32(k + 4 * i);
    kt::aes::expand_key(enc, 4);
    for (int c = 0; c < 4; ++c) {
        dec[c] = enc[40 + c];
        dec[40 + c] = enc[c];
    }
    for (int r = 1; r <= 9; ++r)
        for (int c = 0; c < 4; ++c) dec[4 * r + c] = kt::aes::inv_mix_columns(enc[4 * (10 - r) + c]);

    uint8_t *out = static_cast<uint8_t *>(ks);
    kt::store_host32(out + kNk, 4);
    kt::store_host32(out + kNr, 10);
    store_words(out + kEnc, enc, 44);
    store_words(out + kDec, dec, 44);
    out[kFlags] |= kFlagEncrypt | kFlagDecrypt;
    kt::wipe(enc, sizeof enc);
    kt::wipe(dec, sizeof dec);
    return 1;
}

int rijndael128_cbc_encrypt(void *data, int32_t len, void *iv, const void *ks) {
    kt::aes::cbc_encrypt(static_cast<uint8_t *>(data), len, static_cast<uint8_t *>(iv),
                         schedule_keys(ks, kEnc));
    return 1;
}

void rijndael128_cbc_decrypt(void *data, int32_t len, void *iv, const void *ks) {
    kt::aes::cbc_decrypt(static_cast<uint8_t *>(data), len, static_cast<uint8_t *>(iv),
                         schedule_keys(ks, kDec));
}

}  // extern "C"
