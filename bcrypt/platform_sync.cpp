// platform_sync.cpp - run_once, the library's lock and wipe over the system's
// own primitives: INIT_ONCE and SRWLOCK on Windows, POSIX threads elsewhere;
// wipe is a memset the optimiser must keep. Linked by the library and by the
// test executable alike; only this unit sees the system headers for them.
#include "platform.h"

#include <cstring>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace kt {
namespace {
// The primitive has returned, so init is complete and visible to this
// thread: later calls may skip the primitive.
void mark_done(OnceFlag &flag) {
#if defined(__GNUC__)
    __atomic_store_n(&flag.done, 1, __ATOMIC_RELEASE);
#else
    (void)flag;
#endif
}
}  // namespace

#if defined(_WIN32)

// A OnceFlag's storage is an INIT_ONCE: one pointer, null in its static initial state.
constexpr INIT_ONCE kOnceInitial = INIT_ONCE_STATIC_INIT;
static_assert(kOnceInitial.Ptr == nullptr, "a zero OnceFlag is INIT_ONCE_STATIC_INIT");
static_assert(sizeof(INIT_ONCE) == sizeof(OnceFlag::opaque) && alignof(INIT_ONCE) <= alignof(OnceFlag),
              "a OnceFlag holds an INIT_ONCE");

namespace {
BOOL CALLBACK run_once_thunk(PINIT_ONCE, PVOID fn, PVOID *) {
    reinterpret_cast<void (*)()>(fn)();
    return TRUE;
}
SRWLOCK g_lock = SRWLOCK_INIT;
}  // namespace

void run_once_slow(OnceFlag &flag, void (*init)()) {
    InitOnceExecuteOnce(reinterpret_cast<PINIT_ONCE>(&flag.opaque), run_once_thunk,
                        reinterpret_cast<PVOID>(init), nullptr);
    mark_done(flag);
}

void global_lock() { AcquireSRWLockExclusive(&g_lock); }
void global_unlock() { ReleaseSRWLockExclusive(&g_lock); }

#else

// A OnceFlag's storage holds a pthread_once_t, whose static initial state is zero.
static_assert(PTHREAD_ONCE_INIT == 0, "a zero OnceFlag is PTHREAD_ONCE_INIT");
static_assert(sizeof(pthread_once_t) <= sizeof(OnceFlag::opaque) &&
                  alignof(pthread_once_t) <= alignof(OnceFlag),
              "a OnceFlag holds a pthread_once_t");

namespace {
pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
}  // namespace

void run_once_slow(OnceFlag &flag, void (*init)()) {
    pthread_once(reinterpret_cast<pthread_once_t *>(&flag.opaque), init);
    mark_done(flag);
}

void global_lock() { pthread_mutex_lock(&g_lock); }
void global_unlock() { pthread_mutex_unlock(&g_lock); }

#endif

// GCC and Clang (mingw included): memset at full speed, kept by an empty asm
// that takes the pointer and may read any memory, as glibc's explicit_bzero
// does. SecureZeroMemory and a volatile loop store a byte at a time, which is
// too slow for the 4 KiB of key-dependent tables some calls wipe.
void wipe(void *p, size_t n) {
#if defined(__GNUC__)
    std::memset(p, 0, n);
    __asm__ __volatile__("" : : "r"(p) : "memory");
#elif defined(_WIN32)
    SecureZeroMemory(p, n);
#else
    volatile uint8_t *v = static_cast<volatile uint8_t *>(p);
    while (n--) *v++ = 0;
#endif
}

}  // namespace kt
