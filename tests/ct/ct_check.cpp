// ct_check.cpp - the constant-time check, run under valgrind memcheck. Every
// secret (key bytes, and for digests and ciphers the message) is marked
// undefined with memcheck's client request; memcheck then reports each
// conditional jump and each memory address that depends on it. Outputs are
// marked defined again before anything reads them, so only the library's own
// code can raise a report. Each case runs on one CPU path, forced through the
// test hook; a path the CPU (as valgrind presents it) lacks is reported as not
// checked, never as passed.
//
// Left out, by name, because their algorithms index tables with secrets: the
// DES and triple-DES rounds (OpenSSL's), Twofish, CAST-128, RC2 and RC4;
// jxz1, whose byte filter indexes the key block with register bytes (its
// feedback table could give way to eight masked XORs, but that measured a
// quarter to a third slower); and the AES table rounds, the reference for
// hosts without SSSE3.
#include <valgrind/memcheck.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cpu.h"
#include "ktbcrypt.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(seed + 37 * i + (i >> 3));
    return b;
}

void secret(Bytes &b) { VALGRIND_MAKE_MEM_UNDEFINED(b.data(), b.size()); }
void published(void *p, size_t n) { VALGRIND_MAKE_MEM_DEFINED(p, n); }
template <typename T>
T published(T v) {
    VALGRIND_MAKE_MEM_DEFINED(&v, sizeof v);
    return v;
}

struct Path {
    const char *name;
    uint32_t mask;  // the features the path may use; its own feature is the newest
};
// Each AES path with the features below it, as the dispatch would meet them.
constexpr uint32_t kAesni = kt::kCpuSsse3 | kt::kCpuAesni;
constexpr uint32_t kVaes256 = kAesni | kt::kCpuAvx2 | kt::kCpuVaes256;
constexpr Path kAesPaths[] = {
    {"ssse3", kt::kCpuSsse3},
    {"aesni", kAesni},
    {"vaes256", kVaes256},
    {"vaes512", kVaes256 | kt::kCpuVaes512},
};
constexpr Path kShaPaths[] = {{"portable", 0}, {"shani", kt::kCpuShani}};

int failures = 0, checked = 0, unchecked = 0;
std::vector<std::string> paths_missing;  // reported once each

// Runs |body| on |path| and reports what memcheck saw during it.
template <typename Body>
void check(const std::string &name, const Path &path, Body body) {
    const std::string label = name + " [" + path.name + "]";
    if ((kt::cpu_features() & path.mask) != path.mask) {
        ++unchecked;
        for (const std::string &p : paths_missing)
            if (p == path.name) return;
        paths_missing.push_back(path.name);
        std::printf(
            "NOT CHECKED  every case on the %s path: the CPU, as valgrind presents it, "
            "lacks its features\n",
            path.name);
        return;
    }
    kt::cpu_set_allowed(path.mask);
    const unsigned before = VALGRIND_COUNT_ERRORS;
    body();
    const unsigned reports = VALGRIND_COUNT_ERRORS - before;
    kt::cpu_set_allowed(kt::kCpuAll);
    ++checked;
    if (reports == 0) {
        std::printf("CLEAN        %s\n", label.c_str());
    } else {
        std::printf("LEAK         %s: %u memcheck reports\n", label.c_str(), reports);
        ++failures;
    }
}

// 37 blocks: more than any path keeps in flight, and not a multiple of it.
constexpr size_t kAesLen = 37 * 16;

void aes_general(const Path &path) {
    for (uint32_t bits : {128u, 192u, 256u}) {
        const std::string size = std::to_string(bits);
        Bytes key = pattern(bits / 8, uint8_t(bits)), ks(rijndael_key_size());
        check("rijndael_set_key " + size, path, [&] {
            secret(key);
            rijndael_set_key(key.data(), bits, ks.data());
        });
        for (bool decrypt : {false, true}) {
            Bytes data = pattern(kAesLen, 3), iv = pattern(16, 9);
            check(std::string(decrypt ? "rijndael_cbc_decrypt " : "rijndael_cbc_encrypt ") + size, path, [&] {
                secret(data);
                secret(iv);
                if (decrypt) rijndael_cbc_decrypt(data.data(), int32_t(data.size()), iv.data(), ks.data());
                else rijndael_cbc_encrypt(data.data(), int32_t(data.size()), iv.data(), ks.data());
                published(data.data(), data.size());
                published(iv.data(), iv.size());
            });
        }
    }
}

void aes_128_engine(const Path &path) {
    Bytes key = pattern(16, 77), ks(rijndael128_key_size());
    check("rijndael128_set_key", path, [&] {
        secret(key);
        published(rijndael128_set_key(key.data(), 128, ks.data()));
    });
    for (bool decrypt : {false, true}) {
        Bytes data = pattern(kAesLen, 5), iv = pattern(16, 11);
        check(decrypt ? "rijndael128_cbc_decrypt" : "rijndael128_cbc_encrypt", path, [&] {
            secret(data);
            secret(iv);
            if (decrypt) rijndael128_cbc_decrypt(data.data(), int32_t(data.size()), iv.data(), ks.data());
            else published(rijndael128_cbc_encrypt(data.data(), int32_t(data.size()), iv.data(), ks.data()));
            published(data.data(), data.size());
            published(iv.data(), iv.size());
        });
    }
}

// Message lengths around the block edges: the tail handling is where a
// length-dependent branch could turn into a data-dependent one.
constexpr uint32_t kMessageLens[] = {0, 1, 55, 56, 64, 119, 200};

void digests(const Path &path) {
    for (uint32_t len : kMessageLens) {
        const std::string n = " " + std::to_string(len) + " B";
        Bytes msg = pattern(len, 1), out(20);
        check("ktMD4 update/final" + n, path, [&] {
            Bytes ctx(ktMD4StateSize());
            secret(msg);
            ktMD4Init(ctx.data());
            ktMD4Update(ctx.data(), msg.data(), len);
            ktMD4Final(ctx.data(), out.data());
            published(out.data(), 16);
        });
        check("ktMD5 update/pad/final" + n, path, [&] {
            Bytes ctx(ktMD5StateSize());
            secret(msg);
            ktMD5Init(ctx.data());
            ktMD5Update(ctx.data(), msg.data(), len);
            ktMD5Final(ctx.data(), out.data());
            ktMD5Init(ctx.data());
            ktMD5Update(ctx.data(), msg.data(), len);
            ktMD5Pad(ctx.data());
            published(ctx.data(), ctx.size());
            published(out.data(), 16);
        });
        check("ktSHA1 update/pads/final" + n, path, [&] {
            Bytes ctx(ktSHA1StateSize());
            secret(msg);
            ktSHA1Init(ctx.data());
            ktSHA1Update(ctx.data(), msg.data(), len);
            ktSHA1Final(ctx.data(), out.data());
            for (void (*pad)(void *) : {ktSHA1Pad, ktSHA1Pad_new}) {
                ktSHA1Init(ctx.data());
                ktSHA1Update(ctx.data(), msg.data(), len);
                pad(ctx.data());
            }
            published(ctx.data(), ctx.size());
            published(out.data(), 20);
        });
        for (jx_md_type type : {jx_md_type(0), jx_md_type(1), jx_md_type(2)}) {
            const std::string alg = ktmd_get_name(type);
            for (uint32_t key_len : {1u, 20u, 64u}) {
                Bytes key = pattern(key_len, 200);
                const std::string k = n + ", " + std::to_string(key_len) + "-byte key";
                check("kt_md_hmac " + alg + k, path, [&] {
                    secret(msg);
                    secret(key);
                    published(kt_md_hmac(msg.data(), len, key.data(), key_len, out.data(), 20, type));
                    published(out.data(), 20);
                });
                check("kt_md_keyed_hash " + alg + k, path, [&] {
                    secret(msg);
                    secret(key);
                    published(kt_md_keyed_hash(msg.data(), len, key.data(), key_len, out.data(), 20, type));
                    published(out.data(), 20);
                });
            }
        }
    }
}

void des_weak_keys() {
    const Path any{"portable", 0};
    // A weak key (all 0x01), a semi-weak one, and an ordinary key: the time
    // and the path must not tell which, nor, for triple DES, which of K1-K3.
    const Bytes keys[] = {Bytes(8, 0x01), {0x01, 0xfe, 0x01, 0xfe, 0x01, 0xfe, 0x01, 0xfe}, pattern(8, 42)};
    for (const Bytes &k : keys) {
        Bytes key = k;
        check("ktdes_keyweak", any, [&] {
            secret(key);
            published(ktdes_keyweak(key.data()));
        });
        Bytes key3 = pattern(24, 7);
        std::memcpy(key3.data() + 8, k.data(), 8);
        check("kt3des_keyweak", any, [&] {
            secret(key3);
            published(kt3des_keyweak(key3.data()));
        });
    }
}

// A branch on a secret, which memcheck must report: run first and last, it
// shows that the reports are seen and still counted after every case.
bool control_is_seen() {
    Bytes b = pattern(1, 0);
    secret(b);
    const unsigned before = VALGRIND_COUNT_ERRORS;
    volatile int sink = 0;
    if (b[0] & 1) sink = sink + 1;
    return VALGRIND_COUNT_ERRORS > before;
}

}  // namespace

int main() {
    if (!RUNNING_ON_VALGRIND) {
        std::fprintf(stderr, "ct_check: run it under valgrind --tool=memcheck\n");
        return 2;
    }
    if (!control_is_seen()) {
        std::fprintf(stderr, "ct_check: memcheck did not report the control branch\n");
        return 2;
    }
    const Path table{"table", 0};
    check("rijndael_set_key 256", table, [] {
        Bytes key = pattern(32, 1), ks(rijndael_key_size());
        secret(key);
        rijndael_set_key(key.data(), 256, ks.data());
    });
    for (const Path &path : kAesPaths) {
        aes_general(path);
        aes_128_engine(path);
    }
    for (const Path &path : kShaPaths) digests(path);
    des_weak_keys();
    std::printf(
        "left out (secret-indexed tables of the algorithm): DES and triple-DES rounds, "
        "Twofish, CAST-128, RC2, RC4, jxz1, the AES table rounds\n");
    if (!control_is_seen()) {
        std::fprintf(stderr, "ct_check: memcheck stopped reporting before the end\n");
        return 2;
    }
    std::printf("%d checked, %d leaking, %d not checked\n", checked, failures, unchecked);
    return failures == 0 ? 0 : 1;
}
