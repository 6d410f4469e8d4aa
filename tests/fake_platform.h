// fake_platform.h - control of the fake platform layer that the test
// executable links instead of the real one. The fake store behaves as the
// registry calls do; the fake shutdown only records that it was asked.
#ifndef KTBCRYPT_FAKE_PLATFORM_H
#define KTBCRYPT_FAKE_PLATFORM_H

#include <atomic>
#include <cstdint>
#include <vector>

#include "platform.h"

namespace fake_platform {

// What the fake store holds; by default the key opens and the value is missing.
struct Setting {
    bool open_fails = false;
    bool value_present = false;
    uint32_t type = kt::platform::kTypeDword;
    std::vector<uint8_t> data;
    bool query_fails = false;  // another error, after filling type, size and data
    bool close_fails = false;
    int open_delay_ms = 0;  // holds a read in progress while other threads arrive
};

// What the layer was asked. Atomic, so that counts stay exact even if two
// reads were (wrongly) run at once.
struct Record {
    std::atomic<int> opens{0}, queries{0}, closes{0}, shutdowns{0};
    std::atomic<uint32_t> offered_size{0};  // capacity passed to the last query
    std::atomic<kt::platform::SettingKey> queried_key{0}, closed_key{0};
    std::atomic<uint32_t> shutdown_flags{0}, shutdown_reason{0};
};

// The handle the fake's open hands out.
constexpr kt::platform::SettingKey kOpenedKey = 0x5eed;

Setting &setting();
Record &record();
// Empties the store (value missing, every call succeeding) and the record.
void reset();

}  // namespace fake_platform

#endif  // KTBCRYPT_FAKE_PLATFORM_H
