// fuzz_util.h - what the differential harnesses share: a reader that turns
// the fuzzer's bytes into a recipe (selectors, keys, lengths, split points,
// alignments, a CPU path), buffers on the heap at exactly the size a caller
// must supply, canary checks, and the check that reports a mismatch.
//
// Each harness defines LLVMFuzzerTestOneInput. Built with KT_FUZZ it is a
// libFuzzer target; otherwise replay_main.cpp calls it on the checked-in
// seeds, so every build and every sanitizer configuration runs it.
#ifndef KTBCRYPT_FUZZ_UTIL_H
#define KTBCRYPT_FUZZ_UTIL_H

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "cpu.h"
#include "ktbcrypt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace fuzz {

using Bytes = std::vector<uint8_t>;

inline void print_hex(const char *label, const uint8_t *p, size_t n) {
    std::fprintf(stderr, "  %s (%zu):", label, n);
    for (size_t i = 0; i < n && i < 96; ++i) std::fprintf(stderr, "%s%02x", i % 32 ? "" : "\n    ", p[i]);
    std::fprintf(stderr, n > 96 ? " ...\n" : "\n");
}

// A failed check aborts: libFuzzer keeps the input as a crash, the replay
// test fails.
[[noreturn]] inline void fail(const char *what, const char *file, int line) {
    std::fprintf(stderr, "MISMATCH at %s:%d: %s\n", file, line, what);
    std::fflush(stderr);
    std::abort();
}
#define FUZZ_CHECK(cond)                                    \
    do {                                                    \
        if (!(cond)) fuzz::fail(#cond, __FILE__, __LINE__); \
    } while (0)

// Equal bytes, else both sides are printed before the abort.
inline void check_same(const uint8_t *ours, const uint8_t *theirs, size_t n, const char *what,
                       const char *file, int line) {
    if (n == 0 || std::memcmp(ours, theirs, n) == 0) return;
    size_t at = 0;
    while (ours[at] == theirs[at]) ++at;
    std::fprintf(stderr, "first difference at byte %zu\n", at);
    print_hex("library", ours, n);
    print_hex("reference", theirs, n);
    fail(what, file, line);
}
#define FUZZ_SAME(ours, theirs, n, what) fuzz::check_same((ours), (theirs), (n), (what), __FILE__, __LINE__)

// The recipe. Selectors, lengths, split points and offsets are read from
// the front of the input, keys and messages from the back, so a mutation of
// one never shifts the other. A byte string takes at most 64 bytes of input
// and goes on as a pattern seeded by them, so long messages leave input for
// the reads after them. Where the two ends meet every read gives zeros: any
// input is a valid recipe.
class Recipe {
  public:
    Recipe(const uint8_t *p, size_t n) : p_(p), at_(0), end_(n) {}
    uint8_t u8() { return at_ < end_ ? p_[at_++] : 0; }
    // Multi-byte reads are sequenced: the same input means the same recipe
    // under every compiler (reproducers move between clang and g++ builds).
    uint16_t u16() {
        const uint16_t lo = u8();
        return uint16_t(lo | u8() << 8);
    }
    uint32_t u32() {
        const uint32_t lo = u16();
        return lo | uint32_t(u16()) << 16;
    }
    bool flag() { return (u8() & 1) != 0; }
    Bytes bytes(size_t n) {
        Bytes b(n);
        uint32_t x = 0x9e3779b9u ^ uint32_t(n);
        for (size_t i = 0; i < n; ++i) {
            if (end_ > at_ && i < 64) {
                b[i] = p_[--end_];
                x = x * 31 + b[i];
            } else {
                x ^= x << 13;
                x ^= x >> 17;
                x ^= x << 5;
                b[i] = uint8_t(x >> 24);
            }
        }
        return b;
    }
    // A length up to |max| (inclusive), skewed towards small values and the
    // ones next to multiples of 64, where block and word paths change.
    size_t length(size_t max) {
        const uint8_t kind = u8();
        size_t n;
        switch (kind & 3) {
            case 0: n = u8(); break;
            case 1: {  // 64 k - 2 .. 64 k + 2
                const size_t k = u8() % 130;
                n = 64 * k + u8() % 5;
                n = n < 2 ? 0 : n - 2;
                break;
            }
            default: n = u16(); break;
        }
        return n > max ? n % (max + 1) : n;
    }
    // A signed data length: mostly |length(max)|, sometimes zero, negative
    // or the extremes, which the interfaces define as doing nothing.
    int32_t signed_length(size_t max) {
        const uint8_t kind = u8();
        if (kind < 240) return int32_t(length(max));
        switch (kind & 3) {
            case 0: return 0;
            case 1: return -int32_t(1 + u8());
            case 2: return INT32_MIN;
            default: return -1;
        }
    }
    size_t offset() { return u8() & 63; }

  private:
    const uint8_t *p_;
    size_t at_, end_;
};

// |total| split into pieces (zero-length ones included); each piece a
// multiple of |unit| except possibly the last.
inline std::vector<size_t> pieces(Recipe &r, size_t total, size_t unit) {
    std::vector<size_t> out;
    const unsigned count = r.u8() % 8;
    size_t left = total;
    for (unsigned i = 0; i < count && left > 0; ++i) {
        size_t n = r.length(left);
        n -= n % unit;
        out.push_back(n);
        left -= n;
    }
    out.push_back(left);
    return out;
}

// A caller's buffer: malloc'd at exactly |offset| + |n| bytes with the data
// at |offset| (0..63, any alignment), so ASan reports any access past the
// end; the bytes before the data are canaries that intact() checks.
class Buf {
  public:
    static constexpr uint8_t kCanary = 0xa5;
    explicit Buf(size_t n, size_t offset = 0)
        : n_(n), offset_(offset), base_(static_cast<uint8_t *>(std::malloc(offset + n))) {
        if (!base_ && offset + n > 0) std::abort();
        std::memset(base_, kCanary, offset_);
    }
    Buf(const Bytes &b, size_t offset = 0) : Buf(b.size(), offset) {
        if (!b.empty()) std::memcpy(data(), b.data(), b.size());
    }
    ~Buf() { std::free(base_); }
    Buf(const Buf &) = delete;
    Buf &operator=(const Buf &) = delete;
    uint8_t *data() { return base_ + offset_; }
    const uint8_t *data() const { return base_ + offset_; }
    size_t size() const { return n_; }
    Bytes bytes() const { return Bytes(data(), data() + n_); }
    bool intact() const {
        for (size_t i = 0; i < offset_; ++i)
            if (base_[i] != kCanary) return false;
        return true;
    }

  private:
    size_t n_, offset_;
    uint8_t *base_;
};

// --- CPU paths ------------------------------------------------------------

// The feature masks a primitive has paths for, each a superset of the one
// before; only those the CPU offers in full are tried.
inline std::vector<uint32_t> available_masks(const std::vector<uint32_t> &masks) {
    std::vector<uint32_t> out;
    for (uint32_t m : masks)
        if ((m & ~kt::cpu_features()) == 0) out.push_back(m);
    return out;
}

// Limits the library to |mask| for a scope.
class ScopedMask {
  public:
    explicit ScopedMask(uint32_t mask) : old_(kt::cpu_set_allowed(mask)) {}
    ~ScopedMask() { kt::cpu_set_allowed(old_); }
    ScopedMask(const ScopedMask &) = delete;
    ScopedMask &operator=(const ScopedMask &) = delete;

  private:
    uint32_t old_;
};

inline uint32_t pick_mask(Recipe &r, const std::vector<uint32_t> &masks) {
    const std::vector<uint32_t> have = available_masks(masks);
    return have[r.u8() % have.size()];
}

// For a family whose fast paths, if any, need no more than the vector units:
// the portable code, SSSE3, AVX2, or all the CPU has.
inline uint32_t pick_any_mask(Recipe &r) {
    return pick_mask(r, {0, kt::kCpuSsse3, kt::kCpuSsse3 | kt::kCpuAvx2, kt::cpu_features()});
}

// --- the library's CBC scheme (Twofish, CAST-128, RC2) ----------------------

using CbcFn = void (*)(void *data, int32_t len, const void *ks, void *iv);

// A peer's block function: transforms one block in place, encrypting when
// the flag is set. Empty where the target has no peer.
using PeerBlock = std::function<void(uint8_t *block, bool encrypt)>;

// The scheme over the peer's blocks: each call covers the whole blocks of
// its piece, chained through the IV; a tail is left as it is.
template <size_t N>
void reference_cbc(uint8_t *data, const std::vector<size_t> &parts, uint8_t *iv, bool enc,
                   const PeerBlock &block) {
    size_t at = 0;
    for (size_t n : parts) {
        for (size_t b = 0; b + N <= n; b += N) {
            uint8_t *p = data + at + b, c[N];
            std::memcpy(c, p, N);
            if (enc)
                for (size_t i = 0; i < N; ++i) p[i] ^= iv[i];
            block(p, enc);
            if (!enc)
                for (size_t i = 0; i < N; ++i) p[i] ^= iv[i];
            std::memcpy(iv, enc ? p : c, N);
        }
        at += n;
    }
}

// One message through the library's CBC in the recipe's pieces, at its
// alignment, against the peer where there is one, and back through the
// other direction, which must restore it. A length of 0 or less changes
// neither data nor IV; the prockey is never written.
template <size_t N>
void check_cbc(Recipe &r, const Bytes &ks_bytes, CbcFn encrypt, CbcFn decrypt, const PeerBlock &block,
               size_t max_len) {
    const bool enc = r.flag();
    const int32_t len = r.signed_length(max_len);
    const Bytes msg = r.bytes(len > 0 ? size_t(len) : r.u8()), iv0 = r.bytes(N);
    const std::vector<size_t> parts = len > 0 ? pieces(r, size_t(len), 1) : std::vector<size_t>{0};
    const size_t offset = r.offset();
    Buf ks(ks_bytes);
    auto run = [&](const Bytes &in, bool forward, Bytes &iv_out) {
        Buf data(in, offset), iv(iv0);
        size_t at = 0;
        for (size_t n : parts) {
            (forward ? encrypt : decrypt)(data.data() + at, len > 0 ? int32_t(n) : len, ks.data(), iv.data());
            at += n;
        }
        FUZZ_CHECK(data.intact());
        iv_out = iv.bytes();
        return data.bytes();
    };
    Bytes iv_after;
    const Bytes out = run(msg, enc, iv_after);
    FUZZ_SAME(ks.data(), ks_bytes.data(), ks_bytes.size(), "prockey changed by CBC");
    Bytes want = msg, want_iv = iv0;
    if (block && len > 0) reference_cbc<N>(want.data(), parts, want_iv.data(), enc, block);
    if (block || len <= 0) {
        FUZZ_SAME(out.data(), want.data(), want.size(), "CBC data");
        FUZZ_SAME(iv_after.data(), want_iv.data(), N, "CBC IV");
    }
    Bytes iv_back;
    const Bytes back = run(out, !enc, iv_back);
    FUZZ_SAME(back.data(), msg.data(), msg.size(), "CBC the other way round");
    FUZZ_SAME(iv_back.data(), iv_after.data(), N, "CBC IV the other way round");
}

}  // namespace fuzz

#endif  // KTBCRYPT_FUZZ_UTIL_H
