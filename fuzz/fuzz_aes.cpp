// AES CBC through the general interface and the AES-128 engine against
// OpenSSL's EVP CBC, in the library's scheme (each call covers its whole
// blocks, the tail and a call below one block untouched, the IV carried on).
// The recipe picks one CPU path for the comparison with the peer; then every
// path the CPU has runs the same calls, also on prockeys of arbitrary bytes
// and out-of-contract key lengths, and all must agree byte for byte.
#include <openssl/evp.h>

#include "fuzz_util.h"

namespace {

using fuzz::Buf;
using fuzz::Bytes;
using fuzz::Recipe;

constexpr size_t kMaxMessage = 9000;

// One mask for each path in rijndael_paths.h, each adding that path's
// features to the mask before, so that in turn each path heads the
// chooser's order of preference; 0 is the portable code.
const std::vector<uint32_t> kAesMasks = {
    0,
    kt::kCpuSsse3,
    kt::kCpuSsse3 | kt::kCpuAesni,
    kt::kCpuSsse3 | kt::kCpuAesni | kt::kCpuAvx2 | kt::kCpuVaes256,
    kt::kCpuSsse3 | kt::kCpuAesni | kt::kCpuAvx2 | kt::kCpuVaes256 | kt::kCpuVaes512,
};

struct Case {
    bool general, enc;
    Bytes ks, iv, msg;
    int32_t len;  // of the whole message; <= 0: one call
    std::vector<size_t> parts;
    size_t offset;
};

struct Result {
    Bytes data, iv;
};

Result run_library(const Case &c, uint32_t mask) {
    fuzz::ScopedMask scoped(mask);
    Buf ks(c.ks), data(c.msg, c.offset), iv(c.iv);
    size_t at = 0;
    for (size_t n : c.parts) {
        const int32_t len = c.len > 0 ? int32_t(n) : c.len;
        uint8_t *p = data.data() + at;
        if (c.general) (c.enc ? rijndael_cbc_encrypt : rijndael_cbc_decrypt)(p, len, iv.data(), ks.data());
        else if (c.enc) FUZZ_CHECK(rijndael128_cbc_encrypt(p, len, iv.data(), ks.data()) == 1);
        else rijndael128_cbc_decrypt(p, len, iv.data(), ks.data());
        at += n;
    }
    FUZZ_CHECK(data.intact());
    FUZZ_SAME(ks.data(), c.ks.data(), c.ks.size(), "AES prockey changed by CBC");
    return {data.bytes(), iv.bytes()};
}

Result run_peer(const Case &c, const Bytes &key) {
    Result out{c.msg, c.iv};
    if (c.len <= 0) return out;
    const EVP_CIPHER *cipher = key.size() == 16   ? EVP_aes_128_cbc()
                               : key.size() == 24 ? EVP_aes_192_cbc()
                                                  : EVP_aes_256_cbc();
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    size_t at = 0;
    for (size_t n : c.parts) {
        const size_t whole = n / 16 * 16;
        if (whole > 0) {
            uint8_t *p = out.data.data() + at;
            const Bytes last_in(p + whole - 16, p + whole);
            int out_len = 0;
            FUZZ_CHECK(EVP_CipherInit_ex(ctx, cipher, nullptr, key.data(), out.iv.data(), c.enc) == 1);
            EVP_CIPHER_CTX_set_padding(ctx, 0);
            FUZZ_CHECK(EVP_CipherUpdate(ctx, p, &out_len, p, int(whole)) == 1 && size_t(out_len) == whole);
            out.iv = c.enc ? Bytes(p + whole - 16, p + whole) : last_in;
        }
        at += n;
    }
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

// The AES-128 engine's key set-up writes Nk, Nr, words 0-43 of both
// schedules and the two direction bits, and nothing else of the 524 bytes.
void check_set_key_128(const Bytes &before, const uint8_t *after) {
    constexpr size_t kEnc = 8, kDec = 8 + 256, kFlags = 8 + 512;
    uint32_t nr;
    std::memcpy(&nr, after + 4, 4);
    FUZZ_CHECK(nr == 10);
    FUZZ_SAME(after + kEnc + 176, before.data() + kEnc + 176, 80, "AES-128 prockey encryption words 44-63");
    FUZZ_SAME(after + kDec + 176, before.data() + kDec + 176, 80, "AES-128 prockey decryption words 44-63");
    FUZZ_CHECK((after[kFlags] & ~3) == (before[kFlags] & ~3) && (after[kFlags] & 3) == 3);
    FUZZ_SAME(after + kFlags + 1, before.data() + kFlags + 1, 3, "AES-128 prockey bytes after the flags");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Recipe r(data, size);
    Case c;
    const uint8_t sel = r.u8();
    c.general = (sel & 1) == 0;
    c.enc = (sel & 2) != 0;
    const uint32_t peer_mask = fuzz::pick_mask(r, kAesMasks);
    const uint8_t key_kind = r.u8();
    const size_t ks_size = c.general ? rijndael_key_size() : rijndael128_key_size();
    Bytes key;              // for the peer; empty when no peer applies
    if (key_kind >= 240) {  // a prockey of arbitrary bytes: the paths only
        c.ks = r.bytes(ks_size);
    } else {
        uint32_t key_bits = 128 + 64 * (key_kind % 3);
        if (key_kind >= 200) key_bits = r.u32() % (key_kind & 1 ? 600 : 0xffffffffu);
        const size_t key_read = c.general ? std::min<size_t>(key_bits / 8, 32) : 16;
        const Bytes key_bytes = r.bytes(key_read);
        Buf key_buf(key_bytes), ks(ks_size);
        const Bytes prior = r.bytes(ks_size);  // what the caller's buffer held
        std::memcpy(ks.data(), prior.data(), ks_size);
        {
            fuzz::ScopedMask scoped(peer_mask);
            if (c.general) rijndael_set_key(key_buf.data(), key_bits, ks.data());
            else FUZZ_CHECK(rijndael128_set_key(key_buf.data(), key_bits, ks.data()) == 1);
        }
        uint32_t nk;  // the general prockey's Nk is computed in 32-bit arithmetic for any length
        std::memcpy(&nk, ks.data(), 4);
        FUZZ_CHECK(nk == (c.general ? (key_bits + 31) / 32 : 4u));
        if (!c.general) check_set_key_128(prior, ks.data());
        for (uint32_t mask : fuzz::available_masks(kAesMasks)) {  // every path schedules alike
            fuzz::ScopedMask scoped(mask);
            Buf again(prior);
            c.general ? rijndael_set_key(key_buf.data(), key_bits, again.data())
                      : void(rijndael128_set_key(key_buf.data(), key_bits, again.data()));
            FUZZ_SAME(again.data(), ks.data(), ks_size, "AES key set-up: CPU paths differ");
        }
        c.ks = ks.bytes();
        if (!c.general || key_bits == 128 || key_bits == 192 || key_bits == 256) key = key_bytes;
    }
    c.iv = r.bytes(16);
    c.len = r.signed_length(kMaxMessage);
    c.msg = r.bytes(c.len > 0 ? size_t(c.len) : r.u8());
    c.parts = c.len > 0 ? fuzz::pieces(r, size_t(c.len), 1) : std::vector<size_t>{0};
    c.offset = r.offset();

    const Result first = run_library(c, peer_mask);
    if (!key.empty()) {
        const Result want = run_peer(c, key);
        FUZZ_SAME(first.data.data(), want.data.data(), want.data.size(), "AES CBC data against OpenSSL");
        FUZZ_SAME(first.iv.data(), want.iv.data(), 16, "AES CBC IV against OpenSSL");
    }
    for (uint32_t mask : fuzz::available_masks(kAesMasks)) {
        if (mask == peer_mask) continue;
        const Result other = run_library(c, mask);
        FUZZ_SAME(other.data.data(), first.data.data(), first.data.size(), "AES CBC data: CPU paths differ");
        FUZZ_SAME(other.iv.data(), first.iv.data(), 16, "AES CBC IV: CPU paths differ");
    }
    return 0;
}
