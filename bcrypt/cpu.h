// cpu.h - which x86 features the optional fast paths may use: read with CPUID
// (and XGETBV for the vector state) once, on first use, and a test hook that
// limits them. The portable code stays the reference and is always built; a
// fast path reads and writes the same prockey, IV and context bytes.
// Not installed; nothing here is exported.
#ifndef KTBCRYPT_CPU_H
#define KTBCRYPT_CPU_H

#include <atomic>
#include <cstdint>

// Only GCC-compatible x86 compilers build the fast paths (per-function target
// attributes, <cpuid.h>); every other target compiles the portable code alone.
#if (defined(__i386__) || defined(__x86_64__)) && defined(__GNUC__)
#define KT_X86_FAST_PATHS 1
#else
#define KT_X86_FAST_PATHS 0
#endif

// Which families' optional paths are built. Function-like, so that a unit
// testing one without this header fails to compile, where an object-like
// macro would read 0 under #if (or quietly drop the path under defined()).
#define KT_HAVE_AES_X86()     KT_X86_FAST_PATHS  // SSSE3, AES-NI, VAES: rijndael_paths.h
#define KT_HAVE_TWOFISH_X86() KT_X86_FAST_PATHS  // the SSSE3 and AVX2 table builders

// Compiled SSE code may keep 16-byte values on the stack with aligned
// accesses, which 32-bit Windows callers do not guarantee (4 bytes only); on
// 32-bit x86 each fast path's entry point realigns the stack.
#if KT_X86_FAST_PATHS && defined(__i386__)
#define KT_FAST_PATH_ENTRY __attribute__((force_align_arg_pointer))
#else
#define KT_FAST_PATH_ENTRY
#endif

namespace kt {

// One bit per feature set a fast path needs; each includes what it relies on.
enum CpuFeature : uint32_t {
    kCpuSsse3 = 1u << 0,    // SSE2 and SSSE3
    kCpuAesni = 1u << 1,    // AES-NI and SSE2
    kCpuShani = 1u << 2,    // the SHA extensions, SSSE3 and SSE2
    kCpuAvx2 = 1u << 3,     // AVX and AVX2, with the YMM state saved by the OS
    kCpuVaes256 = 1u << 4,  // VAES on YMM registers: AES-NI and kCpuAvx2 as well
    kCpuVaes512 = 1u << 5,  // VAES on ZMM registers: AVX-512 F, BW and VL, ZMM state saved
    // The plain-C fast paths, which any CPU runs: CAST-128's word chain and
    // interleaved decryption, Twofish's full tables, RC4's word-wise XOR.
    // Detected everywhere; only mask 0 withdraws it (cpu_set_allowed), so
    // that mask 0 runs the reference code throughout.
    kCpuPlain = 1u << 30,
    kCpuAll = ~0u,
};

namespace cpu_detail {
// What detection found, with kDetected set once it has run, so that every
// later reading is one load and inlined into the caller; and the test hook's
// mask. Only cpu.cpp writes them.
constexpr uint32_t kDetected = 1u << 31;
extern std::atomic<uint32_t> features;
extern std::atomic<uint32_t> allowed;
uint32_t detect_features();  // runs detection once; the features without kDetected
}  // namespace cpu_detail

// What the CPU offers; kCpuPlain alone off x86.
inline uint32_t cpu_features() {
    const uint32_t f = cpu_detail::features.load(std::memory_order_acquire);
    return (f & cpu_detail::kDetected) != 0 ? f & ~cpu_detail::kDetected : cpu_detail::detect_features();
}

// Whether a call may take the path that needs |features| (all of them): the
// CPU has them and the test hook allows them.
bool cpu_use(uint32_t features);

// The features a call may use, for a unit that chooses among several paths
// with one reading.
inline uint32_t cpu_usable() { return cpu_features() & cpu_detail::allowed.load(std::memory_order_relaxed); }

// Test hook, not exported (the library has no configuration): only the
// features in |mask| are used from now on (kCpuAll, the default, lifts the
// limit). Mask 0 sends every call down the reference code: it alone also
// withdraws kCpuPlain, which any other mask keeps. Returns the old mask.
uint32_t cpu_set_allowed(uint32_t mask);
inline void cpu_force_portable(bool on) { cpu_set_allowed(on ? 0u : uint32_t(kCpuAll)); }

// True while the test hook allows no feature at all (mask 0): the same as
// !cpu_use(kCpuPlain), for the units that still ask it this way.
inline bool cpu_portable_only() { return !cpu_use(kCpuPlain); }

inline bool cpu_has_aesni() { return (cpu_features() & kCpuAesni) != 0; }
inline bool cpu_has_shani() { return (cpu_features() & kCpuShani) != 0; }
inline bool cpu_use_aesni() { return cpu_use(kCpuAesni); }
inline bool cpu_use_shani() { return cpu_use(kCpuShani); }

}  // namespace kt

#endif  // KTBCRYPT_CPU_H
