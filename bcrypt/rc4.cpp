// rc4.cpp - the RC4 stream cipher over a caller-owned 258-byte state: the
// permutation S[256], then the indices x and y. The key schedule and the
// keystream are the ones whose outputs RFC 6229 lists.
#include <atomic>

#include "cpu.h"
#include "internal.h"
#include "platform.h"
#include "rc4.h"

#if KT_X86_FAST_PATHS
#include <cpuid.h>
#include <emmintrin.h>
#include <immintrin.h>
#endif

namespace {

// Prockey layout: plain bytes, so any alignment serves.
constexpr size_t kX = 256, kY = 257;
static_assert(kY + 1 == KT_RC4_PROCKEY_SIZE, "RC4 prockey layout");

// One keystream step over S held as T (the prockey's bytes, or the word
// form's 32-bit copy); returns the keystream byte. The indices and values
// are held in full-width integers (x and y reduced modulo 256), which 32-bit
// x86 keeps in any register, not only the four with byte halves.
template <typename T>
inline uint32_t rc4_step(T *s, unsigned &x, unsigned &y) {
    x = (x + 1) & 0xff;
    const unsigned sx = s[x];
    y = (y + sx) & 0xff;
    const unsigned sy = s[y];
    s[x] = T(sy);
    s[y] = T(sx);
    return s[(sx + sy) & 0xff] & 0xff;
}

// XORs the keystream into |len| bytes at p. Four keystream bytes go into one
// word XOR, which halves the memory operations of the byte-by-byte loop.
void rc4_xor(uint8_t *s, unsigned &x_io, unsigned &y_io, uint8_t *p, size_t len) {
    unsigned x = x_io, y = y_io;  // in registers, not behind the references
    size_t i = 0;
    for (; i + 4 <= len; i += 4) {
        uint32_t k = rc4_step(s, x, y);
        k |= uint32_t(rc4_step(s, x, y)) << 8;
        k |= uint32_t(rc4_step(s, x, y)) << 16;
        k |= uint32_t(rc4_step(s, x, y)) << 24;
        kt::store_le32(p + i, kt::load_le32(p + i) ^ k);
    }
    for (; i < len; ++i) p[i] ^= uint8_t(rc4_step(s, x, y));
    x_io = x;
    y_io = y;
}

// The byte-by-byte loop: the portable code, taken under the test hook's
// mask 0; every loop gives the same bytes and leaves the same state.
void rc4_xor_bytes(uint8_t *s, unsigned &x, unsigned &y, uint8_t *p, size_t len) {
    for (size_t i = 0; i < len; ++i) p[i] ^= uint8_t(rc4_step(s, x, y));
}

// (a + b) mod 256 for a and b below 256. On x86 one byte add: the carry out
// of the low byte is dropped and the upper bits of a stay zero, so no mask
// follows it on the chain that runs through y from step to step.
inline unsigned add_mod256(unsigned a, unsigned b) {
#if KT_X86_FAST_PATHS
    __asm__("addb %b1, %b0" : "+q"(a) : "q"(b) : "cc");
    return a;
#else
    return (a + b) & 0xff;
#endif
}

// One step of the word form at x = xi, with sx = w[xi] read beforehand; reads
// the next step's S[x] from w[next_xi] after the store to S[y] (which it may
// be) and before the store to S[x] (which it never is), so it always sees the
// value the next step needs.
inline uint32_t word_step(uint32_t *w, unsigned xi, unsigned next_xi, unsigned &y, unsigned &sx) {
    y = add_mod256(y, sx);
    const unsigned sy = w[y];
    w[y] = sx;
    const unsigned next_sx = w[next_xi];
    w[xi] = sy;
    const uint32_t k = w[add_mod256(sx, sy)] & 0xff;
    sx = next_sx;
    return k;
}

// The word form's copies of S: bytes to words at the start of a call, words
// back to bytes at its end; with AVX2 or SSE2 where the CPU has them, and as
// four bytes to one word access otherwise.
enum class Copies { kScalar, kSse2, kAvx2 };

#if KT_X86_FAST_PATHS
#define KT_RC4_SSE2 KT_FAST_PATH_ENTRY __attribute__((target("sse2")))
#define KT_RC4_AVX2 KT_FAST_PATH_ENTRY __attribute__((target("avx2")))
KT_RC4_SSE2 void widen_sse2(const uint8_t *s, uint32_t *w) {
    const __m128i zero = _mm_setzero_si128();
    for (size_t c = 0; c < 256; c += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + c));
        const __m128i lo = _mm_unpacklo_epi8(v, zero), hi = _mm_unpackhi_epi8(v, zero);
        __m128i *out = reinterpret_cast<__m128i *>(w + c);
        _mm_storeu_si128(out, _mm_unpacklo_epi16(lo, zero));
        _mm_storeu_si128(out + 1, _mm_unpackhi_epi16(lo, zero));
        _mm_storeu_si128(out + 2, _mm_unpacklo_epi16(hi, zero));
        _mm_storeu_si128(out + 3, _mm_unpackhi_epi16(hi, zero));
    }
}
// Every word is below 256, so the saturating packs keep it as it is.
KT_RC4_SSE2 void narrow_sse2(const uint32_t *w, uint8_t *s) {
    for (size_t c = 0; c < 256; c += 16) {
        const __m128i *in = reinterpret_cast<const __m128i *>(w + c);
        const __m128i a = _mm_packs_epi32(_mm_loadu_si128(in), _mm_loadu_si128(in + 1));
        const __m128i b = _mm_packs_epi32(_mm_loadu_si128(in + 2), _mm_loadu_si128(in + 3));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(s + c), _mm_packus_epi16(a, b));
    }
}
// Eight bytes zero-extended to eight words per instruction.
KT_RC4_AVX2 void widen_avx2(const uint8_t *s, uint32_t *w) {
    for (size_t c = 0; c < 256; c += 8) {
        const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(s + c));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(w + c), _mm256_cvtepu8_epi32(v));
    }
}
// The packs work within each 128-bit half, which leaves the 32 bytes in
// groups of four in the order 0 2 4 6 1 3 5 7; one permutation puts them back.
KT_RC4_AVX2 void narrow_avx2(const uint32_t *w, uint8_t *s) {
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    for (size_t c = 0; c < 256; c += 32) {
        const __m256i *in = reinterpret_cast<const __m256i *>(w + c);
        const __m256i a = _mm256_packs_epi32(_mm256_loadu_si256(in), _mm256_loadu_si256(in + 1));
        const __m256i b = _mm256_packs_epi32(_mm256_loadu_si256(in + 2), _mm256_loadu_si256(in + 3));
        const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(a, b), order);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(s + c), bytes);
    }
}
#endif

// AVX2 where the CPU-feature hook allows it; SSE2 comes with SSSE3 (the
// hook's lowest set).
inline Copies copies_for_cpu() {
#if KT_X86_FAST_PATHS
    const uint32_t f = kt::cpu_usable();
    if ((f & kt::kCpuAvx2) != 0) return Copies::kAvx2;
    if ((f & kt::kCpuSsse3) != 0) return Copies::kSse2;
#endif
    return Copies::kScalar;
}

void widen(const uint8_t *s, uint32_t *w, Copies how) {
#if KT_X86_FAST_PATHS
    if (how == Copies::kAvx2) return widen_avx2(s, w);
    if (how == Copies::kSse2) return widen_sse2(s, w);
#endif
    (void)how;
    for (size_t c = 0; c < 256; c += 4) {
        const uint32_t v = kt::load_le32(s + c);
        w[c] = v & 0xff;
        w[c + 1] = (v >> 8) & 0xff;
        w[c + 2] = (v >> 16) & 0xff;
        w[c + 3] = v >> 24;
    }
}

void narrow(const uint32_t *w, uint8_t *s, Copies how) {
#if KT_X86_FAST_PATHS
    if (how == Copies::kAvx2) return narrow_avx2(w, s);
    if (how == Copies::kSse2) return narrow_sse2(w, s);
#endif
    (void)how;
    for (size_t c = 0; c < 256; c += 4)
        kt::store_le32(s + c, w[c] | w[c + 1] << 8 | w[c + 2] << 16 | w[c + 3] << 24);
}

// Eight word-form steps at a time, |groups| times, from x + 1 = nx (a
// multiple of 8, so the eight x are fixed offsets from one base); the
// keystream bytes are XORed into p as two words. The portable loop.
[[maybe_unused]] void word_groups_c(uint32_t *w, unsigned &nx_io, unsigned &y_io, uint8_t *p, size_t groups) {
    unsigned nx = nx_io, y = y_io;
    unsigned sx = w[nx];
    for (; groups != 0; --groups, p += 8) {
        const unsigned after = (nx + 8) & 0xff;
        if constexpr (sizeof(void *) == 8) {  // one register holds the eight keystream bytes
            uint64_t k = 0;
#pragma GCC unroll 8
            for (unsigned b = 0; b < 7; ++b)
                k |= uint64_t(word_step(w, nx + b, nx + b + 1, y, sx)) << (8 * b);
            k |= uint64_t(word_step(w, nx + 7, after, y, sx)) << 56;
            kt::store_le32(p, kt::load_le32(p) ^ uint32_t(k));
            kt::store_le32(p + 4, kt::load_le32(p + 4) ^ uint32_t(k >> 32));
        } else {  // two words of four, each XORed in as soon as it is full
            uint32_t k = word_step(w, nx, nx + 1, y, sx);
            k |= word_step(w, nx + 1, nx + 2, y, sx) << 8;
            k |= word_step(w, nx + 2, nx + 3, y, sx) << 16;
            k |= word_step(w, nx + 3, nx + 4, y, sx) << 24;
            kt::store_le32(p, kt::load_le32(p) ^ k);
            k = word_step(w, nx + 4, nx + 5, y, sx);
            k |= word_step(w, nx + 5, nx + 6, y, sx) << 8;
            k |= word_step(w, nx + 6, nx + 7, y, sx) << 16;
            k |= word_step(w, nx + 7, after, y, sx) << 24;
            kt::store_le32(p + 4, kt::load_le32(p + 4) ^ k);
        }
        nx = after;
    }
    nx_io = nx;
    y_io = y;
}

#if KT_X86_FAST_PATHS && defined(__x86_64__)
// The same groups in x86-64 assembly, the eight steps of a group in one
// register each for S[x] (alternating between two) and the keystream. Per
// step: y advances by a byte add (the carry out is dropped, the upper bits
// stay zero); S[y] is read and S[x] stored there; the next step's S[x] is
// read after that store (which may have been to it); S[y]'s old value goes to
// x; the keystream index is the byte sum of the two, and its byte goes into
// the low byte of k, which then turns right by eight, so that after eight
// steps k holds the eight bytes in order. cur8 and cur32 name the register
// with this step's S[x], next32 the one for the next step's.
#define KT_RC4_STEP(b, cur8, cur32, next32, next_at) \
    "addb   " cur8                                   \
    ", %b[y]\n\t"                                    \
    "movl   (%[w],%q[y],4), %k[t]\n\t"               \
    "movl   " cur32                                  \
    ", (%[w],%q[y],4)\n\t"                           \
    "movl   " next_at ", " next32                    \
    "\n\t"                                           \
    "movl   %k[t], " #b                              \
    "*4(%[w],%q[nx],4)\n\t"                          \
    "addb   " cur8                                   \
    ", %b[t]\n\t"                                    \
    "movzbl %b[t], %k[t]\n\t"                        \
    "movb   (%[w],%q[t],4), %b[k]\n\t"               \
    "rorq   $8, %q[k]\n\t"
#define KT_RC4_STEP_IN(...) KT_RC4_STEP(__VA_ARGS__)
#define KT_RC4_BP           "%%bpl", "%%ebp", "%k[sn]"
#define KT_RC4_SN           "%b[sn]", "%k[sn]", "%%ebp"
// The registers are named, not left to the compiler: on AMD family 19h the
// same loop ran markedly faster with the even steps' S[x] in rbp than in any
// other register tried (docs/benchmarks.md; the cause was not found). The
// frame pointer may be in rbp, so the loop keeps rbp's value in r12 and puts
// it back; no operand is in rbp.
void word_groups(uint32_t *w, unsigned &nx_io, unsigned &y_io, uint8_t *p, size_t groups) {
    // Every value is read before the register variables are set: a call in
    // between (an instrumented memory read, say) could overwrite them.
    const uint64_t nx_in = nx_io, y_in = y_io, sx_in = w[nx_io];
    register uint64_t nx asm("rdx") = nx_in;
    register uint64_t y asm("rsi") = y_in;
    register uint64_t sx0 asm("r8") = sx_in;
    register uint64_t sn asm("r9"), t asm("rax"), after asm("r15"), saved asm("r12");
    register uint64_t k asm("r11") = 0;
    register uint32_t *wr asm("rcx") = w;
    register uint8_t *pr asm("r10") = p;
    register size_t n asm("rdi") = groups;
    __asm__ volatile(
        "movq   %%rbp, %[saved]\n\t"
        "movl   %k[sx0], %%ebp\n\t"
        "1:\n\t"
        "leal   8(%k[nx]), %k[after]\n\t"
        "movzbl %b[after], %k[after]\n\t"
        KT_RC4_STEP_IN(0, KT_RC4_BP, "4(%[w],%q[nx],4)")
        KT_RC4_STEP_IN(1, KT_RC4_SN, "8(%[w],%q[nx],4)")
        KT_RC4_STEP_IN(2, KT_RC4_BP, "12(%[w],%q[nx],4)")
        KT_RC4_STEP_IN(3, KT_RC4_SN, "16(%[w],%q[nx],4)")
        KT_RC4_STEP_IN(4, KT_RC4_BP, "20(%[w],%q[nx],4)")
        KT_RC4_STEP_IN(5, KT_RC4_SN, "24(%[w],%q[nx],4)")
        KT_RC4_STEP_IN(6, KT_RC4_BP, "28(%[w],%q[nx],4)")
        KT_RC4_STEP_IN(7, KT_RC4_SN, "(%[w],%q[after],4)")
        "xorq   %q[k], (%[p])\n\t"
        "addq   $8, %[p]\n\t"
        "movl   %k[after], %k[nx]\n\t"
        "decq   %[n]\n\t"
        "jnz    1b\n\t"
        "movq   %[saved], %%rbp\n\t"
        : [nx] "+r"(nx), [y] "+r"(y), [sn] "=&r"(sn), [t] "=&r"(t), [k] "+r"(k), [after] "=&r"(after),
          [saved] "=&r"(saved), [p] "+r"(pr), [n] "+r"(n)
        : [w] "r"(wr), [sx0] "r"(sx0)
        : "cc", "memory");
    nx_io = unsigned(nx);
    y_io = unsigned(y);
}
#undef KT_RC4_STEP
#undef KT_RC4_STEP_IN
#undef KT_RC4_BP
#undef KT_RC4_SN
#elif KT_X86_FAST_PATHS && defined(__i386__)
// The same groups in 32-bit x86 assembly, in six registers, so that it
// builds whether or not ebp holds the frame pointer (the compiler keeps the
// GOT address of position-independent code elsewhere around it): S's base,
// the base of the group's eight x, y, S[x], the keystream index and the
// keystream word, the last four in registers with a low byte; p and the
// group count stay in memory. One register holds S[x], so the next one is
// read once the keystream index is formed (a seventh register for it, taken
// from ebp, measured no faster); each four keystream bytes are XORed in as
// one word.
#define KT_RC4_STEP(b, load_next)        \
    "addb   %b[sx], %b[y]\n\t"           \
    "movl   (%[w],%[y],4), %[t]\n\t"     \
    "movl   %[sx], (%[w],%[y],4)\n\t"    \
    "movl   %[t], " #b                   \
    "*4(%[wx])\n\t"                      \
    "addb   %b[sx], %b[t]\n\t" load_next \
    "movzbl %b[t], %[t]\n\t"             \
    "movb   (%[w],%[t],4), %b[k]\n\t"    \
    "rorl   $8, %[k]\n\t"
void word_groups(uint32_t *w, unsigned &nx_io, unsigned &y_io, uint8_t *p, size_t groups) {
    uint32_t *wx = w + nx_io;
    unsigned y = y_io, sx = *wx, t, k = 0;
    __asm__ volatile(
        "1:\n\t"
        KT_RC4_STEP(0, "movl   4(%[wx]), %[sx]\n\t")
        KT_RC4_STEP(1, "movl   8(%[wx]), %[sx]\n\t")
        KT_RC4_STEP(2, "movl   12(%[wx]), %[sx]\n\t")
        KT_RC4_STEP(3, "movl   16(%[wx]), %[sx]\n\t")
        "movl   %[p], %[t]\n\t"
        "xorl   %[k], (%[t])\n\t"
        KT_RC4_STEP(4, "movl   20(%[wx]), %[sx]\n\t")
        KT_RC4_STEP(5, "movl   24(%[wx]), %[sx]\n\t")
        KT_RC4_STEP(6, "movl   28(%[wx]), %[sx]\n\t")
        KT_RC4_STEP(7, "")
        // The next x is 8 on, modulo 256.
        "movl   %[wx], %[t]\n\t"
        "subl   %[w], %[t]\n\t"
        "addl   $32, %[t]\n\t"
        "andl   $1023, %[t]\n\t"
        "addl   %[w], %[t]\n\t"
        "movl   %[t], %[wx]\n\t"
        "movl   (%[wx]), %[sx]\n\t"
        "movl   %[p], %[t]\n\t"
        "xorl   %[k], 4(%[t])\n\t"
        "addl   $8, %[t]\n\t"
        "movl   %[t], %[p]\n\t"
        "decl   %[n]\n\t"
        "jnz    1b\n\t"
        : [wx] "+r"(wx), [y] "+q"(y), [sx] "+q"(sx), [t] "=&q"(t), [k] "+q"(k), [p] "+m"(p), [n] "+m"(groups)
        : [w] "r"(w)
        : "cc", "memory");
    nx_io = unsigned(wx - w);
    y_io = y;
}
#undef KT_RC4_STEP
#else
void word_groups(uint32_t *w, unsigned &nx, unsigned &y, uint8_t *p, size_t groups) {
    word_groups_c(w, nx, y, p, groups);
}
#endif

// The word form: S widened to 32-bit words in a local copy, written back as
// bytes and wiped at the end. Single steps bring x + 1 to a multiple of 8;
// then eight steps at a time; then single steps for the rest. The CPU-feature
// hook's masks without AVX2 or SSSE3 take the narrower copies.
void rc4_xor_words(uint8_t *s, unsigned &x_io, unsigned &y_io, uint8_t *p, size_t len) {
    unsigned x = x_io, y = y_io;  // in registers, not behind the references
    uint32_t w[256];
    const Copies how = copies_for_cpu();
    widen(s, w, how);
    size_t i = 0;
    for (; i < len && ((x + 1) & 7) != 0; ++i) p[i] ^= uint8_t(rc4_step(w, x, y));
    if (const size_t groups = (len - i) / 8; groups != 0) {
        unsigned nx = (x + 1) & 0xff;  // the next step's x
        word_groups(w, nx, y, p + i, groups);
        i += 8 * groups;
        x = (nx - 1) & 0xff;
    }
    for (; i < len; ++i) p[i] ^= uint8_t(rc4_step(w, x, y));
    narrow(w, s, how);
    kt::wipe(w, sizeof w);
    x_io = x;
    y_io = y;
}

// The shortest call that takes the word form, by the CPU's identity. The
// word form is taken only where it was measured against the byte form and
// won: AMD family 19h, on which byte-wide loads and stores to S run well
// behind word-wide ones, in assembly as in C (the figures are in
// docs/benchmarks.md and bench/results/). There it wins once its copies
// of S cost less than it saves: from about 48 bytes on x86-64 and 80 on
// 32-bit x86, whose groups run slower; shorter calls keep the byte form,
// which has no set-up. Everywhere else the byte form takes every call: on the
// CPU measured before (family 1Ah) it ran ahead of the peers' word-wide code.
size_t cpu_word_form_min() {
#if KT_X86_FAST_PATHS
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(0, &a, &b, &c, &d)) return kt::kRc4NoWords;
    const bool amd = b == 0x68747541 && d == 0x69746e65 && c == 0x444d4163;  // "AuthenticAMD"
    if (!amd || !__get_cpuid(1, &a, &b, &c, &d)) return kt::kRc4NoWords;
    unsigned family = (a >> 8) & 0xf;
    if (family == 0xf) family += (a >> 20) & 0xff;
    if (family == 0x19) return sizeof(void *) == 8 ? 48 : 80;
#endif
    return kt::kRc4NoWords;
}

// The word form's threshold: kUnchosen until the first call reads the CPU,
// or what the test hook set.
constexpr size_t kUnchosen = kt::kRc4NoWords - 1;
std::atomic<size_t> word_form_min{kUnchosen};

size_t word_form_min_len() {
    size_t v = word_form_min.load(std::memory_order_relaxed);
    if (v != kUnchosen) return v;
    v = cpu_word_form_min();
    size_t expected = kUnchosen;
    if (!word_form_min.compare_exchange_strong(expected, v, std::memory_order_relaxed)) v = expected;
    return v;
}

// Runs |len| keystream steps, XORing them into p unless p is null (a fast
// forward).
void rc4_crypt(uint8_t *s, uint8_t *p, size_t len) {
    unsigned x = s[kX], y = s[kY];
    if (p == nullptr) {
        for (size_t i = 0; i < len; ++i) rc4_step(s, x, y);
    } else if (kt::cpu_portable_only()) {
        rc4_xor_bytes(s, x, y, p, len);
    } else if (len >= word_form_min_len()) {
        rc4_xor_words(s, x, y, p, len);
    } else {
        rc4_xor(s, x, y, p, len);
    }
    s[kX] = uint8_t(x);
    s[kY] = uint8_t(y);
}

}  // namespace

namespace kt {

size_t rc4_set_word_form(size_t min_len) {
    return word_form_min.exchange(min_len, std::memory_order_relaxed);
}
void rc4_reset_word_form() { word_form_min.store(kUnchosen, std::memory_order_relaxed); }

}  // namespace kt

extern "C" {

uint32_t ktrc4_prockey_size(void) { return KT_RC4_PROCKEY_SIZE; }

void ktrc4_prepare_key(const void *key, uint8_t key_len, void *ks) {
    if (key_len == 0) return;  // no key bytes to cycle through: refused, state untouched
    const uint8_t *k = static_cast<const uint8_t *>(key);
    uint8_t *s = static_cast<uint8_t *>(ks);
    for (int c = 0; c < 256; ++c) s[c] = uint8_t(c);
    uint8_t i2 = 0;
    unsigned i1 = 0;
    for (int c = 0; c < 256; ++c) {
        const uint8_t t = s[c];
        i2 = uint8_t(i2 + k[i1] + t);
        s[c] = s[i2];
        s[i2] = t;
        if (++i1 == key_len) i1 = 0;
    }
    s[kX] = 0;
    s[kY] = 0;
}

void kt_rc4(void *data, int32_t len, void *ks) {
    if (len <= 0) return;
    rc4_crypt(static_cast<uint8_t *>(ks), static_cast<uint8_t *>(data), static_cast<size_t>(len));
}

void ktrc4_fast_forward(int32_t count, void *ks) {
    if (count <= 0) return;
    rc4_crypt(static_cast<uint8_t *>(ks), nullptr, static_cast<size_t>(count));
}

}  // extern "C"
