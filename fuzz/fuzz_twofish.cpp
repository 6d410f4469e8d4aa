// Twofish against nettle, on a CPU path the recipe picks: the key set-up for
// every key length, the single-block transforms, and CBC in the library's
// scheme, once up to 9000 bytes and once up to 20 blocks (long messages reach
// the paths for long calls, short ones both sides of where they start).
// Refused key lengths must zero-fill the prockey and read no key byte. Where
// the target has no nettle, the calls still run and CBC must still invert
// itself.
#include "fuzz_util.h"

#if KT_HAVE_NETTLE
#include <nettle/twofish.h>
#endif

namespace {

using fuzz::Buf;
using fuzz::Bytes;
using fuzz::Recipe;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Recipe r(data, size);
    // The peer is the reference on every path: the portable code, the full
    // tables built by table loads (no vector unit allowed), by SSSE3 or AVX2.
    const uint32_t no_vectors = kt::cpu_features() & ~(kt::kCpuSsse3 | kt::kCpuAvx2);
    fuzz::ScopedMask mask(
        fuzz::pick_mask(r, {0, no_vectors, kt::kCpuSsse3, kt::kCpuSsse3 | kt::kCpuAvx2, kt::cpu_features()}));
    const uint8_t kind = r.u8();
    uint32_t key_bits = 128 + r.u8() % 192;  // 128..319
    if (kind >= 224) key_bits = kind & 1 ? r.u8() % 128 : 320 + r.u32() % 0x7fffff00u;
    const bool valid = key_bits >= 128 && key_bits <= 319;
    const size_t key_len = valid ? key_bits / 64 * 8 : 0;  // refused: no key byte may be read
    const Bytes key_bytes = r.bytes(key_len);
    Buf key(key_bytes), ks(kttwofish_prockey_size());
    std::memset(ks.data(), 0xee, ks.size());
    kttwofish_prockey(key.data(), ks.data(), key_bits);
    if (!valid) {
        const Bytes zero(ks.size(), 0);
        FUZZ_SAME(ks.data(), zero.data(), ks.size(), "refused Twofish key: prockey not zero-filled");
        return 0;
    }
    uint32_t k;
    std::memcpy(&k, ks.data(), 4);
    FUZZ_CHECK(k == key_len / 8);

    fuzz::PeerBlock peer_block;  // empty without a peer
#if KT_HAVE_NETTLE
    twofish_ctx peer;
    twofish_set_key(&peer, key_len, key_bytes.data());
    peer_block = [&peer](uint8_t *b, bool enc) {
        (enc ? twofish_encrypt : twofish_decrypt)(&peer, 16, b, b);
    };
#endif

    // One block each way at the recipe's alignment.
    const Bytes plain = r.bytes(16);
    Buf one(plain, r.offset());
    kttwofish_block_encrypt(one.data(), ks.data());
    if (peer_block) {
        Bytes want = plain;
        peer_block(want.data(), true);
        FUZZ_SAME(one.data(), want.data(), 16, "Twofish block encryption");
    }
    kttwofish_block_decrypt(one.data(), ks.data());
    FUZZ_SAME(one.data(), plain.data(), 16, "Twofish block decryption");
    FUZZ_CHECK(one.intact());

    fuzz::check_cbc<16>(r, ks.bytes(), kttwofish_cbc_encrypt, kttwofish_cbc_decrypt, peer_block, 9000);
    // Short calls, around the block counts from which the full tables are
    // built (8 to 16, by path and direction).
    fuzz::check_cbc<16>(r, ks.bytes(), kttwofish_cbc_encrypt, kttwofish_cbc_decrypt, peer_block, 16 * 20);
    return 0;
}
