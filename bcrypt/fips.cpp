// fips.cpp - the FIPS 140 mode flag and the reboot request. The setting is
// read once per process through the platform layer and then only cached;
// every failure of the store counts as FIPS mode off.
#include "fips.h"

namespace kt {

int fips_read_setting() {
    platform::SettingKey key;
    if (!platform::open_fips_key(&key)) return 0;  // nothing opened, nothing to close
    uint8_t data[4] = {0, 0, 0, 0};
    uint32_t type = 0, size = sizeof data;
    int answer = 0;
    // Only a whole REG_DWORD counts. A shorter one leaves bytes of data
    // unwritten, so it is off; a longer one fails the query (more data).
    // Non-zero is byte-order free: any set byte makes the word non-zero.
    if (platform::query_fips_value(key, &type, data, &size) && type == platform::kTypeDword &&
        size == sizeof data)
        answer = (data[0] | data[1] | data[2] | data[3]) != 0;
    if (!platform::close_fips_key(key)) answer = 0;
    return answer;
}

bool fips_switch_on(const char *text, size_t text_len) {
    auto is_space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    size_t i = 0;
    while (i < text_len && is_space(text[i])) ++i;
    if (i < text_len && (text[i] == '+' || text[i] == '-')) ++i;
    const size_t first_digit = i;
    bool non_zero = false;  // digit by digit: no overflow
    for (; i < text_len && text[i] >= '0' && text[i] <= '9'; ++i) non_zero |= text[i] != '0';
    if (i == first_digit) return false;
    while (i < text_len && is_space(text[i])) ++i;
    return i == text_len && non_zero;
}

}  // namespace kt

namespace {
kt::FipsCache g_fips = {KT_ONCE_INIT, 0};
}  // namespace

extern "C" {

int IsFIPS140(void) { return kt::fips_answer<g_fips>(); }

void fips_reboot(void) { kt::fips_reboot_if_on<g_fips>(); }

}  // extern "C"
