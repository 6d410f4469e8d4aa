// RC4 against OpenSSL: the key schedule over 1 to 255 key bytes (0 is
// refused and leaves the state alone), then keystream and fast-forward calls
// of any signed length (0 or less does nothing), comparing the data and the
// whole state S, x, y after every call, on a CPU path and a working form
// (bytes, or words from a threshold) that the recipe picks.
#define OPENSSL_SUPPRESS_DEPRECATED  // the low-level RC4 calls
#include <openssl/opensslconf.h>
#ifndef OPENSSL_NO_RC4
#include <openssl/rc4.h>
#endif

#include <climits>

#include "fuzz_util.h"
#include "rc4.h"

namespace {

using fuzz::Buf;
using fuzz::Bytes;
using fuzz::Recipe;

#ifndef OPENSSL_NO_RC4
void expect_state(const uint8_t *ks, const RC4_KEY &peer) {
    uint8_t want[258];
    for (int i = 0; i < 256; ++i) want[i] = uint8_t(peer.data[i]);
    want[256] = uint8_t(peer.x);
    want[257] = uint8_t(peer.y);
    FUZZ_SAME(ks, want, 258, "RC4 state");
}
#endif

// The working form of the calls: the CPU's own choice, the byte form only,
// or the word form from a threshold of 0 to 255 bytes (pieces then fall on
// both sides of it), with its AVX2 copies of S, its SSE2 ones under a mask
// without AVX2 or its scalar ones under a mask without SSSE3; back to the CPU's choice at the end (the harness's
// ScopedMask restores the features).
class ScopedForm {
  public:
    explicit ScopedForm(Recipe &r) {
        const uint8_t kind = r.u8() % 5;
        if (kind == 1) {
            kt::rc4_set_word_form(kt::kRc4NoWords);
        } else if (kind >= 2) {
            kt::rc4_set_word_form(r.u8());
            if (kind == 3 && !kt::cpu_portable_only()) kt::cpu_set_allowed(kt::kCpuAesni);
            if (kind == 4 && !kt::cpu_portable_only()) kt::cpu_set_allowed(kt::kCpuSsse3 | kt::kCpuAesni);
        } else {
            kt::rc4_reset_word_form();
        }
    }
    ~ScopedForm() { kt::rc4_reset_word_form(); }
    ScopedForm(const ScopedForm &) = delete;
    ScopedForm &operator=(const ScopedForm &) = delete;
};

int32_t count_of(Recipe &r) {
    const uint8_t kind = r.u8();
    if (kind >= 240) return kind & 1 ? INT32_MIN : -int32_t(r.u16());
    return int32_t(r.length(70000));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Recipe r(data, size);
    fuzz::ScopedMask mask(fuzz::pick_any_mask(r));  // the peer is the reference on every path
    ScopedForm form(r);
    const uint8_t key_len = r.u8();
    const Bytes key_bytes = r.bytes(key_len);
    Buf key(key_bytes), ks(ktrc4_prockey_size());
    std::memset(ks.data(), 0xee, ks.size());
    ktrc4_prepare_key(key.data(), key_len, ks.data());
    if (key_len == 0) {
        const Bytes untouched(ks.size(), 0xee);
        FUZZ_SAME(ks.data(), untouched.data(), ks.size(), "RC4 key of length 0: state written");
        return 0;
    }
#ifndef OPENSSL_NO_RC4
    RC4_KEY peer;
    RC4_set_key(&peer, key_len, key_bytes.data());
    expect_state(ks.data(), peer);
#endif
    for (unsigned op = 0, num_ops = r.u8() % 12; op < num_ops; ++op) {
        const bool skip = r.u8() % 4 == 0;
        const int32_t len = count_of(r);
        const Bytes msg = r.bytes(len > 0 ? size_t(len) : r.u8());
        Buf buf(msg, r.offset());
        Bytes want = msg, zeros(len > 0 ? size_t(len) : 0);
        if (skip) {
            ktrc4_fast_forward(len, ks.data());
        } else {
            kt_rc4(buf.data(), len, ks.data());
        }
#ifndef OPENSSL_NO_RC4
        if (len > 0) {
            if (skip) RC4(&peer, zeros.size(), zeros.data(), zeros.data());
            else RC4(&peer, want.size(), want.data(), want.data());
        }
        expect_state(ks.data(), peer);
        FUZZ_SAME(buf.data(), want.data(), want.size(), "RC4 data");
#else
        if (skip || len <= 0) FUZZ_SAME(buf.data(), want.data(), want.size(), "RC4 data not to change");
#endif
        FUZZ_CHECK(buf.intact());
    }
    return 0;
}
