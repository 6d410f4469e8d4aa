// bench.h - what the benchmark's files share: the prepared operations, the
// list they are registered in, the directions of a cipher and the names of
// the rows. bench.cpp registers and runs them and prints the ratio table;
// bench_ours.cpp adds the library's rows, bench_openssl.cpp, bench_nettle.cpp
// and bench_gcrypt.cpp its peers'.
#ifndef KTBCRYPT_BENCH_H
#define KTBCRYPT_BENCH_H

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bench_keys.h"
#include "cpu.h"

namespace bench {

using Bytes = std::vector<uint8_t>;
// One prepared operation over a buffer: keys are set up once, before timing.
using Operation = std::function<void(uint8_t *data, size_t len)>;
// Prepares an operation, or returns an empty one when the peer lacks it.
using Setup = std::function<Operation()>;

constexpr const char *kOurs = "ktbcrypt";

struct Entry {
    std::string primitive, impl;
    Setup setup;
    uint32_t cpu_mask;  // the CPU features the library may use while it runs
};
inline std::vector<Entry> &entries() {
    static std::vector<Entry> list;
    return list;
}
inline void add(const std::string &primitive, const std::string &impl, Setup setup,
                uint32_t cpu_mask = kt::kCpuAll) {
    entries().push_back({primitive, impl, std::move(setup), cpu_mask});
}

// Set when OpenSSL runs without AES-NI: only the "-noaesni" rows are measured.
inline bool masked_run() {
    const char *cap = std::getenv("OPENSSL_ia32cap");
    return cap != nullptr && *cap != 0;
}

enum Dir { kEnc, kDec };
constexpr Dir kDirs[] = {kEnc, kDec};
inline std::string dir_name(const std::string &cipher, Dir dir) {
    return cipher + (dir == kEnc ? "-enc" : "-dec");
}

// Each adds one library's rows (nettle's and libgcrypt's where the build
// found them).
void add_ours();
void add_openssl();
void add_nettle();
void add_gcrypt();

}  // namespace bench

#endif  // KTBCRYPT_BENCH_H
