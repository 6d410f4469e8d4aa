// RC2 against OpenSSL: the key schedule of RFC 2268 §2 for 1- to 128-byte
// keys and 0 (1024) to 1024 effective bits, compared word for word, the
// refusals (0 returned, prockey untouched), and CBC in the library's scheme.
#define OPENSSL_SUPPRESS_DEPRECATED  // the low-level RC2 calls
#include <openssl/opensslconf.h>
#ifndef OPENSSL_NO_RC2
#include <openssl/rc2.h>
#endif

#include "fuzz_util.h"

namespace {

using fuzz::Buf;
using fuzz::Bytes;
using fuzz::Recipe;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Recipe r(data, size);
    const uint8_t kind = r.u8();
    uint32_t key_len = 1 + r.u8() % 128, bits = r.u16() % 1025;
    if (kind >= 200) {  // out of contract: refused
        if (kind & 1) key_len = kind & 2 ? 0 : 129 + r.u32() % 3000;
        else bits = 1025 + r.u32() % 0xfffffbfeu;
    }
    const bool valid = key_len >= 1 && key_len <= 128 && bits <= 1024;
    // A refusal need read no key byte; a caller may still own |key_len|.
    const Bytes key_bytes = r.bytes(key_len <= 4096 ? key_len : 0);
    Buf key(key_bytes), ks(ktrc2_prockey_size());
    std::memset(ks.data(), 0xee, ks.size());
    const uint32_t got = ktrc2_keyschedule(ks.data(), key.data(), key_len, bits);
    if (!valid) {
        FUZZ_CHECK(got == 0);
        const Bytes untouched(ks.size(), 0xee);
        FUZZ_SAME(ks.data(), untouched.data(), ks.size(), "refused RC2 key: prockey written");
        return 0;
    }
    FUZZ_CHECK(got == 128);

    fuzz::PeerBlock peer_block;  // empty without a peer
#ifndef OPENSSL_NO_RC2
    RC2_KEY peer;
    RC2_set_key(&peer, int(key_len), key_bytes.data(), bits == 0 ? 1024 : int(bits));
    uint8_t l[128];  // the peer's 16-bit words as the bytes L[0..127]
    for (int i = 0; i < 64; ++i) {
        l[2 * i] = uint8_t(peer.data[i]);
        l[2 * i + 1] = uint8_t(peer.data[i] >> 8);
    }
    FUZZ_SAME(ks.data(), l, 128, "RC2 expanded key");
    peer_block = [&peer](uint8_t *b, bool enc) {
        RC2_ecb_encrypt(b, b, &peer, enc ? RC2_ENCRYPT : RC2_DECRYPT);
    };
#endif
    fuzz::check_cbc<8>(r, ks.bytes(), ktrc2_cbc_encrypt, ktrc2_cbc_decrypt, peer_block, 9000);
    return 0;
}
