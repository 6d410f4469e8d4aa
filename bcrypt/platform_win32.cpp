// platform_win32.cpp - the platform layer on Windows: the FIPS setting is the
// registry value HKEY_LOCAL_MACHINE\SOFTWARE\Vantrel\TRC\FIPS_140 in the
// registry's 32-bit view, and the shutdown request is ExitWindowsEx. Each
// call maps onto exactly one Win32 call; the rules over them live in
// fips.cpp. Compiled only into the DLL.
#include "platform.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

static_assert(REG_SZ == kt::platform::kTypeString, "registry type numbers");
static_assert(REG_BINARY == kt::platform::kTypeBinary, "registry type numbers");
static_assert(REG_DWORD == kt::platform::kTypeDword, "registry type numbers");
static_assert(REG_DWORD_BIG_ENDIAN == kt::platform::kTypeDwordBigEndian, "registry type numbers");
static_assert(REG_QWORD == kt::platform::kTypeQword, "registry type numbers");
static_assert(EWX_REBOOT == kt::platform::kShutdownReboot, "shutdown flag numbers");
static_assert(EWX_FORCE == kt::platform::kShutdownForce, "shutdown flag numbers");

namespace kt {
namespace platform {

// The key is opened, or created when it is missing and the process may write
// that part of the hive, in the 32-bit view of HKEY_LOCAL_MACHINE\SOFTWARE
// by both DLLs, so that one setting serves the 32-bit and the 64-bit DLL on
// a 64-bit machine. The 32-bit DLL calls RegCreateKeyA, which gets that view
// by itself (WOW6432Node on 64-bit Windows, the only one on 32-bit Windows);
// the 64-bit DLL asks for it with KEY_WOW64_32KEY, and MAXIMUM_ALLOWED is
// the access that RegCreateKeyA requests.
bool open_fips_key(SettingKey *key) {
    HKEY hkey;
#if defined(_WIN64)
    const LONG rc =
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vantrel\\TRC", 0, nullptr, REG_OPTION_NON_VOLATILE,
                        MAXIMUM_ALLOWED | KEY_WOW64_32KEY, nullptr, &hkey, nullptr);
#else
    const LONG rc = RegCreateKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vantrel\\TRC", &hkey);
#endif
    if (rc != ERROR_SUCCESS) return false;
    *key = reinterpret_cast<SettingKey>(hkey);
    return true;
}

bool query_fips_value(SettingKey key, uint32_t *type, uint8_t *data, uint32_t *size) {
    DWORD value_type = 0, value_len = *size;
    const LONG rc =
        RegQueryValueExA(reinterpret_cast<HKEY>(key), "FIPS_140", nullptr, &value_type, data, &value_len);
    *type = value_type;
    *size = value_len;
    return rc == ERROR_SUCCESS;  // ERROR_MORE_DATA when over *size
}

bool close_fips_key(SettingKey key) { return RegCloseKey(reinterpret_cast<HKEY>(key)) == ERROR_SUCCESS; }

// No privilege is enabled here: the host must already hold the shutdown
// privilege, else the request fails.
void request_shutdown(uint32_t flags, uint32_t reason) { (void)ExitWindowsEx(flags, reason); }

}  // namespace platform
}  // namespace kt
