// The FIPS 140 flag and the reboot request over the fake platform layer: the
// answer rules for every kind of stored value, the text of the Linux kernel's
// switch, the once-only cache, and the gate on the reboot. The fake shutdown
// only records the request; the real one is not linked into this executable.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fake_platform.h"
#include "fips.h"
#include "test_util.h"

namespace {

using fake_platform::record;
using fake_platform::setting;
using kt::platform::kTypeBinary;
using kt::platform::kTypeDword;
using kt::platform::kTypeDwordBigEndian;
using kt::platform::kTypeQword;
using kt::platform::kTypeString;

constexpr uint32_t kForcedReboot = 6;  // EWX_REBOOT | EWX_FORCE

void store_value(uint32_t type, const char *data_hex) {
    setting().value_present = true;
    setting().type = type;
    setting().data = unhex(data_hex);
}

class FipsFlag : public ::testing::Test {
  protected:
    void SetUp() override { fake_platform::reset(); }
    void TearDown() override { fake_platform::reset(); }
};

struct SettingCase {
    const char *what;
    bool open_fails, present;
    uint32_t type;
    const char *data_hex;  // stored bytes, as the registry keeps them
    bool query_fails, close_fails;
    int expected;
};

constexpr SettingCase kSettingCases[] = {
    {"REG_DWORD 1", false, true, kTypeDword, "01000000", false, false, 1},
    {"REG_DWORD 0", false, true, kTypeDword, "00000000", false, false, 0},
    {"REG_DWORD all bits set", false, true, kTypeDword, "ffffffff", false, false, 1},
    {"REG_DWORD 0x100, second byte only", false, true, kTypeDword, "00010000", false, false, 1},
    {"REG_DWORD 0x80000000, top byte only", false, true, kTypeDword, "00000080", false, false, 1},
    {"REG_SZ \"1\"", false, true, kTypeString, "3100", false, false, 0},
    {"REG_DWORD_BIG_ENDIAN 1", false, true, kTypeDwordBigEndian, "00000001", false, false, 0},
    {"REG_BINARY, 8 bytes", false, true, kTypeBinary, "0100000001000000", false, false, 0},
    {"REG_BINARY, 4 bytes", false, true, kTypeBinary, "01000000", false, false, 0},
    {"REG_QWORD 1", false, true, kTypeQword, "0100000000000000", false, false, 0},
    {"REG_DWORD holding 8 bytes", false, true, kTypeDword, "0100000001000000", false, false, 0},
    {"REG_DWORD holding 2 bytes", false, true, kTypeDword, "0101", false, false, 0},
    {"REG_DWORD holding 1 byte", false, true, kTypeDword, "01", false, false, 0},
    {"REG_DWORD holding nothing", false, true, kTypeDword, "", false, false, 0},
    {"value missing", false, false, kTypeDword, "", false, false, 0},
    {"query fails after filling REG_DWORD 1", false, true, kTypeDword, "01000000", true, false, 0},
    {"key cannot be opened", true, true, kTypeDword, "01000000", false, false, 0},
    {"close fails after REG_DWORD 1", false, true, kTypeDword, "01000000", false, true, 0},
};

TEST_F(FipsFlag, AnswerRulesForEveryStoredValue) {
    for (const SettingCase &c : kSettingCases) {
        SCOPED_TRACE(c.what);
        fake_platform::reset();
        setting().open_fails = c.open_fails;
        setting().query_fails = c.query_fails;
        setting().close_fails = c.close_fails;
        if (c.present) store_value(c.type, c.data_hex);

        EXPECT_EQ(kt::fips_read_setting(), c.expected);
        // One attempt: open once; on success query with a 4-byte buffer and
        // close the same key once; after a failed open nothing is closed.
        EXPECT_EQ(record().opens, 1);
        if (c.open_fails) {
            EXPECT_EQ(record().queries, 0);
            EXPECT_EQ(record().closes, 0);
            continue;
        }
        EXPECT_EQ(record().queries, 1);
        EXPECT_EQ(record().offered_size, 4u);
        EXPECT_EQ(record().queried_key, fake_platform::kOpenedKey);
        EXPECT_EQ(record().closes, 1);
        EXPECT_EQ(record().closed_key, fake_platform::kOpenedKey);
    }
}

// The text of /proc/sys/crypto/fips_enabled. A length of -1 means the whole
// string; an explicit length shows that nothing past it is read.
TEST(FipsSwitchText, OnOnlyForANonZeroDecimalNumber) {
    struct TextCase {
        const char *text;
        int len;
        bool on;
    };
    const TextCase cases[] = {
        {"1\n", -1, true},
        {"0\n", -1, false},
        {"1", -1, true},
        {"2\n", -1, true},
        {"01\n", -1, true},
        {"10", -1, true},
        {"00", -1, false},
        {"-1\n", -1, true},
        {"+1", -1, true},
        {"-0", -1, false},
        {" \t1 \n", -1, true},
        {"4294967296\n", -1, true},
        {"99999999999999999999999999\n", -1, true},
        {"", -1, false},
        {"\n", -1, false},
        {"   ", -1, false},
        {"abc", -1, false},
        {"1abc", -1, false},
        {"1 1", -1, false},
        {"0x1", -1, false},
        {"1.0", -1, false},
        {"-", -1, false},
        {"+-1", -1, false},
        {"1\0", 2, false},
        {"01", 1, false},
        {"1", 0, false},
    };
    for (const TextCase &c : cases) {
        const size_t len = c.len < 0 ? std::strlen(c.text) : static_cast<size_t>(c.len);
        SCOPED_TRACE(testing::Message() << '"' << std::string(c.text, len) << '"');
        EXPECT_EQ(kt::fips_switch_on(c.text, len), c.on);
    }
}

// Each cache test has a cache of its own: a once flag cannot be re-armed.
kt::FipsCache g_cache_on = {KT_ONCE_INIT, 0};
kt::FipsCache g_cache_failed = {KT_ONCE_INIT, 0};
kt::FipsCache g_cache_concurrent = {KT_ONCE_INIT, 0};
kt::FipsCache g_cache_reboot_off = {KT_ONCE_INIT, 0};
kt::FipsCache g_cache_reboot_on = {KT_ONCE_INIT, 0};

TEST_F(FipsFlag, FirstAnswerStaysWhenTheValueChanges) {
    store_value(kTypeDword, "01000000");
    EXPECT_EQ(kt::fips_answer<g_cache_on>(), 1);
    store_value(kTypeDword, "00000000");
    EXPECT_EQ(kt::fips_answer<g_cache_on>(), 1);
    setting().value_present = false;
    EXPECT_EQ(kt::fips_answer<g_cache_on>(), 1);
    EXPECT_EQ(record().opens, 1);
    EXPECT_EQ(record().queries, 1);
}

TEST_F(FipsFlag, FailedReadIsCachedAsOff) {
    setting().open_fails = true;
    EXPECT_EQ(kt::fips_answer<g_cache_failed>(), 0);
    setting().open_fails = false;
    store_value(kTypeDword, "01000000");
    EXPECT_EQ(kt::fips_answer<g_cache_failed>(), 0);
    EXPECT_EQ(record().opens, 1);
}

// The read is held in progress (the fake's open sleeps) while every other
// thread arrives: a cache that answered before the read had stored its
// result, or that let two threads read, fails here.
TEST_F(FipsFlag, ConcurrentFirstCallsShareOneRead) {
    store_value(kTypeDword, "01000000");
    setting().open_delay_ms = 50;
    constexpr int kThreads = 8;
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<int> answers(kThreads, -1);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ++ready;
            while (!go) std::this_thread::yield();
            answers[t] = kt::fips_answer<g_cache_concurrent>();
        });
    }
    while (ready < kThreads) std::this_thread::yield();
    go = true;
    for (std::thread &th : threads) th.join();

    EXPECT_EQ(record().opens, 1);
    EXPECT_EQ(record().closes, 1);
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(answers[t], 1) << "thread " << t;
}

TEST_F(FipsFlag, RebootNeverRequestedWhenOff) {
    store_value(kTypeDword, "00000000");
    kt::fips_reboot_if_on<g_cache_reboot_off>();
    EXPECT_EQ(record().opens, 1);
    // Switching the value on afterwards changes nothing in this process.
    store_value(kTypeDword, "01000000");
    kt::fips_reboot_if_on<g_cache_reboot_off>();
    EXPECT_EQ(record().shutdowns, 0);
}

TEST_F(FipsFlag, RebootRequestedOnceAndForcedWhenOn) {
    store_value(kTypeDword, "01000000");
    kt::fips_reboot_if_on<g_cache_reboot_on>();
    EXPECT_EQ(record().shutdowns, 1);
    EXPECT_EQ(record().shutdown_flags, kForcedReboot);
    EXPECT_EQ(record().shutdown_reason, 0u);
}

// The exported pair over the process-wide cache. This must stay the only test
// that calls them: their cache is built once per process.
TEST_F(FipsFlag, ExportedCallsReadOnceAndGateTheReboot) {
    store_value(kTypeDword, "ffffffff");
    EXPECT_EQ(IsFIPS140(), 1);
    store_value(kTypeDword, "00000000");
    EXPECT_EQ(IsFIPS140(), 1);
    fips_reboot();
    EXPECT_EQ(record().opens, 1);
    EXPECT_EQ(record().shutdowns, 1);
    EXPECT_EQ(record().shutdown_flags, kForcedReboot);
    EXPECT_EQ(record().shutdown_reason, 0u);
}

}  // namespace
