// DES and triple DES against OpenSSL's single-block calls, with the ECB walk
// and the CBC chaining of DES_ncbc_encrypt (a partial final block zero-filled
// on encryption; read whole and written short on decryption) written here;
// lengths of 0 or less change nothing. The weak-key tests against the keys
// whose PC-1 halves (FIPS 46-3) repeat every 4 bits in one of the eight
// groups a two-bit rotation maps to themselves or their complement.
#define OPENSSL_SUPPRESS_DEPRECATED  // DES_ecb_encrypt, DES_ecb3_encrypt
#include <openssl/des.h>

#include "fuzz_util.h"

namespace {

using fuzz::Buf;
using fuzz::Bytes;
using fuzz::Recipe;

constexpr size_t kMaxMessage = 9000;

// --- weak keys -------------------------------------------------------------

// PC-1: the key bits (1 = most significant bit of byte 0) forming C0, then D0.
constexpr int kPC1[56] = {
    57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43,
    35, 27, 19, 11, 3,  60, 52, 44, 36, 63, 55, 47, 39, 31, 23, 15, 7,  62, 54,
    46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4,
};

bool key_bit(const uint8_t *key, int pos) { return (key[pos / 8] >> (7 - pos % 8)) & 1; }

// Whether the 28 bits of one half are a 4-bit group repeated, in the set.
bool weak_half(const uint8_t *key, int first) {
    uint32_t half = 0;
    for (int i = 0; i < 28; ++i) half = half << 1 | key_bit(key, kPC1[first + i] - 1);
    const uint32_t g = half & 15;
    for (int i = 1; i < 7; ++i)
        if (((half >> (4 * i)) & 15) != g) return false;
    return g == 0x0 || g == 0xf || g == 0x5 || g == 0xa || g == 0x3 || g == 0x6 || g == 0xc || g == 0x9;
}
bool model_weak(const uint8_t *key) { return weak_half(key, 0) && weak_half(key, 28); }

// A key from the recipe: random, or built from two repeated groups (weak or
// not) with random parity bits and now and then one key bit flipped.
Bytes recipe_key(Recipe &r) {
    const uint8_t how = r.u8();
    Bytes key = r.bytes(8);
    if (how & 1) return key;
    const unsigned gc = r.u8() & 15, gd = r.u8() & 15;
    Bytes built(8, 0);
    for (int i = 0; i < 56; ++i) {
        const unsigned g = i < 28 ? gc : gd;
        const int pos = kPC1[i] - 1;
        if ((g >> (3 - i % 4)) & 1) built[pos / 8] |= uint8_t(0x80 >> (pos % 8));
    }
    for (int b = 0; b < 8; ++b) built[b] |= key[b] & 1;  // parity bits play no part
    if (how & 2) built[key[1] % 8] ^= uint8_t(0x80 >> (key[2] % 7));
    return built;
}

void check_weak_keys(Recipe &r) {
    Bytes k3;
    for (int i = 0; i < 3; ++i) {
        const Bytes k = recipe_key(r);
        Buf key(k);
        FUZZ_CHECK(ktdes_keyweak(key.data()) == int(model_weak(k.data())));
        k3.insert(k3.end(), k.begin(), k.end());
    }
    Buf key(k3);
    const bool weak = model_weak(&k3[0]) || model_weak(&k3[8]) || model_weak(&k3[16]);
    FUZZ_CHECK(kt3des_keyweak(key.data()) == int(weak));
}

// --- the ciphers -------------------------------------------------------------

struct Family {
    size_t key_len, ks_size;
    uint32_t (*prockey)(const void *, void *);
    void (*ecb[2])(void *, int32_t, const void *);  // encrypt, decrypt
    void (*cbc[2])(void *, int32_t, const void *, void *);
};
const Family kDes = {
    8, 128, ktdes_prockey, {ktdes_ecb_encrypt, ktdes_ecb_decrypt}, {ktdes_cbc_encrypt, ktdes_cbc_decrypt}};
const Family k3Des = {24,
                      384,
                      kt3des_prockey,
                      {kt3des_ecb_encrypt, kt3des_ecb_decrypt},
                      {kt3des_cbc_encrypt, kt3des_cbc_decrypt}};

struct Peer {
    DES_key_schedule ks[3];
    bool triple;
    void block(uint8_t *b, bool enc) {
        DES_cblock in, out;
        std::memcpy(in, b, 8);
        if (triple) DES_ecb3_encrypt(&in, &out, &ks[0], &ks[1], &ks[2], enc ? DES_ENCRYPT : DES_DECRYPT);
        else DES_ecb_encrypt(&in, &out, &ks[0], enc ? DES_ENCRYPT : DES_DECRYPT);
        std::memcpy(b, out, 8);
    }
    // DES_ncbc_encrypt's chaining over |len| bytes, the buffer holding |len|
    // rounded up to 8.
    void cbc(uint8_t *data, size_t len, uint8_t *iv, bool enc) {
        for (size_t at = 0; at < len; at += 8) {
            const size_t n = std::min<size_t>(8, len - at);
            uint8_t b[8] = {0};
            if (enc) {
                std::memcpy(b, data + at, n);  // zero-filled
                for (int i = 0; i < 8; ++i) b[i] ^= iv[i];
                block(b, true);
                std::memcpy(data + at, b, 8);
                std::memcpy(iv, b, 8);
            } else {
                uint8_t c[8];
                std::memcpy(c, data + at, 8);  // read whole
                std::memcpy(b, c, 8);
                block(b, false);
                for (int i = 0; i < 8; ++i) b[i] ^= iv[i];
                std::memcpy(data + at, b, n);  // written short
                std::memcpy(iv, c, 8);
            }
        }
    }
};

void run_cipher(Recipe &r, bool triple) {
    const Family &f = triple ? k3Des : kDes;
    const uint8_t mode = r.u8();
    const bool cbc = mode & 1, enc = mode & 2;
    const Bytes key_bytes = triple ? r.bytes(24) : recipe_key(r);
    Buf key(key_bytes), ks(f.ks_size);
    FUZZ_CHECK(f.prockey(key.data(), ks.data()) == f.ks_size);

    Peer peer;
    peer.triple = triple;
    for (size_t i = 0; i * 8 < f.key_len; ++i) {
        DES_cblock k;
        std::memcpy(k, &key_bytes[8 * i], 8);
        DES_set_key_unchecked(&k, &peer.ks[i]);
        FUZZ_SAME(ks.data() + 128 * i, reinterpret_cast<const uint8_t *>(&peer.ks[i]), 128, "DES prockey");
    }

    const int32_t len = r.signed_length(kMaxMessage);
    const size_t covered = len > 0 ? (size_t(len) + 7) / 8 * 8 : r.u8();  // what the caller must supply
    const Bytes msg = r.bytes(covered), iv0 = r.bytes(8);
    Buf data(msg, r.offset()), iv(iv0);
    // Pieces of whole blocks, the last one possibly partial; a non-positive
    // length is one call.
    const std::vector<size_t> parts = len > 0 ? fuzz::pieces(r, size_t(len), 8) : std::vector<size_t>{0};
    size_t at = 0;
    for (size_t n : parts) {
        const int32_t call_len = len > 0 ? int32_t(n) : len;
        if (cbc) f.cbc[enc ? 0 : 1](data.data() + at, call_len, ks.data(), iv.data());
        else f.ecb[enc ? 0 : 1](data.data() + at, call_len, ks.data());
        at += n;
    }

    Bytes want = msg, want_iv = iv0;
    if (len > 0) {
        if (cbc) peer.cbc(want.data(), size_t(len), want_iv.data(), enc);
        else
            for (size_t b = 0; b < covered; b += 8) peer.block(&want[b], enc);
    }
    FUZZ_SAME(data.data(), want.data(), covered, cbc ? "DES CBC data" : "DES ECB data");
    FUZZ_SAME(iv.data(), want_iv.data(), 8, "DES IV");
    FUZZ_CHECK(data.intact());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Recipe r(data, size);
    switch (r.u8() % 3) {
        case 0: run_cipher(r, false); break;
        case 1: run_cipher(r, true); break;
        default: check_weak_keys(r); break;
    }
    return 0;
}
