// platform_win32.cpp - the platform layer on Windows: the FIPS setting is the
// registry value HKEY_LOCAL_MACHINE\SOFTWARE\Vantrel\TRC\FIPS_140, and the
// shutdown request is ExitWindowsEx. Each call maps onto exactly one Win32
// call; the rules over them live in fips.cpp. Compiled only into the DLL.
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

// RegCreateKeyA opens the key, or creates it when it is missing and the
// process may write that part of the hive.
bool open_fips_key(SettingKey *key) {
    HKEY hkey;
    if (RegCreateKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vantrel\\TRC", &hkey) != ERROR_SUCCESS)
        return false;
    *key = reinterpret_cast<SettingKey>(hkey);
    return true;
}

bool query_fips_value(SettingKey key, uint32_t *type, uint8_t *data, uint32_t *size) {
    DWORD value_type = 0, value_len = *size;
    const LONG rc = RegQueryValueExA(reinterpret_cast<HKEY>(key), "FIPS_140", nullptr,
                                     &value_type, data, &value_len);
    *type = value_type;
    *size = value_len;
    return rc == ERROR_SUCCESS;                         // ERROR_MORE_DATA when over *size
}

bool close_fips_key(SettingKey key) {
    return RegCloseKey(reinterpret_cast<HKEY>(key)) == ERROR_SUCCESS;
}

// No privilege is enabled here: the host must already hold the shutdown
// privilege, else the request fails.
void request_shutdown(uint32_t flags, uint32_t reason) {
    (void)ExitWindowsEx(flags, reason);
}

}  // namespace platform
}  // namespace kt
