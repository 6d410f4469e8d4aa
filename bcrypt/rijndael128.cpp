// rijndael128.cpp - the AES-128 engine (FIPS 197, Nk = 4, Nr = 10) with its
// own prockey layout, and its CBC loops (NIST SP 800-38A), which carry the ten
// rounds inline and keep the chaining value in locals from block to block.
// The table lookups depend on key and data: this code is not constant-time.
#include <cstddef>

#include "cpu.h"
#include "platform.h"
#include "rijndael_rounds.h"

namespace {

using namespace kt::aes;

// The prockey, host-order words. The decryption schedule is stored in the
// order decryption uses it: round key 10 - r at words 4r..4r+3.
struct Rijndael128Key {
    uint32_t nk;        // 4
    uint32_t nr;        // 10
    uint32_t enc[64];   // w[0..43]; words 44-63 are never written
    uint32_t dec[64];   // words 0-43; 44-63 are never written
    uint8_t flags;      // bit 0: encryption schedule, bit 1: decryption schedule
};
static_assert(sizeof(Rijndael128Key) == KT_RIJNDAEL128_KEY_SIZE, "AES-128 prockey layout");
constexpr size_t kNk = offsetof(Rijndael128Key, nk), kNr = offsetof(Rijndael128Key, nr);
constexpr size_t kEnc = offsetof(Rijndael128Key, enc), kDec = offsetof(Rijndael128Key, dec);
constexpr size_t kFlags = offsetof(Rijndael128Key, flags);
constexpr uint8_t kFlagEncrypt = 1, kFlagDecrypt = 2;

uint32_t inv_mix_columns(uint32_t w) { return column(Tinv_mix, w, w, w, w); }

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
    uint32_t enc[44], dec[44];
    for (int i = 0; i < 4; ++i) enc[i] = kt::load_le32(k + 4 * i);
    for (int i = 4; i < 44; ++i) {
        uint32_t temp = enc[i - 1];
        if (i % 4 == 0) temp = sub_word(kt::rotr32(temp, 8)) ^ Rcon32[i / 4 - 1];
        enc[i] = enc[i - 4] ^ temp;
    }
    for (int c = 0; c < 4; ++c) {
        dec[c] = enc[40 + c];
        dec[40 + c] = enc[c];
    }
    for (int r = 1; r <= 9; ++r)
        for (int c = 0; c < 4; ++c) dec[4 * r + c] = inv_mix_columns(enc[4 * (10 - r) + c]);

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

// The state doubles as the chaining value: the IV is read once, each block is
// read once and written once, and the last ciphertext block goes to the IV.
int rijndael128_cbc_encrypt(void *data, int32_t len, void *iv, const void *ks) {
    if (len < 16) return 1;
    const size_t num_blocks = static_cast<size_t>(len) / 16;
    uint8_t *p = static_cast<uint8_t *>(data);
    const uint8_t *rk = static_cast<const uint8_t *>(ks) + kEnc;
#if KT_X86_FAST_PATHS
    if (kt::cpu_use_aesni()) {
        kt::aesni_cbc_encrypt(p, num_blocks, static_cast<uint8_t *>(iv), {rk, rk + 16, 16, rk + 160, 10});
        return 1;
    }
#endif
    State s = load_state(static_cast<const uint8_t *>(iv)), t;
    for (size_t i = 0; i < num_blocks; ++i, p += 16) {
        s = s ^ load_state(p) ^ round_key(rk);
        t = encrypt_round(Te, s, rk + 16 * 1);
        s = encrypt_round(Te, t, rk + 16 * 2);
        t = encrypt_round(Te, s, rk + 16 * 3);
        s = encrypt_round(Te, t, rk + 16 * 4);
        t = encrypt_round(Te, s, rk + 16 * 5);
        s = encrypt_round(Te, t, rk + 16 * 6);
        t = encrypt_round(Te, s, rk + 16 * 7);
        s = encrypt_round(Te, t, rk + 16 * 8);
        t = encrypt_round(Te, s, rk + 16 * 9);
        s = encrypt_round(Te_last, t, rk + 16 * 10);
        store_state(p, s);
    }
    store_state(static_cast<uint8_t *>(iv), s);
    return 1;
}

// Last block first, so each predecessor is still ciphertext when it is
// needed; it is loaded once, as the chaining value, and then decrypted.
void rijndael128_cbc_decrypt(void *data, int32_t len, void *iv, const void *ks) {
    if (len < 16) return;
    const size_t num_blocks = static_cast<size_t>(len) / 16;
    uint8_t *base = static_cast<uint8_t *>(data);
    const uint8_t *dk = static_cast<const uint8_t *>(ks) + kDec;
#if KT_X86_FAST_PATHS
    if (kt::cpu_use_aesni())
        return kt::aesni_cbc_decrypt(base, num_blocks, static_cast<uint8_t *>(iv), {dk, dk + 16, 16, dk + 160, 10});
#endif
    const State iv_state = load_state(static_cast<const uint8_t *>(iv));
    State c = load_state(base + 16 * (num_blocks - 1)), s, t;
    const State last = c;
    for (size_t i = num_blocks; i-- > 0;) {
        const State prev = i > 0 ? load_state(base + 16 * (i - 1)) : iv_state;
        s = c ^ round_key(dk);
        t = decrypt_round(Td, s, dk + 16 * 1);
        s = decrypt_round(Td, t, dk + 16 * 2);
        t = decrypt_round(Td, s, dk + 16 * 3);
        s = decrypt_round(Td, t, dk + 16 * 4);
        t = decrypt_round(Td, s, dk + 16 * 5);
        s = decrypt_round(Td, t, dk + 16 * 6);
        t = decrypt_round(Td, s, dk + 16 * 7);
        s = decrypt_round(Td, t, dk + 16 * 8);
        t = decrypt_round(Td, s, dk + 16 * 9);
        s = decrypt_round(Td_last, t, dk + 16 * 10);
        store_state(base + 16 * i, s ^ prev);
        c = prev;
    }
    store_state(static_cast<uint8_t *>(iv), last);
}

}  // extern "C"
