// fake_platform.cpp - the platform layer of the test executable. It keeps a
// programmable stand-in for the registry value and answers the queries as
// RegQueryValueExA does; its shutdown request only records the call, so no
// test can restart the machine.
#include "fake_platform.h"

#include <chrono>
#include <cstring>
#include <thread>

namespace fake_platform {

namespace {
Setting g_setting;
Record g_record;
}  // namespace

Setting &setting() { return g_setting; }
Record &record() { return g_record; }

void reset() {
    g_setting = Setting();
    g_record.opens = 0;
    g_record.queries = 0;
    g_record.closes = 0;
    g_record.shutdowns = 0;
    g_record.offered_size = 0;
    g_record.queried_key = 0;
    g_record.closed_key = 0;
    g_record.shutdown_flags = 0;
    g_record.shutdown_reason = 0;
}

}  // namespace fake_platform

namespace kt {
namespace platform {

using fake_platform::g_record;
using fake_platform::g_setting;

bool open_fips_key(SettingKey *key) {
    ++g_record.opens;
    if (g_setting.open_delay_ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(g_setting.open_delay_ms));
    if (g_setting.open_fails) return false;
    *key = fake_platform::kOpenedKey;
    return true;
}

// As RegQueryValueExA: a missing value leaves everything alone; a value longer
// than the buffer reports its type and length and fails (ERROR_MORE_DATA),
// after filling the buffer with its first bytes so that a caller which
// ignores the failure reads plausible data; a shorter one fills only its own
// length. Any other error may leave the outputs filled as well.
bool query_fips_value(SettingKey key, uint32_t *type, uint8_t *data, uint32_t *size) {
    ++g_record.queries;
    g_record.queried_key = key;
    g_record.offered_size = *size;
    if (!g_setting.value_present) return false;
    const uint32_t stored_len = static_cast<uint32_t>(g_setting.data.size());
    const uint32_t capacity = *size;
    *type = g_setting.type;
    *size = stored_len;
    if (stored_len > capacity) {
        std::memcpy(data, g_setting.data.data(), capacity);
        return false;
    }
    if (stored_len > 0) std::memcpy(data, g_setting.data.data(), stored_len);
    return !g_setting.query_fails;
}

bool close_fips_key(SettingKey key) {
    ++g_record.closes;
    g_record.closed_key = key;
    return !g_setting.close_fails;
}

void request_shutdown(uint32_t flags, uint32_t reason) {
    g_record.shutdown_flags = flags;
    g_record.shutdown_reason = reason;
    ++g_record.shutdowns;
}

}  // namespace platform
}  // namespace kt
