// The DLL's load step: it can be loaded and unloaded any number of times and
// leaves no state behind, and threads that a host starts after loading it
// cause no call into it (its thread notifications are switched off, and it
// has no TLS callbacks).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ktbcrypt.h"
#include "pe_probe.h"
#include "test_util.h"
#include "win_util.h"

namespace {

const char kDll[] = KT_LIBRARY_PATH;
// An ordinary mingw DLL that keeps its thread notifications: the probe must
// see its calls, or a zero count for ktbcrypt would prove nothing.
const char kControlDll[] = KT_CONTROL_DLL_PATH;

using Md5Fn = void(KT_CALL *)(const void *, uint32_t, void *);
using StateFn = void *(KT_CALL *)(void);

constexpr char kMd5Abc[] = "900150983cd24fb0d6963f7d28e17f72";  // RFC 1321, "abc"

bool is_loaded(const char *path) { return GetModuleHandleA(module_file_name(path).c_str()) != nullptr; }

TEST(Loader, LoadingAndUnloadingManyTimesLeavesNoState) {
    ASSERT_FALSE(is_loaded(kDll)) << "the test program must not link the DLL";
    for (int round = 0; round < 100; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        LoadedDll dll(kDll);
        ASSERT_NE(dll.module(), nullptr) << "LoadLibrary failed: " << GetLastError();

        auto slot = dll.get<const ktvi_record *const *>("__ktbcrypt_version_info");
        ASSERT_NE(slot, nullptr);
        ASSERT_NE(*slot, nullptr);
        EXPECT_EQ((*slot)->format_version, 5u);
        EXPECT_STREQ((*slot)->name, "ktbcrypt");

        auto md5 = dll.get<Md5Fn>("ktMD5");
        ASSERT_NE(md5, nullptr);
        uint8_t digest[16];
        md5("abc", 3, digest);
        EXPECT_EQ(hex(digest, sizeof digest), kMd5Abc);

        // The MD5 area is zero-filled at load and never touched by the
        // library, so what one round leaves in it must be gone in the next.
        auto state = dll.get<StateFn>("ktMD5State");
        ASSERT_NE(state, nullptr);
        auto *area = static_cast<uint8_t *>(state());
        const uint8_t zero[KT_MD5_STATE_SIZE] = {};
        ASSERT_EQ(std::memcmp(area, zero, sizeof zero), 0) << "state of an earlier load";
        std::memset(area, 0x5a, KT_MD5_STATE_SIZE);

        ASSERT_TRUE(dll.release());
        ASSERT_FALSE(is_loaded(kDll)) << "FreeLibrary left the DLL mapped";
    }
}

struct ThreadResult {
    Md5Fn md5;
    bool digest_ok;
};

DWORD WINAPI hash_on_new_thread(LPVOID arg) {
    auto *result = static_cast<ThreadResult *>(arg);
    uint8_t digest[16];
    if (result->md5) {
        result->md5("abc", 3, digest);
        result->digest_ok = hex(digest, sizeof digest) == kMd5Abc;
    }
    return 0;
}

// Starts |num_threads| threads one after the other; each hashes through |md5|
// (when given) and ends. Returns the number of threads whose digest was right.
int run_threads(int num_threads, Md5Fn md5) {
    int ok = 0;
    for (int i = 0; i < num_threads; ++i) {
        ThreadResult result = {md5, false};
        HANDLE thread = CreateThread(nullptr, 0, hash_on_new_thread, &result, 0, nullptr);
        if (!thread) continue;
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
        ok += result.digest_ok;
    }
    return ok;
}

constexpr int kThreads = 8;

TEST(Loader, ThreadsStartedAfterLoadingMakeNoCallIntoTheDll) {
    LoadedDll dll(kDll);
    ASSERT_NE(dll.module(), nullptr) << GetLastError();
    auto md5 = dll.get<Md5Fn>("ktMD5");
    ASSERT_NE(md5, nullptr);
    pe::CallCounts counts;
    {
        pe::ThreadCallProbe probe(dll.module());
        ASSERT_TRUE(probe.attached());
        EXPECT_EQ(probe.num_tls_callbacks(), 0u);
        // The threads use the library: it needs nothing per thread.
        EXPECT_EQ(run_threads(kThreads, md5), kThreads);
        counts = probe.counts();
    }
    EXPECT_EQ(counts.entry[DLL_THREAD_ATTACH], 0);
    EXPECT_EQ(counts.entry[DLL_THREAD_DETACH], 0);
    EXPECT_EQ(counts.tls[DLL_THREAD_ATTACH], 0);
    EXPECT_EQ(counts.tls[DLL_THREAD_DETACH], 0);
}

TEST(Loader, ProbeSeesTheThreadCallsOfAnOrdinaryDll) {
    LoadedDll dll(kControlDll);
    ASSERT_NE(dll.module(), nullptr) << GetLastError();
    pe::CallCounts counts;
    size_t num_callbacks;
    {
        pe::ThreadCallProbe probe(dll.module());
        ASSERT_TRUE(probe.attached());
        num_callbacks = probe.num_tls_callbacks();
        run_threads(kThreads, nullptr);
        counts = probe.counts();
    }
    // At least: the loader's own threads would add to the count.
    EXPECT_GE(counts.entry[DLL_THREAD_ATTACH], kThreads);
    EXPECT_GE(counts.entry[DLL_THREAD_DETACH], kThreads);
    // The default mingw start-up code gives a DLL TLS callbacks.
    ASSERT_GT(num_callbacks, 0u);
    EXPECT_GE(counts.tls[DLL_THREAD_ATTACH], kThreads);
    EXPECT_GE(counts.tls[DLL_THREAD_DETACH], kThreads);
}

}  // namespace
