// cpu.cpp - which x86 fast paths the CPU supports, read once with CPUID and
// XGETBV on first use (never at load), and the test hook that limits them.
#include "cpu.h"

#include <atomic>

#include "internal.h"
#include "platform.h"

#if KT_X86_FAST_PATHS
#include <cpuid.h>
#endif

namespace {

using kt::cpu_detail::features;
using kt::cpu_detail::kDetected;
kt::OnceFlag detected = KT_ONCE_INIT;

#if KT_X86_FAST_PATHS
// XCR0, the state components the OS saves on a context switch. Read with the
// instruction's bytes, so no target attribute or -mxsave is needed.
uint64_t read_xcr0() {
    uint32_t lo, hi;
    __asm__ volatile(".byte 0x0f, 0x01, 0xd0" : "=a"(lo), "=d"(hi) : "c"(0));
    return uint64_t(hi) << 32 | lo;
}
#endif

// The SSE-only paths need no OS check: every system the library runs on
// saves the XMM registers (FXSAVE). Paths on YMM or ZMM registers also need
// OSXSAVE and the state bits in XCR0, as the CPUID bits alone do not say that
// the OS preserves those registers.
void detect() {
#if KT_X86_FAST_PATHS
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d)) {  // also false where CPUID is missing
        features.store(kt::kCpuPlain | kDetected, std::memory_order_release);
        return;
    }
    const bool sse2 = (d & bit_SSE2) != 0, ssse3 = sse2 && (c & bit_SSSE3) != 0;
    const bool aesni = sse2 && (c & bit_AES) != 0;
    const bool avx = (c & bit_AVX) != 0, osxsave = (c & bit_OSXSAVE) != 0;
    uint32_t f = kt::kCpuPlain;
    if (ssse3) f |= kt::kCpuSsse3;
    if (aesni) f |= kt::kCpuAesni;
    const uint64_t xcr0 = osxsave ? read_xcr0() : 0;
    const bool ymm_saved = (xcr0 & 0x6) == 0x6;     // XMM and YMM
    const bool zmm_saved = (xcr0 & 0xe6) == 0xe6;   // and opmask, ZMM0-15 upper, ZMM16-31
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d)) {  // false where leaf 7 is missing
        if (ssse3 && (b & bit_SHA) != 0) f |= kt::kCpuShani;
        const bool avx2 = avx && ymm_saved && (b & bit_AVX2) != 0;
        if (avx2) f |= kt::kCpuAvx2;
        const bool vaes = aesni && (c & bit_VAES) != 0;
        if (vaes && avx2) f |= kt::kCpuVaes256;
        const bool avx512 = (b & bit_AVX512F) && (b & bit_AVX512BW) && (b & bit_AVX512VL);
        if (vaes && avx2 && avx512 && zmm_saved) f |= kt::kCpuVaes512;
    }
    features.store(f | kDetected, std::memory_order_release);
#else
    features.store(kt::kCpuPlain | kDetected, std::memory_order_release);
#endif
}

}  // namespace

namespace kt {

namespace cpu_detail {
std::atomic<uint32_t> features{0};  // constant-initialised: nothing runs at load
std::atomic<uint32_t> allowed{kt::kCpuAll};

uint32_t detect_features() {
    run_once(detected, detect);
    return features.load(std::memory_order_acquire) & ~kDetected;
}
}  // namespace cpu_detail

bool cpu_use(uint32_t wanted) { return (cpu_usable() & wanted) == wanted; }

// The one place where mask 0 means more than "no instruction set".
uint32_t cpu_set_allowed(uint32_t mask) {
    return cpu_detail::allowed.exchange(mask == 0 ? 0 : mask | kCpuPlain, std::memory_order_relaxed);
}

}  // namespace kt
