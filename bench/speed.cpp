// speed.cpp - throughput of the shared library through its exported C API
// alone, so that the same program measures the Linux .so and the Windows DLL
// (run under Wine) and bench/dll.sh can set them side by side. It needs no
// Google Benchmark and no peer library: each row is timed with the
// platform's monotonic clock (QueryPerformanceCounter, clock_gettime) in
// batches of about --time seconds, and the best of --reps batches is kept.
//
// Output, one row per line: NAME SIZE MB/s (10^6 bytes per second); lines
// starting with '#' are comments.
//   ktbcrypt_speed [--time SECONDS] [--reps N] [FILTER...]
// A FILTER keeps the rows whose name contains it.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <time.h>
#endif

#include "ktbcrypt.h"

namespace {

double now_seconds() {
#if defined(_WIN32)
    static const double tick = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return 1.0 / static_cast<double>(f.QuadPart);
    }();
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    return static_cast<double>(c.QuadPart) * tick;
#else
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
#endif
}

// Fixed, public keys: only the time matters here. The DES keys are not weak.
const uint8_t kKey[32] = {0x3b, 0x5c, 0x7d, 0x9e, 0xb3, 0xd4, 0xf5, 0x16, 0x37, 0x58, 0x79,
                          0x9a, 0xbb, 0xdc, 0xfd, 0x1e, 0x2f, 0x40, 0x61, 0x82, 0xa3, 0xc4,
                          0xe5, 0x06, 0x27, 0x48, 0x69, 0x8a, 0xab, 0xcc, 0xed, 0x0e};
const uint8_t kIv[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                         0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};

// A row's state: the prockey, of the size its family's query returns, and an
// IV that carries the chain from call to call, as a caller's would.
struct State {
    std::vector<uint8_t> ks;
    uint8_t iv[16];
    uint8_t out[20];
};

struct Row {
    const char *name;
    uint32_t (*ks_size)();  // null for the digests
    void (*schedule)(uint8_t *ks);
    void (*run)(State &s, uint8_t *data, int32_t len);
};

uint32_t no_key() { return 0; }
void no_schedule(uint8_t *) {}

const Row kRows[] = {
    {"md5", no_key, no_schedule,
     [](State &s, uint8_t *d, int32_t n) { ktMD5(d, static_cast<uint32_t>(n), s.out); }},
    {"sha1", no_key, no_schedule,
     [](State &s, uint8_t *d, int32_t n) { ktSHA1(d, static_cast<uint32_t>(n), s.out); }},
    {"hmac-sha1", no_key, no_schedule,
     [](State &s, uint8_t *d, int32_t n) {
         kt_md_hmac(d, static_cast<uint32_t>(n), kKey, 16, s.out, sizeof s.out, JX_MD_SHA1);
     }},
    // The AES-128 engine, then the general interface at 128 and 256 bits.
    {"aes-128-cbc-enc", rijndael128_key_size, [](uint8_t *ks) { rijndael128_set_key(kKey, 128, ks); },
     [](State &s, uint8_t *d, int32_t n) { rijndael128_cbc_encrypt(d, n, s.iv, s.ks.data()); }},
    {"aes-128-cbc-dec", rijndael128_key_size, [](uint8_t *ks) { rijndael128_set_key(kKey, 128, ks); },
     [](State &s, uint8_t *d, int32_t n) { rijndael128_cbc_decrypt(d, n, s.iv, s.ks.data()); }},
    {"aes-128-cbc-enc-general", rijndael_key_size, [](uint8_t *ks) { rijndael_set_key(kKey, 128, ks); },
     [](State &s, uint8_t *d, int32_t n) { rijndael_cbc_encrypt(d, n, s.iv, s.ks.data()); }},
    {"aes-128-cbc-dec-general", rijndael_key_size, [](uint8_t *ks) { rijndael_set_key(kKey, 128, ks); },
     [](State &s, uint8_t *d, int32_t n) { rijndael_cbc_decrypt(d, n, s.iv, s.ks.data()); }},
    {"aes-256-cbc-enc", rijndael_key_size, [](uint8_t *ks) { rijndael_set_key(kKey, 256, ks); },
     [](State &s, uint8_t *d, int32_t n) { rijndael_cbc_encrypt(d, n, s.iv, s.ks.data()); }},
    {"aes-256-cbc-dec", rijndael_key_size, [](uint8_t *ks) { rijndael_set_key(kKey, 256, ks); },
     [](State &s, uint8_t *d, int32_t n) { rijndael_cbc_decrypt(d, n, s.iv, s.ks.data()); }},
    {"des-cbc-enc", ktdes_prockey_size, [](uint8_t *ks) { ktdes_prockey(kKey, ks); },
     [](State &s, uint8_t *d, int32_t n) { ktdes_cbc_encrypt(d, n, s.ks.data(), s.iv); }},
    {"des-cbc-dec", ktdes_prockey_size, [](uint8_t *ks) { ktdes_prockey(kKey, ks); },
     [](State &s, uint8_t *d, int32_t n) { ktdes_cbc_decrypt(d, n, s.ks.data(), s.iv); }},
    {"des-ede3-cbc-enc", kt3des_prockey_size, [](uint8_t *ks) { kt3des_prockey(kKey, ks); },
     [](State &s, uint8_t *d, int32_t n) { kt3des_cbc_encrypt(d, n, s.ks.data(), s.iv); }},
    {"des-ede3-cbc-dec", kt3des_prockey_size, [](uint8_t *ks) { kt3des_prockey(kKey, ks); },
     [](State &s, uint8_t *d, int32_t n) { kt3des_cbc_decrypt(d, n, s.ks.data(), s.iv); }},
    {"twofish-128-cbc-enc", kttwofish_prockey_size, [](uint8_t *ks) { kttwofish_prockey(kKey, ks, 128); },
     [](State &s, uint8_t *d, int32_t n) { kttwofish_cbc_encrypt(d, n, s.ks.data(), s.iv); }},
    {"twofish-128-cbc-dec", kttwofish_prockey_size, [](uint8_t *ks) { kttwofish_prockey(kKey, ks, 128); },
     [](State &s, uint8_t *d, int32_t n) { kttwofish_cbc_decrypt(d, n, s.ks.data(), s.iv); }},
    {"cast5-cbc-enc", ktcast_prockey_size, [](uint8_t *ks) { ktcast_prockey(ks, kKey, 16); },
     [](State &s, uint8_t *d, int32_t n) { ktcast_cbc_encrypt(d, n, s.ks.data(), s.iv); }},
    {"cast5-cbc-dec", ktcast_prockey_size, [](uint8_t *ks) { ktcast_prockey(ks, kKey, 16); },
     [](State &s, uint8_t *d, int32_t n) { ktcast_cbc_decrypt(d, n, s.ks.data(), s.iv); }},
    {"rc4", ktrc4_prockey_size, [](uint8_t *ks) { ktrc4_prepare_key(kKey, 16, ks); },
     [](State &s, uint8_t *d, int32_t n) { kt_rc4(d, n, s.ks.data()); }},
};

const size_t kSizes[] = {64, 1024, 16384};

// Seconds for num_calls calls of the row over len bytes.
double time_batch(const Row &row, State &s, uint8_t *data, int32_t len, uint64_t num_calls) {
    const double start = now_seconds();
    for (uint64_t i = 0; i < num_calls; ++i) row.run(s, data, len);
    return now_seconds() - start;
}

// Bytes per second: the call count is doubled until a batch takes a tenth of
// the budget, scaled to fill it, and the fastest of num_reps batches wins.
double measure(const Row &row, uint8_t *data, size_t len, double budget, int num_reps) {
    State s;
    s.ks.resize(row.ks_size());
    row.schedule(s.ks.data());
    std::memcpy(s.iv, kIv, sizeof s.iv);
    const int32_t n = static_cast<int32_t>(len);
    uint64_t num_calls = 1;
    double t = time_batch(row, s, data, n, num_calls);
    while (t < budget / 10) {
        num_calls *= 2;
        t = time_batch(row, s, data, n, num_calls);
    }
    num_calls = std::max<uint64_t>(1, static_cast<uint64_t>(static_cast<double>(num_calls) * budget / t));
    double best = 0;
    for (int r = 0; r < num_reps; ++r) {
        t = time_batch(row, s, data, n, num_calls);
        if (t > 0) best = std::max(best, static_cast<double>(num_calls) * static_cast<double>(len) / t);
    }
    return best;
}

bool selected(const char *name, const std::vector<const char *> &filters) {
    if (filters.empty()) return true;
    for (const char *f : filters)
        if (std::strstr(name, f) != nullptr) return true;
    return false;
}

int usage(const char *argv0) {
    std::fprintf(stderr, "usage: %s [--time SECONDS] [--reps N] [FILTER...]\n", argv0);
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    double budget = 0.15;
    int num_reps = 5;
    std::vector<const char *> filters;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--time") == 0 && i + 1 < argc) {
            budget = std::atof(argv[++i]);
            if (!(budget > 0)) return usage(argv[0]);
        } else if (std::strcmp(argv[i], "--reps") == 0 && i + 1 < argc) {
            num_reps = std::atoi(argv[++i]);
            if (num_reps < 1) return usage(argv[0]);
        } else if (argv[i][0] == '-') {
            return usage(argv[0]);
        } else {
            filters.push_back(argv[i]);
        }
    }
    std::printf("# ktbcrypt %s %s\n", __ktbcrypt_version_info->version_string,
                __ktbcrypt_version_info->configuration);
    std::printf("# best of %d batches of %.3g s; data 64-byte aligned\n", num_reps, budget);
    std::printf("# %-22s %6s %10s\n", "row", "size", "MB/s");
    // One buffer for every row, at a 64-byte boundary as a caller's would
    // usually be; its contents do not change the time of any row.
    std::vector<uint8_t> storage(kSizes[2] + 64, 0xa5);
    uint8_t *data = storage.data() + (64 - reinterpret_cast<uintptr_t>(storage.data()) % 64) % 64;
    for (const Row &row : kRows) {
        if (!selected(row.name, filters)) continue;
        for (size_t len : kSizes) {
            const double rate = measure(row, data, len, budget, num_reps);
            std::printf("%-24s %6u %10.1f\n", row.name, static_cast<unsigned>(len), rate / 1e6);
            std::fflush(stdout);
        }
    }
    return 0;
}
