// speed.cpp - throughput of the shared library through its exported C API
// alone, so that the same program measures the Linux .so and the Windows DLL
// (run under Wine) and bench/dll.sh can set them side by side. It needs no
// Google Benchmark and no peer library: each row is timed with the
// platform's monotonic clock (QueryPerformanceCounter, clock_gettime) in
// batches of about --time seconds, one per row in each of --passes passes
// over all rows, and the best batch is kept.
//
// Output, one row per line: NAME SIZE MB/s (10^6 bytes per second); lines
// starting with '#' are comments.
//   ktbcrypt_speed [--time SECONDS] [--passes N] [FILTER...]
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

#include "bench_keys.h"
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

using bench::kIv;
using bench::kKey;

// A row's state: the prockey, of the size its family's query returns, and an
// IV that carries the chain from call to call, as a caller's would.
struct State {
    std::vector<uint8_t> ks;
    uint8_t iv[16];
    uint8_t out[20];
};

struct Row {
    const char *name;
    uint32_t (*ks_size)();  // the family's size query; no_key for the digests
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

// One row at one size, with its own prockey and IV.
struct Case {
    const Row *row;
    size_t len;
    State state;
    uint64_t num_calls;
    double best;  // bytes per second
};

// Seconds for the case's num_calls calls over len bytes at data.
double time_batch(Case &c, uint8_t *data) {
    const int32_t n = static_cast<int32_t>(c.len);
    const double start = now_seconds();
    for (uint64_t i = 0; i < c.num_calls; ++i) c.row->run(c.state, data, n);
    return now_seconds() - start;
}

// Sets the key up, then doubles the call count until a batch takes a tenth
// of the budget and scales it to fill the budget.
void calibrate(Case &c, uint8_t *data, double budget) {
    c.state.ks.resize(c.row->ks_size());
    c.row->schedule(c.state.ks.data());
    std::memcpy(c.state.iv, kIv, sizeof c.state.iv);
    c.num_calls = 1;
    double t = time_batch(c, data);
    while (t < budget / 10) {
        c.num_calls *= 2;
        t = time_batch(c, data);
    }
    c.num_calls = std::max<uint64_t>(1, static_cast<uint64_t>(static_cast<double>(c.num_calls) * budget / t));
}

void run_batch(Case &c, uint8_t *data) {
    const double t = time_batch(c, data);
    if (t > 0) c.best = std::max(c.best, static_cast<double>(c.num_calls) * static_cast<double>(c.len) / t);
}

bool selected(const char *name, const std::vector<const char *> &filters) {
    if (filters.empty()) return true;
    for (const char *f : filters)
        if (std::strstr(name, f) != nullptr) return true;
    return false;
}

int usage(const char *argv0) {
    std::fprintf(stderr, "usage: %s [--time SECONDS] [--passes N] [FILTER...]\n", argv0);
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    double budget = 0.1;
    int num_passes = 5;
    std::vector<const char *> filters;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--time") == 0 && i + 1 < argc) {
            budget = std::atof(argv[++i]);
            if (!(budget > 0)) return usage(argv[0]);
        } else if (std::strcmp(argv[i], "--passes") == 0 && i + 1 < argc) {
            num_passes = std::atoi(argv[++i]);
            if (num_passes < 1) return usage(argv[0]);
        } else if (argv[i][0] == '-') {
            return usage(argv[0]);
        } else {
            filters.push_back(argv[i]);
        }
    }
    std::printf("# ktbcrypt %s %s\n", __ktbcrypt_version_info->version_string,
                __ktbcrypt_version_info->configuration);
    std::printf("# best of %d passes, a batch of %.3g s per row and pass; data 64-byte aligned\n", num_passes,
                budget);
    std::printf("# %-22s %6s %10s\n", "row", "size", "MB/s");
    // One buffer for every row, at a 64-byte boundary as a caller's would
    // usually be; its contents do not change the time of any row.
    std::vector<uint8_t> storage(kSizes[2] + 64, 0xa5);
    uint8_t *data = storage.data() + (64 - reinterpret_cast<uintptr_t>(storage.data()) % 64) % 64;
    // Each pass times every case once, so a case's batches are spread over
    // the whole run and a burst of load from elsewhere spoils one at most.
    std::vector<Case> cases;
    for (const Row &row : kRows)
        if (selected(row.name, filters))
            for (size_t len : kSizes) cases.push_back(Case{&row, len, State(), 0, 0});
    for (Case &c : cases) calibrate(c, data, budget);
    for (int pass = 0; pass < num_passes; ++pass)
        for (Case &c : cases) run_batch(c, data);
    for (const Case &c : cases)
        std::printf("%-24s %6u %10.1f\n", c.row->name, static_cast<unsigned>(c.len), c.best / 1e6);
    return 0;
}
