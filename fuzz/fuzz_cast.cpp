// CAST-128 against OpenSSL: the key set-up for any signed key length (at
// most 16 bytes read, zero-extended, 12 rounds up to 10 bytes; RFC 2144
// §2.5) and CBC in the library's scheme, on a CPU path the recipe picks.
#define OPENSSL_SUPPRESS_DEPRECATED  // the low-level CAST calls
#include <openssl/opensslconf.h>
#ifndef OPENSSL_NO_CAST
#include <openssl/cast.h>
#endif

#include <climits>
#include <cstddef>

#include "fuzz_util.h"
#include "prockeys.h"

namespace {

using fuzz::Buf;
using fuzz::Bytes;
using fuzz::Recipe;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Recipe r(data, size);
    fuzz::ScopedMask mask(fuzz::pick_any_mask(r));  // the peer is the reference on every path
    const uint8_t kind = r.u8();
    int32_t key_len = int32_t(r.u8() % 17);
    if (kind >= 200) {
        static const int32_t kOdd[] = {0, -1, INT32_MIN, INT32_MAX, 17, 255};
        key_len = kind >= 250 ? int32_t(r.u32()) : kOdd[kind % 6];
    }
    const size_t key_read = key_len <= 0 ? 0 : std::min<size_t>(size_t(key_len), 16);
    const Bytes key_bytes = r.bytes(key_read);
    Buf key(key_bytes), ks(ktcast_prockey_size());
    ktcast_prockey(ks.data(), key.data(), key_len);
    uint32_t rounds;
    std::memcpy(&rounds, ks.data() + offsetof(kt::prockey::CastKey, rounds), 4);
    FUZZ_CHECK(rounds == (key_len <= 10 ? 12u : 16u));

    fuzz::PeerBlock peer_block;  // empty without a peer
#ifndef OPENSSL_NO_CAST
    CAST_KEY peer;
    CAST_set_key(&peer, int(key_read), key_bytes.data());
    peer_block = [&peer](uint8_t *b, bool enc) {
        CAST_ecb_encrypt(b, b, &peer, enc ? CAST_ENCRYPT : CAST_DECRYPT);
    };
#endif
    fuzz::check_cbc<8>(r, ks.bytes(), ktcast_cbc_encrypt, ktcast_cbc_decrypt, peer_block, 9000);
    return 0;
}
