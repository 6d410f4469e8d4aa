// cpu_paths.h - runs a test once on each implementation of a primitive: the
// portable code and the fast paths (SHA-NI; SSSE3, AES-NI and VAES on 256-
// and 512-bit registers; the plain-C ones), a fast path reported as skipped
// where the CPU lacks it or the target has none.
#ifndef KTBCRYPT_CPU_PATHS_H
#define KTBCRYPT_CPU_PATHS_H

#include <gtest/gtest.h>

#include "cpu.h"

enum class CpuPath { Portable, Fast };

inline const char *path_name(CpuPath p) { return p == CpuPath::Portable ? "Portable" : "Fast"; }
inline void PrintTo(CpuPath p, std::ostream *os) { *os << path_name(p); }

inline const auto kCpuPaths = ::testing::Values(CpuPath::Portable, CpuPath::Fast);
constexpr char kNoFastPath[] = "no fast path on this CPU or target";

// Makes every call take |path|; false when it is the fast path and
// |fast_available| says the CPU lacks it (the caller then skips).
inline bool use_cpu_path(CpuPath path, bool fast_available) {
    kt::cpu_force_portable(path == CpuPath::Portable);
    return path == CpuPath::Portable || fast_available;
}

// Takes |path| for a scope, then returns to the default (fast where present).
class ScopedCpuPath {
  public:
    explicit ScopedCpuPath(CpuPath path) { kt::cpu_force_portable(path == CpuPath::Portable); }
    ~ScopedCpuPath() { kt::cpu_force_portable(false); }
    ScopedCpuPath(const ScopedCpuPath &) = delete;
    ScopedCpuPath &operator=(const ScopedCpuPath &) = delete;
};

// The AES CBC implementations of rijndael_paths.h, each as the feature mask
// that selects it: a path added there gets its row here. The VAES paths
// decrypt only (encryption takes the portable code under their masks);
// without AES-NI in the mask they also take the short calls that AES-NI
// otherwise does. Mask 0 is the reference code, also for the plain-C fast
// paths of the other ciphers (kt::kCpuPlain), which every other mask keeps.
struct AesPath {
    const char *name;
    uint32_t mask;
};
inline constexpr AesPath kAesPaths[] = {
    {"Portable", 0},
    {"Ssse3", kt::kCpuSsse3},
    {"Aesni", kt::kCpuAesni},
    {"Vaes256", kt::kCpuAvx2 | kt::kCpuVaes256},
    {"Vaes512", kt::kCpuVaes512},
};
inline void PrintTo(const AesPath &p, std::ostream *os) { *os << p.name; }

// Whether the CPU has every feature in |mask| (the portable code needs none).
inline bool cpu_has(uint32_t mask) { return (kt::cpu_features() & mask) == mask; }

// Limits the features to |mask| for a scope, then returns to the default.
class ScopedCpuMask {
  public:
    explicit ScopedCpuMask(uint32_t mask) { kt::cpu_set_allowed(mask); }
    ~ScopedCpuMask() { kt::cpu_force_portable(false); }
    ScopedCpuMask(const ScopedCpuMask &) = delete;
    ScopedCpuMask &operator=(const ScopedCpuMask &) = delete;
};

// Base of a fixture whose parameter holds a CpuPath: SetUp in the derived
// class calls use_cpu_path, and the default comes back after each test.
template <typename Param>
class CpuPathTest : public ::testing::TestWithParam<Param> {
  protected:
    void TearDown() override { kt::cpu_force_portable(false); }
};

#endif  // KTBCRYPT_CPU_PATHS_H
