// platform.h - the small layer between the library and the host system. It
// has two parts, and neither shows an operating-system header to its users:
//  - the store of the FIPS 140 setting and the shutdown request. The shipped
//    library links the real layer (platform_win32.cpp or platform_posix.cpp);
//    the test executable links a programmable fake, so no test can reach a
//    real shutdown. The calls mirror the Windows registry and ExitWindowsEx
//    one to one, so the answer rules in fips.cpp are written once, over these
//    calls, and the fake can drive every one of them;
//  - the once-only initialisation, the library's lock and wipe
//    (platform_sync.cpp), which the library and the tests both link.
// Not installed; nothing here is exported.
#ifndef KTBCRYPT_PLATFORM_H
#define KTBCRYPT_PLATFORM_H

#include <cstddef>
#include <cstdint>

namespace kt {
namespace platform {

// An open setting store: an HKEY on Windows, a file descriptor elsewhere.
typedef uintptr_t SettingKey;

// Value types, numbered as the Windows registry numbers them.
constexpr uint32_t kTypeString = 1;          // REG_SZ
constexpr uint32_t kTypeBinary = 3;          // REG_BINARY
constexpr uint32_t kTypeDword = 4;           // REG_DWORD, little-endian
constexpr uint32_t kTypeDwordBigEndian = 5;  // REG_DWORD_BIG_ENDIAN
constexpr uint32_t kTypeQword = 11;          // REG_QWORD

// Shutdown flags, numbered as ExitWindowsEx numbers them.
constexpr uint32_t kShutdownReboot = 0x2;  // EWX_REBOOT
constexpr uint32_t kShutdownForce = 0x4;   // EWX_FORCE

// open_fips_key opens (on Windows: opens or creates) the store that holds
// the FIPS 140 setting: RegCreateKeyA on HKEY_LOCAL_MACHINE
// "SOFTWARE\Vantrel\TRC", or the kernel's /proc/sys/crypto/fips_enabled.
// Returns false on failure, and then there is nothing to close.
bool open_fips_key(SettingKey *key);

// query_fips_value reads the setting as RegQueryValueExA reads "FIPS_140":
// *size is the capacity of data on entry and the stored length on return,
// *type receives the value's type. Returns false when the value is missing,
// does not fit in *size bytes, or cannot be read; *type, *size and data are
// then not to be trusted.
bool query_fips_value(SettingKey key, uint32_t *type, uint8_t *data, uint32_t *size);

// close_fips_key closes a store opened by open_fips_key; false on failure.
bool close_fips_key(SettingKey key);

// request_shutdown asks the system to shut down as ExitWindowsEx(flags,
// reason) does; elsewhere only the restart is offered, and it is an orderly
// one through the init system (shutdown -r now). The outcome is not reported;
// without the privilege the request fails and the call simply returns.
void request_shutdown(uint32_t flags, uint32_t reason);

}  // namespace platform

// ---------------------------------------------------------------------------
// Once-only initialisation of process-wide data. A OnceFlag is plain storage
// for the system's primitive (INIT_ONCE on Windows, pthread_once_t elsewhere)
// whose zero state is that primitive's static initialiser, so no constructor
// runs at load. run_once calls init exactly once per flag and process; a
// caller that arrives during the build waits until it is complete. The
// Windows primitives need no threading runtime in the DLL. Once the build is
// done, a call costs one acquire load of |done| rather than a call of the
// system primitive.
struct OnceFlag {
    void *opaque;
    int done;  // set, with release order, after the primitive has returned
};
#define KT_ONCE_INIT \
    { nullptr, 0 }
void run_once_slow(OnceFlag &flag, void (*init)());
inline void run_once(OnceFlag &flag, void (*init)()) {
#if defined(__GNUC__)
    if (__atomic_load_n(&flag.done, __ATOMIC_ACQUIRE) != 0) return;
#endif
    run_once_slow(flag, init);
}

// The library's one lock, for process-wide state that is not a once-only
// build: the C runtime's rand() sequence, which the name-derived digest
// draws from. Statically initialised, never destroyed, not recursive. Held
// by plain calls, not by a guard object: a destructor would bring the C++
// unwinding runtime into the DLL.
void global_lock();
void global_unlock();

// wipe clears memory that held secrets in a way the optimiser keeps (a
// memset behind a compiler barrier; see platform_sync.cpp).
void wipe(void *p, size_t n);

// fips_switch_on tells whether the text of the Linux kernel's FIPS switch
// turns FIPS mode on: one decimal number, optionally signed, with optional
// surrounding white space, that is not zero. Empty or any other text is off.
bool fips_switch_on(const char *text, size_t text_len);

}  // namespace kt

#endif  // KTBCRYPT_PLATFORM_H
