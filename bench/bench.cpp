// bench.cpp - each primitive of ktbcrypt next to the same primitive in the
// installed peer libraries, at 64 bytes, 1 KiB and 16 KiB, every cipher in
// both directions: OpenSSL 3 through EVP (the legacy provider for MD4, RC4,
// CAST5, RC2 and single DES) and its low-level calls, nettle, and libgcrypt
// where it is found. Benchmarks are named PRIMITIVE/IMPLEMENTATION/SIZE and
// report bytes per second; at the end a table gives the ratio of ktbcrypt to
// the fastest peer at each size (above 1: ktbcrypt is faster). bench/chart.py
// draws that ratio from the JSON output (--benchmark_out=FILE).
//
// The bench links the library's objects, so it can pin each AES path with the
// CPU-feature hook ("ktbcrypt-aesni" and so on). The constant-time AES paths
// (portable tables aside, SSSE3) are compared with OpenSSL without AES-NI:
// run with OPENSSL_ia32cap="~0x200000200000000" in the environment (read when
// libcrypto starts), the bench measures only those "-noaesni" rows; without
// it, everything else. bench/run.sh does both runs.
#define OPENSSL_SUPPRESS_DEPRECATED  // the low-level calls are peers too

#include <benchmark/benchmark.h>

#include <openssl/aes.h>
#include <openssl/cast.h>
#include <openssl/des.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/md4.h>
#include <openssl/md5.h>
#include <openssl/provider.h>
#include <openssl/rc2.h>
#include <openssl/rc4.h>
#include <openssl/sha.h>

#if KT_HAVE_NETTLE
#include <nettle/aes.h>
#include <nettle/arcfour.h>
#include <nettle/arctwo.h>
#include <nettle/cast128.h>
#include <nettle/cbc.h>
#include <nettle/des.h>
#include <nettle/hmac.h>
#include <nettle/md4.h>
#include <nettle/md5.h>
#include <nettle/sha1.h>
#include <nettle/twofish.h>
#endif
#if KT_HAVE_GCRYPT
#include <gcrypt.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cpu.h"
#include "bench_keys.h"
#include "ktbcrypt.h"

namespace {

using Bytes = std::vector<uint8_t>;
// One prepared operation over a buffer: keys are set up once, before timing.
using Operation = std::function<void(uint8_t *data, size_t len)>;
// Prepares an operation, or returns an empty one when the peer lacks it.
using Setup = std::function<Operation()>;

// Each size is a multiple of the 8- and 16-byte cipher blocks, so block ciphers run without
// padding and consume the whole buffer: 64 bytes are 8 DES blocks or 4 AES blocks. A size that
// broke this would leave a partial block at the end.
const size_t kSizes[] = {64, 1024, 16384};
// The ratio table recognises the library's own rows by comparing the first 8 characters of the
// implementation name with this string, so "ktbcrypt-aesni" counts as ours too. If the string
// changes length, the literal 8 in RatioReporter::Finalize has to change with it.
constexpr const char *kOurs = "ktbcrypt";

using bench::kIv;
using bench::kKey;

// One row of the bench before it is measured. The setup is stored and not run here, so nothing is
// allocated and no key is scheduled until main reaches the row.
struct Entry {
    std::string primitive, impl;
    Setup setup;
    uint32_t cpu_mask;  // the CPU features the library may use while it runs
};
// The list is a function-local static, constructed on first use. Its order is the order of the add
// calls, and main derives the order of the rows from it.
std::vector<Entry> &entries() {
    static std::vector<Entry> list;
    return list;
}
// The default mask leaves the library free to use whatever the CPU offers; only the pinned AES
// rows pass a narrower one. Peer rows take the default as well, since the mask concerns this
// library alone.
void add(const std::string &primitive, const std::string &impl, Setup setup,
         uint32_t cpu_mask = kt::kCpuAll) {
    entries().push_back({primitive, impl, std::move(setup), cpu_mask});
}

// Set when OpenSSL runs without AES-NI: only the "-noaesni" rows are measured.
bool masked_run() {
    // Whatever the value is, a non-empty one counts as masked; unset and empty both mean a normal
    // run. The value itself is not checked.
    const char *cap = std::getenv("OPENSSL_ia32cap");
    return cap != nullptr && *cap != 0;
}

enum Dir { kEnc, kDec };
const Dir kDirs[] = {kEnc, kDec};
// For example "des-cbc" with kDec gives "des-cbc-dec". All implementations must build their names
// through the same scheme, because the ratio table matches rows by the exact primitive string.
std::string dir_name(const std::string &cipher, Dir dir) { return cipher + (dir == kEnc ? "-enc" : "-dec"); }

// --- ktbcrypt -----------------------------------------------------------------

// A cipher of the library over a prockey of the size its query returns and
// an IV that carries the chain from call to call. |crypt| is called directly
// inside the operation, as the peers' calls are, not through a second
// std::function.
template <typename Schedule, typename Crypt>
Operation ours_cipher(uint32_t ks_size, Schedule schedule, size_t iv_len, Crypt crypt) {
    // The schedule and the IV are held by shared_ptr because std::function copies its closure: all
    // copies of one operation then work on the same schedule and the same running chain, and the
    // memory lives as long as the last copy.
    auto ks = std::make_shared<Bytes>(ks_size);
    // With iv_len 0 the vector is empty and its data pointer must not be read; the ECB and RC4
    // callers ignore that argument.
    auto iv = std::make_shared<Bytes>(kIv, kIv + iv_len);
    schedule(ks->data());
    // The library takes a signed 32-bit length, and the largest size here, 16384, fits easily. The
    // callback gets the schedule before the IV, and each caller reorders them to suit its own
    // function.
    return [=](uint8_t *d, size_t n) { crypt(d, static_cast<int32_t>(n), ks->data(), iv->data()); };
}

// The library's AES paths, each with the mask that pins it (a path the CPU
// lacks is left out). The first two are the constant-time-or-portable pair
// that the "-noaesni" rows set against OpenSSL without AES-NI.
struct AesPath {
    // Appended to "ktbcrypt-" to form the implementation name of the row.
    const char *name;
    // The features allowed while the row runs. It doubles as the list of features the CPU must
    // have, except for kCpuAll, which add_ours_aes treats separately.
    uint32_t mask;
};
// The masks are cumulative: each path also allows the features of the paths before it, so aesni
// includes SSSE3 and vaes256 includes both of those plus AVX2.
const AesPath kAesPaths[] = {
    {"portable", 0},
    {"ssse3", kt::kCpuSsse3},
    {"aesni", kt::kCpuSsse3 | kt::kCpuAesni},
    {"vaes256", kt::kCpuSsse3 | kt::kCpuAesni | kt::kCpuAvx2 | kt::kCpuVaes256},
    {"vaes512", kt::kCpuAll},
};

// With general set, the rijndael functions are used, which take the key size in bits; otherwise
// the rijndael128 functions, which are keyed with a fixed 128 bits and ignore the bits argument.
Setup ours_aes(Dir dir, unsigned bits, bool general) {
    return [dir, bits, general] {
        if (general)
            return ours_cipher(rijndael_key_size(), [bits](uint8_t *ks) { rijndael_set_key(kKey, bits, ks); }, 16,
                               [dir](uint8_t *d, int32_t n, uint8_t *ks, uint8_t *iv) {
                                   // These functions take the IV before the schedule, the reverse
                                   // of this lambda's own parameters and of the other ciphers of
                                   // the library. Both are plain byte pointers, so the compiler
                                   // would not notice a swap.
                                   if (dir == kEnc) rijndael_cbc_encrypt(d, n, iv, ks);
                                   else rijndael_cbc_decrypt(d, n, iv, ks);
                               });
        // The schedule size comes from the query that belongs to this family; the two families'
        // sizes and schedules are not to be mixed.
        return ours_cipher(rijndael128_key_size(), [](uint8_t *ks) { rijndael128_set_key(kKey, 128, ks); }, 16,
                           [dir](uint8_t *d, int32_t n, uint8_t *ks, uint8_t *iv) {
                               if (dir == kEnc) rijndael128_cbc_encrypt(d, n, iv, ks);
                               else rijndael128_cbc_decrypt(d, n, iv, ks);
                           });
    };
}

void add_ours_aes() {
    const bool masked = masked_run();
    for (Dir dir : kDirs) {
        const std::string name = dir_name("aes-128-cbc", dir);
        // These rows leave the choice of path to the library. The 128-bit cipher is measured
        // through both the dedicated and the general functions; 192 and 256 bits exist in the
        // general form only.
        if (!masked) {
            add(name, kOurs, ours_aes(dir, 128, false));
            add(name, "ktbcrypt-general", ours_aes(dir, 128, true));
            for (unsigned bits : {192u, 256u})
                add(dir_name("aes-" + std::to_string(bits) + "-cbc", dir), kOurs, ours_aes(dir, bits, true));
        }
        for (const AesPath &path : kAesPaths) {
            // Decides which of the two runs a path belongs to: mask 0 (portable) and SSSE3 alone
            // go to the masked run, the three AES-instruction paths to the normal one.
            const bool constant_time_peer = path.mask == 0 || path.mask == kt::kCpuSsse3;
            if (constant_time_peer != masked) continue;
            // All bits of the mask must be present: with SSSE3 but no AES-NI, the aesni row is
            // dropped. Mask 0 passes on any CPU. kCpuAll is exempt, as demanding every feature
            // would tie the row to bits its path may not need.
            if (path.mask != kt::kCpuAll && (kt::cpu_features() & path.mask) != path.mask) continue;
            // The last path is decided by VAES512 alone, since its mask says nothing about which
            // feature matters.
            if (path.mask == kt::kCpuAll && !kt::cpu_use(kt::kCpuVaes512)) continue;
            // This gives names such as "aes-128-cbc-enc-noaesni/ktbcrypt-ssse3" in the masked run
            // and "aes-128-cbc-enc/ktbcrypt-aesni" otherwise. The suffix has to match the one
            // add_openssl passes, or the rows would not meet in the table.
            add(name + (masked ? "-noaesni" : ""), std::string("ktbcrypt-") + path.name,
                ours_aes(dir, 128, false), path.mask);
        }
    }
}

void add_ours() {
    if (masked_run()) {
        add_ours_aes();
        return;
    }
    // The digests need no preparation, so the operation is returned at once. The result goes to a
    // local array and the input buffer stays unchanged.
    add("md4", kOurs, [] { return Operation([](uint8_t *d, size_t n) { uint8_t o[16]; ktMD4(d, n, o); }); });
    add("md5", kOurs, [] { return Operation([](uint8_t *d, size_t n) { uint8_t o[16]; ktMD5(d, n, o); }); });
    add("sha1", kOurs, [] { return Operation([](uint8_t *d, size_t n) { uint8_t o[20]; ktSHA1(d, n, o); }); });
    // One lambda serves both hashes. The 16-byte key is handed over on every call, so keying is
    // part of the measured time, and the output array is sized for SHA-1, the longer of the two at
    // 20 bytes.
    for (int type : {JX_MD_MD5, JX_MD_SHA1}) {
        add(type == JX_MD_MD5 ? "hmac-md5" : "hmac-sha1", kOurs, [type] {
            return Operation([type](uint8_t *d, size_t n) {
                uint8_t o[20];
                kt_md_hmac(d, n, kKey, 16, o, sizeof o, static_cast<jx_md_type>(type));
            });
        });
    }
    for (Dir dir : kDirs) {
        const bool enc = dir == kEnc;
        add(dir_name("des-ecb", dir), kOurs, [enc] {
            // ECB has no chain, so the IV length is 0 and the lambda leaves its last parameter
            // unnamed.
            return ours_cipher(ktdes_prockey_size(), [](uint8_t *ks) { ktdes_prockey(kKey, ks); }, 0,
                               [enc](uint8_t *d, int32_t n, uint8_t *ks, uint8_t *) {
                                   if (enc) ktdes_ecb_encrypt(d, n, ks); else ktdes_ecb_decrypt(d, n, ks);
                               });
        });
        add(dir_name("des-cbc", dir), kOurs, [enc] {
            return ours_cipher(ktdes_prockey_size(), [](uint8_t *ks) { ktdes_prockey(kKey, ks); }, 8,
                               [enc](uint8_t *d, int32_t n, uint8_t *ks, uint8_t *iv) {
                                   if (enc) ktdes_cbc_encrypt(d, n, ks, iv); else ktdes_cbc_decrypt(d, n, ks, iv);
                               });
        });
        add(dir_name("des-ede3-cbc", dir), kOurs, [enc] {
            return ours_cipher(kt3des_prockey_size(), [](uint8_t *ks) { kt3des_prockey(kKey, ks); }, 8,
                               [enc](uint8_t *d, int32_t n, uint8_t *ks, uint8_t *iv) {
                                   if (enc) kt3des_cbc_encrypt(d, n, ks, iv); else kt3des_cbc_decrypt(d, n, ks, iv);
                               });
        });
        for (unsigned bits : {128u, 256u}) {
            add(dir_name("twofish-" + std::to_string(bits) + "-cbc", dir), kOurs, [bits, enc] {
                // The key size goes in as bits here, 128 or 256, while nettle's and libgcrypt's
                // Twofish setups take bytes.
                return ours_cipher(kttwofish_prockey_size(), [bits](uint8_t *ks) { kttwofish_prockey(kKey, ks, bits); },
                                   16, [enc](uint8_t *d, int32_t n, uint8_t *ks, uint8_t *iv) {
                                       if (enc) kttwofish_cbc_encrypt(d, n, ks, iv);
                                       else kttwofish_cbc_decrypt(d, n, ks, iv);
                                   });
            });
        }
        add(dir_name("cast5-cbc", dir), kOurs, [enc] {
            // The schedule comes first and the key second, unlike the DES and Twofish key
            // functions above. RC2 below follows this order too.
            return ours_cipher(ktcast_prockey_size(), [](uint8_t *ks) { ktcast_prockey(ks, kKey, 16); }, 8,
                               [enc](uint8_t *d, int32_t n, uint8_t *ks, uint8_t *iv) {
                                   if (enc) ktcast_cbc_encrypt(d, n, ks, iv); else ktcast_cbc_decrypt(d, n, ks, iv);
                               });
        });
        add(dir_name("rc2-cbc", dir), kOurs, [enc] {
            // The two numbers match the RC2 peers: a 16-byte key with 128 effective bits.
            return ours_cipher(ktrc2_prockey_size(), [](uint8_t *ks) { ktrc2_keyschedule(ks, kKey, 16, 128); }, 8,
                               [enc](uint8_t *d, int32_t n, uint8_t *ks, uint8_t *iv) {
                                   if (enc) ktrc2_cbc_encrypt(d, n, ks, iv); else ktrc2_cbc_decrypt(d, n, ks, iv);
                               });
        });
    }
    add_ours_aes();
    // RC4 XORs a keystream, so both directions are the same work and one row without a direction
    // suffix covers them.
    add("rc4", kOurs, [] {
        return ours_cipher(ktrc4_prockey_size(), [](uint8_t *ks) { ktrc4_prepare_key(kKey, 16, ks); }, 0,
                           [](uint8_t *d, int32_t n, uint8_t *ks, uint8_t *) { kt_rc4(d, n, ks); });
    });
    add("jxz1", kOurs, [] {
        // As ktcrypt runs it: whole 12-byte blocks, then a partial tail XORed
        // with one more keystream block, so every byte counted is processed.
        auto state = std::make_shared<Bytes>(12 + 16);
        // One allocation holds both parts of the state: 12 bytes at offset 0 and 16 bytes at
        // offset 12. They are loaded from the key at offsets 0 and 6.
        jxz1_load_keys(kKey, kKey + 6, state->data(), state->data() + 12);
        return Operation([state](uint8_t *d, size_t n) {
            // The return value is the number of bytes left over after the whole blocks. All three
            // sizes leave 4: 64 is 5 blocks of 12 plus 4, 1024 is 85 plus 4, and 16384 is 1365
            // plus 4.
            const int32_t rest = jxz1_genblocks(state->data(), state->data() + 12, d, static_cast<int32_t>(n));
            if (rest > 0) {
                // Starting from zeros, the XOR leaves the bare keystream in the block, of which
                // only the first rest bytes are used.
                uint8_t block[12] = {0};
                jxz1_genblocks(state->data(), state->data() + 12, block, 12);
                // The tail starts at n - rest: for 64 bytes with 4 left over, the loop touches
                // d[60] to d[63].
                for (int32_t i = 0; i < rest; ++i) d[n - rest + i] ^= block[i];
            }
        });
    });
}

// --- OpenSSL ------------------------------------------------------------------

Operation evp_digest(const char *name) {
    // The algorithm is fetched once, so provider lookup stays out of the timing. Null means that
    // no loaded provider offers it; the empty operation makes main report the row as skipped.
    EVP_MD *md = EVP_MD_fetch(nullptr, name, nullptr);
    if (!md) return Operation();
    std::shared_ptr<EVP_MD_CTX> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    return [md, ctx](uint8_t *d, size_t n) {
        unsigned char o[EVP_MAX_MD_SIZE];
        unsigned int len;
        // Finalising ends the digest, so the context is initialised again for each message.
        // Reusing the context keeps its allocation out of the measurement.
        EVP_DigestInit_ex2(ctx.get(), md, nullptr);
        EVP_DigestUpdate(ctx.get(), d, n);
        EVP_DigestFinal_ex(ctx.get(), o, &len);
    };
}

// EVP in place with padding off; the context carries the chain.
Operation evp_cipher(const char *name, Dir dir) {
    // The name must be one a loaded provider knows, which is why main loads the providers before
    // it runs a setup.
    EVP_CIPHER *cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
    if (!cipher) return Operation();
    std::shared_ptr<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    // The key is read at the cipher's own default length. A failed initialisation is treated like
    // a missing cipher, and the context is freed by its shared_ptr.
    if (!EVP_CipherInit_ex2(ctx.get(), cipher, kKey, kIv, dir == kEnc ? 1 : 0, nullptr)) return Operation();
    // With padding on, decryption would hold back the last block of each update until more data or
    // a final call came. With it off, an update over whole blocks returns them all, and no final
    // call is needed.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    return [ctx](uint8_t *d, size_t n) {
        int out_len;
        EVP_CipherUpdate(ctx.get(), d, &out_len, d, static_cast<int>(n));
    };
}

void des_schedule(const uint8_t *key, DES_key_schedule *ks) {
    DES_cblock k;
    std::memcpy(k, key, sizeof k);
    // The unchecked variant tests neither parity nor weak keys, so arbitrary key bytes can be used
    // as they are.
    DES_set_key_unchecked(&k, ks);
}

template <typename Key>
std::shared_ptr<Key> shared_key() {
    // Peers' key structures go behind a shared_ptr for the same reason as in ours_cipher: the
    // closure is copied, the schedule is not.
    return std::make_shared<Key>();
}

// AES-128 CBC through EVP and AES_cbc_encrypt, under |primitive|'s names.
void add_openssl_aes(const std::string &suffix, unsigned bits_from, unsigned bits_to) {
    for (Dir dir : kDirs) {
        // Steps through the key sizes by 64 bits: 128 to 256 gives 128, 192 and 256, while 128 to
        // 128 gives a single size for the masked run.
        for (unsigned bits = bits_from; bits <= bits_to; bits += 64) {
            const std::string name = dir_name("aes-" + std::to_string(bits) + "-cbc", dir) + suffix;
            const std::string evp_name = "AES-" + std::to_string(bits) + "-CBC";
            add(name, "openssl-evp", [evp_name, dir] { return evp_cipher(evp_name.c_str(), dir); });
            add(name, "openssl", [bits, dir] {
                auto ks = shared_key<AES_KEY>();
                auto iv = std::make_shared<Bytes>(kIv, kIv + 16);
                // OpenSSL's decryption schedule differs from the encryption one, so the key call
                // and the direction constant below must agree.
                if (dir == kEnc) AES_set_encrypt_key(kKey, bits, ks.get());
                else AES_set_decrypt_key(kKey, bits, ks.get());
                const int how = dir == kEnc ? AES_ENCRYPT : AES_DECRYPT;
                return Operation([ks, iv, how](uint8_t *d, size_t n) {
                    // The call writes the last ciphertext block back to the IV buffer, which is
                    // how the chain continues into the next call.
                    AES_cbc_encrypt(d, d, n, ks.get(), iv->data(), how);
                });
            });
        }
    }
}

void add_openssl() {
    // The masked run needs just the 128-bit rows, under the suffix that add_ours_aes uses.
    if (masked_run()) {
        add_openssl_aes("-noaesni", 128, 128);
        return;
    }
    const char *evp = "openssl-evp", *low = "openssl";
    add("md4", evp, [] { return evp_digest("MD4"); });
    add("md5", evp, [] { return evp_digest("MD5"); });
    add("sha1", evp, [] { return evp_digest("SHA1"); });
    add("md4", low, [] { return Operation([](uint8_t *d, size_t n) { uint8_t o[16]; MD4(d, n, o); }); });
    add("md5", low, [] { return Operation([](uint8_t *d, size_t n) { uint8_t o[16]; MD5(d, n, o); }); });
    add("sha1", low, [] { return Operation([](uint8_t *d, size_t n) { uint8_t o[20]; SHA1(d, n, o); }); });
    for (const char *md : {"hmac-md5", "hmac-sha1"}) {
        // Character 5 follows "hmac-": it is 'm' in "hmac-md5" and 's' in "hmac-sha1".
        const bool md5 = md[5] == 'm';
        add(md, low, [md5] {
            return Operation([md5](uint8_t *d, size_t n) {
                uint8_t o[20];
                unsigned int len;
                HMAC(md5 ? EVP_md5() : EVP_sha1(), kKey, 16, d, n, o, &len);
            });
        });
    }
    add_openssl_aes("", 128, 256);
    for (Dir dir : kDirs) {
        const int des_how = dir == kEnc ? DES_ENCRYPT : DES_DECRYPT;
        add(dir_name("des-ecb", dir), evp, [dir] { return evp_cipher("DES-ECB", dir); });
        add(dir_name("des-cbc", dir), evp, [dir] { return evp_cipher("DES-CBC", dir); });
        add(dir_name("des-ede3-cbc", dir), evp, [dir] { return evp_cipher("DES-EDE3-CBC", dir); });
        add(dir_name("cast5-cbc", dir), evp, [dir] { return evp_cipher("CAST5-CBC", dir); });
        add(dir_name("rc2-cbc", dir), evp, [dir] { return evp_cipher("RC2-CBC", dir); });

        add(dir_name("des-ecb", dir), low, [des_how] {
            auto ks = shared_key<DES_key_schedule>();
            des_schedule(kKey, ks.get());
            return Operation([ks, des_how](uint8_t *d, size_t n) {
                // This function handles one 8-byte block per call, so 64 bytes take 8 calls. The
                // condition stops before a partial block.
                for (size_t i = 0; i + 8 <= n; i += 8)
                    DES_ecb_encrypt(reinterpret_cast<const_DES_cblock *>(d + i),
                                    reinterpret_cast<DES_cblock *>(d + i), ks.get(), des_how);
            });
        });
        add(dir_name("des-cbc", dir), low, [des_how] {
            auto ks = shared_key<DES_key_schedule>();
            auto iv = std::make_shared<Bytes>(kIv, kIv + 8);
            des_schedule(kKey, ks.get());
            return Operation([ks, iv, des_how](uint8_t *d, size_t n) {
                // The ncbc variant updates the IV buffer, whereas DES_cbc_encrypt leaves it alone;
                // using the latter would restart the chain on every call.
                DES_ncbc_encrypt(d, d, static_cast<long>(n), ks.get(),
                                 reinterpret_cast<DES_cblock *>(iv->data()), des_how);
            });
        });
        add(dir_name("des-ede3-cbc", dir), low, [des_how] {
            // Three schedules sit in one vector under a single owner, built from key bytes 0-7,
            // 8-15 and 16-23, so the key must hold at least 24 bytes.
            auto ks = std::make_shared<std::vector<DES_key_schedule>>(3);
            auto iv = std::make_shared<Bytes>(kIv, kIv + 8);
            for (int i = 0; i < 3; ++i)
                des_schedule(kKey + 8 * i, &(*ks)[i]);
            return Operation([ks, iv, des_how](uint8_t *d, size_t n) {
                DES_ede3_cbc_encrypt(d, d, static_cast<long>(n), &(*ks)[0], &(*ks)[1], &(*ks)[2],
                                     reinterpret_cast<DES_cblock *>(iv->data()), des_how);
            });
        });
        add(dir_name("cast5-cbc", dir), low, [dir] {
            auto ks = shared_key<CAST_KEY>();
            auto iv = std::make_shared<Bytes>(kIv, kIv + 8);
            CAST_set_key(ks.get(), 16, kKey);
            const int how = dir == kEnc ? CAST_ENCRYPT : CAST_DECRYPT;
            return Operation([ks, iv, how](uint8_t *d, size_t n) {
                CAST_cbc_encrypt(d, d, static_cast<long>(n), ks.get(), iv->data(), how);
            });
        });
        add(dir_name("rc2-cbc", dir), low, [dir] {
            auto ks = shared_key<RC2_KEY>();
            auto iv = std::make_shared<Bytes>(kIv, kIv + 8);
            // The length is in bytes and the last argument is the effective key size in bits; both
            // match the other RC2 rows.
            RC2_set_key(ks.get(), 16, kKey, 128);
            const int how = dir == kEnc ? RC2_ENCRYPT : RC2_DECRYPT;
            return Operation([ks, iv, how](uint8_t *d, size_t n) {
                RC2_cbc_encrypt(d, d, static_cast<long>(n), ks.get(), iv->data(), how);
            });
        });
    }
    // The direction passed for RC4 makes no difference to the result, so one value is enough.
    add("rc4", evp, [] { return evp_cipher("RC4", kEnc); });
    add("rc4", low, [] {
        auto ks = shared_key<RC4_KEY>();
        RC4_set_key(ks.get(), 16, kKey);
        // The key structure also holds the keystream position, so successive calls continue the
        // stream and never pay for keying again.
        return Operation([ks](uint8_t *d, size_t n) { RC4(ks.get(), n, d, d); });
    });
}

// --- nettle -------------------------------------------------------------------

#if KT_HAVE_NETTLE
template <typename Ctx>
Operation nettle_hash(void (*init)(Ctx *), void (*update)(Ctx *, size_t, const uint8_t *),
                      void (*digest)(Ctx *, size_t, uint8_t *), size_t digest_size) {
    // The context is allocated once and initialised inside the operation, so each call hashes one
    // complete message. The 20-byte output array fits SHA-1, the longest digest registered through
    // this template; a longer one needs a larger array.
    auto ctx = std::make_shared<Ctx>();
    return [=](uint8_t *d, size_t n) {
        uint8_t o[20];
        init(ctx.get());
        update(ctx.get(), n, d);
        digest(ctx.get(), digest_size, o);
    };
}

// The key is set on every call, as the one-shot HMAC of ktbcrypt and OpenSSL
// take it: a context keyed once would skip two compressions.
template <typename Ctx>
Operation nettle_hmac(void (*set_key)(Ctx *, size_t, const uint8_t *),
                      void (*update)(Ctx *, size_t, const uint8_t *), void (*digest)(Ctx *, size_t, uint8_t *),
                      size_t digest_size) {
    auto ctx = std::make_shared<Ctx>();
    return [=](uint8_t *d, size_t n) {
        uint8_t o[20];
        set_key(ctx.get(), 16, kKey);
        update(ctx.get(), n, d);
        digest(ctx.get(), digest_size, o);
    };
}

// nettle's CBC over a block function; the IV buffer carries the chain.
template <typename Ctx>
Operation nettle_cbc(std::shared_ptr<Ctx> ctx, nettle_cipher_func *fn, size_t block, Dir dir) {
    // The IV length equals the block size: 8 bytes for DES, CAST and RC2, 16 for AES and Twofish.
    auto iv = std::make_shared<Bytes>(kIv, kIv + block);
    // The block function has to suit the direction: cbc_encrypt needs the cipher's encrypt
    // function and cbc_decrypt its decrypt function. The caller picks the right one.
    if (dir == kEnc)
        return [=](uint8_t *d, size_t n) { cbc_encrypt(ctx.get(), fn, block, iv->data(), n, d, d); };
    return [=](uint8_t *d, size_t n) { cbc_decrypt(ctx.get(), fn, block, iv->data(), n, d, d); };
}

// Returns a setup, not an operation: the context is created and keyed when main calls it. Both
// block functions share the one template type Fn, so their signatures must be identical.
template <typename Ctx, typename SetKey, typename Fn>
Setup nettle_cipher(SetKey set_key, Fn encrypt, Fn decrypt, size_t block, Dir dir) {
    return [=] {
        auto ctx = std::make_shared<Ctx>();
        set_key(ctx.get());
        // nettle's generic type takes the context as an untyped pointer, while the cipher
        // functions name their own context type, hence the cast. It also silences type checking,
        // so Ctx must be the type those functions expect.
        return nettle_cbc(ctx, reinterpret_cast<nettle_cipher_func *>(dir == kEnc ? encrypt : decrypt), block, dir);
    };
}

void add_nettle() {
    const char *impl = "nettle";
    add("md4", impl, [] { return nettle_hash<md4_ctx>(md4_init, md4_update, md4_digest, MD4_DIGEST_SIZE); });
    add("md5", impl, [] { return nettle_hash<md5_ctx>(md5_init, md5_update, md5_digest, MD5_DIGEST_SIZE); });
    add("sha1", impl, [] { return nettle_hash<sha1_ctx>(sha1_init, sha1_update, sha1_digest, SHA1_DIGEST_SIZE); });
    add("hmac-md5", impl, [] {
        return nettle_hmac<hmac_md5_ctx>(hmac_md5_set_key, hmac_md5_update, hmac_md5_digest, MD5_DIGEST_SIZE);
    });
    add("hmac-sha1", impl, [] {
        return nettle_hmac<hmac_sha1_ctx>(hmac_sha1_set_key, hmac_sha1_update, hmac_sha1_digest, SHA1_DIGEST_SIZE);
    });
    for (Dir dir : kDirs) {
        // nettle's ECB-style functions take the full length and walk the blocks themselves, so
        // there is no loop as in the OpenSSL row.
        add(dir_name("des-ecb", dir), impl, [dir] {
            auto ctx = std::make_shared<des_ctx>();
            des_set_key(ctx.get(), kKey);
            if (dir == kEnc) return Operation([ctx](uint8_t *d, size_t n) { des_encrypt(ctx.get(), n, d, d); });
            return Operation([ctx](uint8_t *d, size_t n) { des_decrypt(ctx.get(), n, d, d); });
        });
        add(dir_name("des-cbc", dir), impl, nettle_cipher<des_ctx>(
            [](des_ctx *c) { des_set_key(c, kKey); }, des_encrypt, des_decrypt, 8, dir));
        add(dir_name("des-ede3-cbc", dir), impl, nettle_cipher<des3_ctx>(
            [](des3_ctx *c) { des3_set_key(c, kKey); }, des3_encrypt, des3_decrypt, 8, dir));
        // AES needs a different key schedule for each direction, so the key lambda captures it.
        // The DES, Twofish, CAST and RC2 lambdas use one key call for both.
        add(dir_name("aes-128-cbc", dir), impl, nettle_cipher<aes128_ctx>(
            [dir](aes128_ctx *c) { dir == kEnc ? aes128_set_encrypt_key(c, kKey) : aes128_set_decrypt_key(c, kKey); },
            aes128_encrypt, aes128_decrypt, 16, dir));
        add(dir_name("aes-192-cbc", dir), impl, nettle_cipher<aes192_ctx>(
            [dir](aes192_ctx *c) { dir == kEnc ? aes192_set_encrypt_key(c, kKey) : aes192_set_decrypt_key(c, kKey); },
            aes192_encrypt, aes192_decrypt, 16, dir));
        add(dir_name("aes-256-cbc", dir), impl, nettle_cipher<aes256_ctx>(
            [dir](aes256_ctx *c) { dir == kEnc ? aes256_set_encrypt_key(c, kKey) : aes256_set_decrypt_key(c, kKey); },
            aes256_encrypt, aes256_decrypt, 16, dir));
        // The length is in bytes and the name in bits: 16 becomes "twofish-128-cbc" and 32 becomes
        // "twofish-256-cbc".
        for (size_t key_len : {16u, 32u}) {
            add(dir_name("twofish-" + std::to_string(8 * key_len) + "-cbc", dir), impl, nettle_cipher<twofish_ctx>(
                [key_len](twofish_ctx *c) { twofish_set_key(c, key_len, kKey); }, twofish_encrypt, twofish_decrypt,
                16, dir));
        }
        add(dir_name("cast5-cbc", dir), impl, nettle_cipher<cast128_ctx>(
            [](cast128_ctx *c) { cast5_set_key(c, 16, kKey); }, cast128_encrypt, cast128_decrypt, 8, dir));
        add(dir_name("rc2-cbc", dir), impl, nettle_cipher<arctwo_ctx>(
            [](arctwo_ctx *c) { arctwo_set_key_ekb(c, 16, kKey, 128); }, arctwo_encrypt, arctwo_decrypt, 8, dir));
    }
    add("rc4", impl, [] {
        auto ctx = std::make_shared<arcfour_ctx>();
        arcfour_set_key(ctx.get(), 16, kKey);
        return Operation([ctx](uint8_t *d, size_t n) { arcfour_crypt(ctx.get(), n, d, d); });
    });
}
#endif

// --- libgcrypt ------------------------------------------------------------------

#if KT_HAVE_GCRYPT
Operation gcrypt_hash(int algo) {
    // A digest length of 0 marks an algorithm libgcrypt does not know; the length serves no other
    // purpose here.
    const unsigned len = gcry_md_get_algo_dlen(algo);
    if (len == 0) return Operation();
    return [algo](uint8_t *d, size_t n) {
        uint8_t o[64];
        gcry_md_hash_buffer(algo, o, d, n);
    };
}

Operation gcrypt_cipher(int algo, int mode, size_t key_len, size_t iv_len, Dir dir) {
    gcry_cipher_hd_t h;
    // libgcrypt returns 0 for success, so a non-zero result at this or a later step gives an empty
    // operation and a skipped row.
    if (gcry_cipher_open(&h, algo, mode, 0)) return Operation();
    // The handle is given its owner right after opening, so the early returns below close it as
    // well.
    std::shared_ptr<gcry_cipher_handle> handle(h, gcry_cipher_close);
    if (gcry_cipher_setkey(h, kKey, key_len)) return Operation();
    // ECB and stream modes come with iv_len 0 and set no IV.
    if (iv_len && gcry_cipher_setiv(h, kIv, iv_len)) return Operation();
    // A null input of length 0 tells libgcrypt to work in place on the output buffer. The handle
    // keeps the chain or keystream from call to call.
    if (dir == kEnc)
        return [handle](uint8_t *d, size_t n) { gcry_cipher_encrypt(handle.get(), d, n, nullptr, 0); };
    return [handle](uint8_t *d, size_t n) { gcry_cipher_decrypt(handle.get(), d, n, nullptr, 0); };
}

void add_gcrypt() {
    const char *impl = "libgcrypt";
    add("md4", impl, [] { return gcrypt_hash(GCRY_MD_MD4); });
    add("md5", impl, [] { return gcrypt_hash(GCRY_MD_MD5); });
    add("sha1", impl, [] { return gcrypt_hash(GCRY_MD_SHA1); });
    struct Cipher { const char *name; int algo, mode; size_t key_len, iv_len; };
    // Key and IV lengths are in bytes. The names must equal the other implementations' names
    // before the direction suffix, or the rows would not be compared.
    const Cipher ciphers[] = {
        {"des-ecb", GCRY_CIPHER_DES, GCRY_CIPHER_MODE_ECB, 8, 0},
        {"des-cbc", GCRY_CIPHER_DES, GCRY_CIPHER_MODE_CBC, 8, 8},
        {"des-ede3-cbc", GCRY_CIPHER_3DES, GCRY_CIPHER_MODE_CBC, 24, 8},
        {"aes-128-cbc", GCRY_CIPHER_AES128, GCRY_CIPHER_MODE_CBC, 16, 16},
        {"aes-192-cbc", GCRY_CIPHER_AES192, GCRY_CIPHER_MODE_CBC, 24, 16},
        {"aes-256-cbc", GCRY_CIPHER_AES256, GCRY_CIPHER_MODE_CBC, 32, 16},
        {"twofish-128-cbc", GCRY_CIPHER_TWOFISH128, GCRY_CIPHER_MODE_CBC, 16, 16},
        {"twofish-256-cbc", GCRY_CIPHER_TWOFISH, GCRY_CIPHER_MODE_CBC, 32, 16},
        {"cast5-cbc", GCRY_CIPHER_CAST5, GCRY_CIPHER_MODE_CBC, 16, 8},
        {"rc2-cbc", GCRY_CIPHER_RFC2268_128, GCRY_CIPHER_MODE_CBC, 16, 8},
    };
    // The table entry is captured by value because this array is gone by the time main runs the
    // setups.
    for (Dir dir : kDirs)
        for (const Cipher &c : ciphers)
            add(dir_name(c.name, dir), impl, [c, dir] { return gcrypt_cipher(c.algo, c.mode, c.key_len, c.iv_len, dir); });
    add("rc4", impl, [] { return gcrypt_cipher(GCRY_CIPHER_ARCFOUR, GCRY_CIPHER_MODE_STREAM, 16, 0, kEnc); });
}
#endif

// --- the ratio table --------------------------------------------------------------

// Passes every run to the console reporter and keeps the bytes per second,
// to print the ratio of ktbcrypt to its fastest peer at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Called by the benchmark library with finished runs. The base class prints the usual console
    // lines first; the loop then files the rates for Finalize.
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            // Failed runs carry no usable rate, and aggregates such as mean and median, which
            // appear with repetitions, would overwrite the measured values.
            if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
            const std::string name = run.benchmark_name();
            // Splits the name at its first two slashes: "aes-128-cbc-enc/ktbcrypt-aesni/1024" has
            // them at 15 and 30. If the first is missing, a + 1 wraps to 0 and the second search
            // fails too, so the check below catches both cases.
            const size_t a = name.find('/'), b = name.find('/', a + 1);
            if (a == std::string::npos || b == std::string::npos) continue;
            const auto it = run.counters.find("bytes_per_second");
            if (it == run.counters.end()) continue;
            const std::string primitive = name.substr(0, a), impl = name.substr(a + 1, b - a - 1);
            // The conversion stops at the first non-digit, so anything the benchmark library
            // appends after the size is ignored.
            const size_t size = std::stoul(name.substr(b + 1));
            // A repeated benchmark overwrites its earlier value, so the last repetition is the one
            // in the table.
            results_[primitive][size][impl] = it->second.value;
            // The map sorts by name, so the order of first appearance is kept separately for
            // printing.
            if (std::find(order_.begin(), order_.end(), primitive) == order_.end())
                order_.push_back(primitive);
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nRatio of ktbcrypt to the fastest peer (bytes per second; above 1 is faster)\n");
        std::printf("%-24s %6s  %-17s %11s  %-12s %11s  %6s\n", "primitive", "size", "ours", "MB/s",
                    "fastest peer", "MB/s", "ratio");
        for (const std::string &primitive : order_) {
            // The sizes are numeric map keys and come out as 64, 1024, 16384; as strings, 64 would
            // come last.
            for (const auto &by_size : results_[primitive]) {
                std::string peer;
                double best = 0;
                // Finds the fastest row that is not ours for this primitive and size. On a tie the
                // name that sorts first stays.
                for (const auto &r : by_size.second)
                    if (r.first.compare(0, 8, kOurs) != 0 && r.second > best) {
                        best = r.second;
                        peer = r.first;
                    }
                // Each of our variants gets its own line against that same peer: 3000 MB/s against
                // 2000 MB/s prints 1.50. MB here means a million bytes.
                for (const auto &r : by_size.second) {
                    if (r.first.compare(0, 8, kOurs) != 0) continue;
                    // best stays 0 when no peer was measured, as for jxz1; the other branch then
                    // prints placeholders and avoids dividing by zero.
                    if (best > 0)
                        std::printf("%-24s %6zu  %-17s %11.1f  %-12s %11.1f  %6.2f\n", primitive.c_str(),
                                    by_size.first, r.first.c_str(), r.second / 1e6, peer.c_str(),
                                    best / 1e6, r.second / best);
                    else
                        std::printf("%-24s %6zu  %-17s %11.1f  %-12s %11s  %6s\n", primitive.c_str(),
                                    by_size.first, r.first.c_str(), r.second / 1e6, "(none)", "-", "-");
                }
            }
        }
    }

private:
    std::vector<std::string> order_;
    // Keyed by primitive, then size, then implementation; the value is bytes per second.
    std::map<std::string, std::map<size_t, std::map<std::string, double>>> results_;
};

}  // namespace

int main(int argc, char **argv) {
    // MD4, RC4, CAST5, RC2 and single DES live in OpenSSL 3's legacy provider.
    OSSL_PROVIDER_load(nullptr, "legacy");
    // Loading a provider explicitly stops OpenSSL from loading the default one by itself, so it
    // has to be named here, or AES, SHA-1 and the rest could not be fetched.
    OSSL_PROVIDER_load(nullptr, "default");
#if KT_HAVE_GCRYPT
    // libgcrypt requires this call before its other functions, as it initialises the library; null
    // asks for no particular version. Secure memory must be turned off before initialisation is
    // declared finished.
    gcry_check_version(nullptr);
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
#endif
    add_ours();
    add_openssl();
    // The environment variable restricts OpenSSL only, so nettle and libgcrypt have no place in
    // the masked comparison.
    if (!masked_run()) {
#if KT_HAVE_NETTLE
        add_nettle();
#endif
#if KT_HAVE_GCRYPT
        add_gcrypt();
#endif
    }
    // Register primitive by primitive, so that each one's rows stand together.
    std::vector<std::string> primitives;
    // Collects the distinct primitives in the order they were first added, which puts the
    // library's own list first.
    for (const Entry &e : entries())
        if (std::find(primitives.begin(), primitives.end(), e.primitive) == primitives.end())
            primitives.push_back(e.primitive);
    for (const std::string &primitive : primitives) {
        for (const Entry &e : entries()) {
            if (e.primitive != primitive) continue;
            // The setup runs once per row, before timing, and its operation serves all three
            // sizes, so the chain or keystream carries on from one size to the next. It also runs
            // before the row's CPU mask is applied.
            const Operation op = e.setup();
            if (!op) {
                std::fprintf(stderr, "skipped %s/%s: not available\n", e.primitive.c_str(), e.impl.c_str());
                continue;
            }
            for (size_t size : kSizes) {
                const std::string name = e.primitive + "/" + e.impl + "/" + std::to_string(size);
                const uint32_t mask = e.cpu_mask;
                // The lambda runs much later, inside RunSpecifiedBenchmarks, so it captures copies
                // of the loop's values; a reference to them would dangle.
                benchmark::RegisterBenchmark(name.c_str(), [op, size, mask](benchmark::State &state) {
                    Bytes buf(size, 0xa5);
                    // The mask is set outside the timed loop and the previous one is put back
                    // afterwards; otherwise a pinned path would carry over into the benchmarks
                    // that follow.
                    const uint32_t old_mask = kt::cpu_set_allowed(mask);
                    for (auto _ : state) {
                        op(buf.data(), size);
                        // Together these two calls make the compiler treat the buffer as read and
                        // memory as changed, so it cannot drop the work or move it out of the
                        // loop.
                        benchmark::DoNotOptimize(buf.data());
                        benchmark::ClobberMemory();
                    }
                    kt::cpu_set_allowed(old_mask);
                    // The benchmark library derives the bytes_per_second counter from this total.
                    // Without it RatioReporter would find no counter and leave the row out of the
                    // table.
                    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
                });
            }
        }
    }
    // 0.2 s per benchmark keeps a full run to about a minute; a
    // --benchmark_min_time on the command line comes later and wins.
    std::vector<char *> args(argv, argv + argc);
    // A writable array, because the argument list holds char pointers and a string literal is
    // const.
    char default_min_time[] = "--benchmark_min_time=0.2";
    // Goes in right after the program name, ahead of the user's own arguments.
    args.insert(args.begin() + 1, default_min_time);
    int num_args = static_cast<int>(args.size());
    // Initialize removes the flags it recognises and lowers num_args, so whatever remains is
    // unknown and ends the program with code 2 before a measurement starts.
    benchmark::Initialize(&num_args, args.data());
    if (benchmark::ReportUnrecognizedArguments(num_args, args.data())) return 2;
    RatioReporter reporter;
    // The reporter replaces the default console output, which it still prints through its base
    // class, and its Finalize adds the ratio table after the last run.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
