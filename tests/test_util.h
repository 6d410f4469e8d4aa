// test_util.h - small helpers shared by the test units.
#ifndef KTBCRYPT_TEST_UTIL_H
#define KTBCRYPT_TEST_UTIL_H

#include <cstdint>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "ktbcrypt.h"

using Bytes = std::vector<uint8_t>;

// Digits come out lower-case, high nibble first, so a result compared with a literal needs that
// literal in lower case.
inline std::string hex(const uint8_t *p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(2 * n);
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}
inline std::string hex(const Bytes &b) { return hex(b.data(), b.size()); }

// Takes digits of either case and throws std::invalid_argument on an odd length or any other
// character; an empty string gives an empty result.
inline Bytes unhex(const std::string &s) {
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        throw std::invalid_argument("bad hex digit");
    };
    if (s.size() % 2) throw std::invalid_argument("odd hex length");
    Bytes out(s.size() / 2);
    // The shift binds tighter than the OR: "9f" gives 9 << 4 | 15 = 0x9f.
    for (size_t i = 0; i < out.size(); ++i) out[i] = uint8_t(nibble(s[2 * i]) << 4 | nibble(s[2 * i + 1]));
    return out;
}

inline Bytes to_bytes(const std::string &s) { return Bytes(s.begin(), s.end()); }

// Draws from the engine once per byte and keeps the low 8 bits, so a fixed seed repeats the data
// only while the order and sizes of the calls stay the same.
inline Bytes random_bytes(std::mt19937 &rng, size_t n) {
    Bytes b(n);
    for (auto &x : b) x = uint8_t(rng());
    return b;
}

// A buffer with canary bytes on both sides, to show exactly what a call may
// touch. data() points at the payload; intact() checks both guards.
class Guarded {
  public:
    static constexpr size_t kGuard = 16;
    static constexpr uint8_t kCanary = 0xa5;
    // With offset 3 and a 5-byte payload the buffer has 16 + 3 + 5 + 16 = 40 bytes, the payload at
    // 19 to 23.
    explicit Guarded(const Bytes &payload, size_t offset = 0)
        : offset_(offset), size_(payload.size()), buf_(kGuard + offset + payload.size() + kGuard, kCanary) {
        std::memcpy(buf_.data() + kGuard + offset_, payload.data(), payload.size());
    }
    uint8_t *data() { return buf_.data() + kGuard + offset_; }
    Bytes payload() const {
        return Bytes(buf_.begin() + kGuard + offset_, buf_.begin() + kGuard + offset_ + size_);
    }
    // A stray write of the canary value itself goes unnoticed, as do stray reads.
    bool intact() const {
        // The offset bytes before the payload count as guard too.
        for (size_t i = 0; i < kGuard + offset_; ++i)
            if (buf_[i] != kCanary) return false;
        for (size_t i = kGuard + offset_ + size_; i < buf_.size(); ++i)
            if (buf_[i] != kCanary) return false;
        return true;
    }

  private:
    size_t offset_, size_;
    Bytes buf_;
};

#endif
