// cpu.cpp - which x86 fast paths the CPU supports, read once with CPUID on
// first use (never at load), and the test hook that forces the portable code.
#include "cpu.h"

#include <atomic>

#include "internal.h"

#if KT_X86_FAST_PATHS
#include <cpuid.h>
#endif

namespace {

struct Features {
    bool aesni, shani;
};
Features features;  // zero until detect() has run
kt::OnceFlag detected = KT_ONCE_INIT;
std::atomic<bool> force_portable{false};  // constant-initialised: nothing runs at load

// The fast paths use SSE registers only, never AVX state. Saving those across
// context switches (FXSAVE) is what every system the library runs on does, so
// the CPUID bits are enough; an AVX path would also need OSXSAVE and XGETBV.
void detect() {
#if KT_X86_FAST_PATHS
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return;  // also false where CPUID is missing
    const bool sse2 = (d & bit_SSE2) != 0, ssse3 = (c & bit_SSSE3) != 0;
    features.aesni = sse2 && (c & bit_AES) != 0;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d))  // false where leaf 7 is missing
        features.shani = sse2 && ssse3 && (b & bit_SHA) != 0;
#endif
}

const Features &cpu_features() {
    kt::run_once(detected, detect);
    return features;
}

}  // namespace

namespace kt {

bool cpu_has_aesni() { return cpu_features().aesni; }
bool cpu_has_shani() { return cpu_features().shani; }

bool cpu_use_aesni() { return cpu_features().aesni && !force_portable.load(std::memory_order_relaxed); }
bool cpu_use_shani() { return cpu_features().shani && !force_portable.load(std::memory_order_relaxed); }

void cpu_force_portable(bool on) { force_portable.store(on, std::memory_order_relaxed); }

}  // namespace kt
