// IsFIPS140 and fips_reboot of the real DLL over the real registry calls:
// each case stores the FIPS_140 value in this Wine prefix's registry, loads
// the DLL afresh (so its cache starts empty) and asks it. The shutdown call is
// replaced in the DLL's import table, so no case here can end the session;
// the real call is exercised by fips_reboot.sh in a prefix of its own.
// Both DLLs read the registry's 32-bit view, where the cases store the value;
// the 64-bit build also checks that its DLL ignores the 64-bit view (and
// fips_views.sh runs both DLLs in one 64-bit prefix).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ktbcrypt.h"
#include "pe_probe.h"
#include "win_util.h"

namespace {

const char kDll[] = KT_LIBRARY_PATH;
const char kKey[] = "SOFTWARE\\Vantrel\\TRC";
const char kValueName[] = "FIPS_140";

using IsFipsFn = int(KT_CALL *)(void);
using RebootFn = void(KT_CALL *)(void);

enum class Store { kNoKey, kNoValue, kValue };

struct Setting {
    const char *name;
    Store store;
    DWORD type;
    std::vector<uint8_t> data;
    int expected;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const Setting &s, std::ostream *os) { *os << s.name; }

// The registry's views of HKEY_LOCAL_MACHINE\SOFTWARE on 64-bit Windows; a
// 32-bit system has one, which both flags reach.
constexpr REGSAM kView32 = KEY_WOW64_32KEY, kView64 = KEY_WOW64_64KEY;

void delete_key(REGSAM view = kView32) { RegDeleteKeyExA(HKEY_LOCAL_MACHINE, kKey, view, 0); }

bool key_exists(REGSAM view = kView32) {
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ | view, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

// Stores |s| in the registry's |view|; false when the registry refused.
bool store(const Setting &s, REGSAM view = kView32) {
    delete_key(view);
    if (s.store == Store::kNoKey) return !key_exists(view);
    HKEY key;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS | view, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return false;
    LONG rc = ERROR_SUCCESS;
    if (s.store == Store::kValue)
        rc = RegSetValueExA(key, kValueName, 0, s.type, s.data.data(), DWORD(s.data.size()));
    RegCloseKey(key);
    return rc == ERROR_SUCCESS;
}

bool store_dword(DWORD v, REGSAM view = kView32) {
    return store(
        {"", Store::kValue, REG_DWORD, {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}, 0},
        view);
}

class FipsRegistry : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!running_under_wine()) GTEST_SKIP() << "changes HKEY_LOCAL_MACHINE: runs only under Wine";
        ASSERT_EQ(GetModuleHandleA(module_file_name(kDll).c_str()), nullptr)
            << "the DLL must not be loaded yet, or its cache would carry over";
    }
    void TearDown() override {
        delete_key(kView32);
        delete_key(kView64);
    }

    // Loads the DLL afresh; its cache starts empty.
    void load() {
        dll_ = std::make_unique<LoadedDll>(kDll);
        ASSERT_NE(dll_->module(), nullptr) << GetLastError();
        is_fips_ = dll_->get<IsFipsFn>("IsFIPS140");
        reboot_ = dll_->get<RebootFn>("fips_reboot");
        ASSERT_NE(is_fips_, nullptr);
        ASSERT_NE(reboot_, nullptr);
    }
    void unload() {
        ASSERT_TRUE(dll_->release());
        ASSERT_EQ(GetModuleHandleA(module_file_name(kDll).c_str()), nullptr);
    }

    std::unique_ptr<LoadedDll> dll_;
    IsFipsFn is_fips_ = nullptr;
    RebootFn reboot_ = nullptr;
};

// ---------------------------------------------------------------------------
// The value's cases: FIPS mode is on only for a REG_DWORD of 4 non-zero bytes.

class FipsSetting : public FipsRegistry, public ::testing::WithParamInterface<Setting> {};

TEST_P(FipsSetting, FirstAnswerFollowsTheValue) {
    const Setting &s = GetParam();
    ASSERT_TRUE(store(s));
    load();
    EXPECT_EQ(is_fips_(), s.expected);
    // The key is opened with RegCreateKeyA, which creates a missing one.
    if (s.store == Store::kNoKey) { EXPECT_TRUE(key_exists()); }
    unload();
}

const Setting kSettings[] = {
    {"Dword1", Store::kValue, REG_DWORD, {1, 0, 0, 0}, 1},
    {"Dword0", Store::kValue, REG_DWORD, {0, 0, 0, 0}, 0},
    {"DwordAllBits", Store::kValue, REG_DWORD, {0xff, 0xff, 0xff, 0xff}, 1},
    {"DwordHighByteOnly", Store::kValue, REG_DWORD, {0, 0, 0, 0x80}, 1},
    {"DwordOf8Bytes", Store::kValue, REG_DWORD, {1, 0, 0, 0, 0, 0, 0, 0}, 0},
    {"String1", Store::kValue, REG_SZ, {'1', 0}, 0},
    {"DwordBigEndian1", Store::kValue, REG_DWORD_BIG_ENDIAN, {0, 0, 0, 1}, 0},
    {"Binary8Bytes", Store::kValue, REG_BINARY, {1, 0, 0, 0, 0, 0, 0, 0}, 0},
    {"Binary4Bytes", Store::kValue, REG_BINARY, {1, 0, 0, 0}, 0},
    {"Qword1", Store::kValue, REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0}, 0},
    {"ValueMissing", Store::kNoValue, REG_NONE, {}, 0},
    {"KeyMissing", Store::kNoKey, REG_NONE, {}, 0},
};

INSTANTIATE_TEST_SUITE_P(Registry, FipsSetting, ::testing::ValuesIn(kSettings),
                         [](const ::testing::TestParamInfo<Setting> &param_info) {
                             return std::string(param_info.param.name);
                         });

// ---------------------------------------------------------------------------
// The cache: one read per load of the DLL.

TEST_F(FipsRegistry, AnswerIsKeptUntilTheDllIsLoadedAgain) {
    ASSERT_TRUE(store_dword(1));
    load();
    EXPECT_EQ(is_fips_(), 1);
    ASSERT_TRUE(store_dword(0));
    EXPECT_EQ(is_fips_(), 1);
    delete_key();
    EXPECT_EQ(is_fips_(), 1);
    unload();

    load();  // the key is gone now
    EXPECT_EQ(is_fips_(), 0);
    ASSERT_TRUE(store_dword(1));
    EXPECT_EQ(is_fips_(), 0);
    unload();

    load();
    EXPECT_EQ(is_fips_(), 1);
    unload();
}

#if defined(_WIN64)
// The 64-bit DLL reads the 32-bit view, as the 32-bit DLL does on the same
// machine: a value in the 64-bit view alone counts for nothing, and a missing
// key is created in the 32-bit view.
TEST_F(FipsRegistry, The64BitDllReadsThe32BitView) {
    ASSERT_TRUE(store_dword(1, kView64));
    ASSERT_FALSE(key_exists(kView32)) << "the prefix does not keep the two views apart";
    load();
    EXPECT_EQ(is_fips_(), 0);
    unload();
    EXPECT_TRUE(key_exists(kView32));

    ASSERT_TRUE(store_dword(0, kView64));
    ASSERT_TRUE(store_dword(1, kView32));
    load();
    EXPECT_EQ(is_fips_(), 1);
    unload();
}
#endif

// Registry calls of the DLL, counted through its import table.
LONG g_creates, g_queries, g_closes;
decltype(&RegQueryValueExA) g_query;
decltype(&RegCloseKey) g_close;

#if defined(_WIN64)
// The 64-bit DLL opens the key with the extended call, for the view.
const char kCreateKeyFunction[] = "RegCreateKeyExA";
decltype(&RegCreateKeyExA) g_create;
LONG WINAPI counting_create(HKEY root, LPCSTR sub, DWORD reserved, LPSTR cls, DWORD options, REGSAM access,
                            LPSECURITY_ATTRIBUTES security, PHKEY key, LPDWORD disposition) {
    InterlockedIncrement(&g_creates);
    Sleep(20);  // widen the window for racing first calls
    return g_create(root, sub, reserved, cls, options, access, security, key, disposition);
}
#else
const char kCreateKeyFunction[] = "RegCreateKeyA";
decltype(&RegCreateKeyA) g_create;
LONG WINAPI counting_create(HKEY root, LPCSTR sub, PHKEY key) {
    InterlockedIncrement(&g_creates);
    Sleep(20);  // widen the window for racing first calls
    return g_create(root, sub, key);
}
#endif
LONG WINAPI counting_query(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size) {
    InterlockedIncrement(&g_queries);
    return g_query(key, name, reserved, type, data, size);
}
LONG WINAPI counting_close(HKEY key) {
    InterlockedIncrement(&g_closes);
    return g_close(key);
}

struct Racer {
    HANDLE go;
    IsFipsFn is_fips;
    int answer;
};

DWORD WINAPI race(LPVOID arg) {
    auto *r = static_cast<Racer *>(arg);
    WaitForSingleObject(r->go, INFINITE);
    r->answer = r->is_fips();
    return 0;
}

TEST_F(FipsRegistry, ConcurrentFirstCallsShareOneRead) {
    ASSERT_TRUE(store_dword(1));
    load();
    g_creates = g_queries = g_closes = 0;
    {
        pe::ImportHook create(dll_->module(), "advapi32.dll", kCreateKeyFunction,
                              reinterpret_cast<void *>(&counting_create));
        pe::ImportHook query(dll_->module(), "advapi32.dll", "RegQueryValueExA",
                             reinterpret_cast<void *>(&counting_query));
        pe::ImportHook close(dll_->module(), "advapi32.dll", "RegCloseKey",
                             reinterpret_cast<void *>(&counting_close));
        ASSERT_TRUE(create.installed() && query.installed() && close.installed())
            << "the DLL does not import the registry calls from advapi32";
        g_create = create.original<decltype(g_create)>();
        g_query = query.original<decltype(g_query)>();
        g_close = close.original<decltype(g_close)>();

        constexpr int kRacers = 8;
        HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        Racer racers[kRacers];
        HANDLE threads[kRacers];
        for (int i = 0; i < kRacers; ++i) {
            racers[i] = {go, is_fips_, -1};
            threads[i] = CreateThread(nullptr, 0, race, &racers[i], 0, nullptr);
            ASSERT_NE(threads[i], nullptr);
        }
        SetEvent(go);
        WaitForMultipleObjects(kRacers, threads, TRUE, INFINITE);
        for (int i = 0; i < kRacers; ++i) {
            CloseHandle(threads[i]);
            EXPECT_EQ(racers[i].answer, 1) << "racer " << i;
        }
        CloseHandle(go);
        for (int i = 0; i < 10; ++i) EXPECT_EQ(is_fips_(), 1);
    }
    EXPECT_EQ(g_creates, 1);
    EXPECT_EQ(g_queries, 1);
    EXPECT_EQ(g_closes, 1);
    unload();
}

// ---------------------------------------------------------------------------
// fips_reboot, with ExitWindowsEx replaced by a recorder that never calls it.

struct ShutdownCall {
    UINT flags;
    DWORD reason;
};
std::vector<ShutdownCall> g_shutdowns;

BOOL WINAPI record_shutdown(UINT flags, DWORD reason) {
    g_shutdowns.push_back({flags, reason});
    return TRUE;
}

class FipsReboot : public FipsRegistry, public ::testing::WithParamInterface<DWORD> {};

TEST_P(FipsReboot, RequestsAForcedRebootOnlyInFipsMode) {
    const DWORD value = GetParam();
    ASSERT_TRUE(store_dword(value));
    load();
    g_shutdowns.clear();
    {
        pe::ImportHook hook(dll_->module(), "user32.dll", "ExitWindowsEx",
                            reinterpret_cast<void *>(&record_shutdown));
        // Without the hook the real call would end this Wine session.
        ASSERT_TRUE(hook.installed()) << "the DLL does not import ExitWindowsEx from user32";
        reboot_();
        reboot_();
    }
    if (value == 0) {
        EXPECT_TRUE(g_shutdowns.empty());
    } else {
        ASSERT_EQ(g_shutdowns.size(), 2u);  // one request per call, no memory of the last
        for (const ShutdownCall &c : g_shutdowns) {
            EXPECT_EQ(c.flags, UINT(EWX_REBOOT | EWX_FORCE));
            EXPECT_EQ(c.reason, 0u);
        }
    }
    EXPECT_EQ(is_fips_(), value != 0);
    unload();
}

INSTANTIATE_TEST_SUITE_P(Registry, FipsReboot, ::testing::Values(DWORD(0), DWORD(1)),
                         [](const ::testing::TestParamInfo<DWORD> &param_info) {
                             return param_info.param ? std::string("FipsOn") : std::string("FipsOff");
                         });

}  // namespace
