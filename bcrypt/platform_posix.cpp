// platform_posix.cpp - the platform layer on Linux: the FIPS setting is the
// kernel's own switch, and the shutdown request flushes the file systems and
// then restarts through the reboot system call. Compiled only into the
// shipped library, never into the tests.
#include "platform.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/reboot.h>
#include <unistd.h>

namespace kt {
namespace platform {

namespace {
const char kSwitchPath[] = "/proc/sys/crypto/fips_enabled";
}  // namespace

bool open_fips_key(SettingKey *key) {
    int fd;
    do fd = open(kSwitchPath, O_RDONLY | O_CLOEXEC); while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;                           // no such switch: FIPS mode off
    *key = static_cast<SettingKey>(fd);
    return true;
}

// The switch reads as a REG_DWORD of 1 or 0; text that is not a number fails
// the query like an unreadable value.
bool query_fips_value(SettingKey key, uint32_t *type, uint8_t *data, uint32_t *size) {
    if (*size < 4) {
        *size = 4;
        return false;
    }
    char text[64];                                      // the kernel writes "0\n" or "1\n"
    size_t text_len = 0;
    for (;;) {
        const ssize_t n = read(static_cast<int>(key), text + text_len, sizeof text - text_len);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        text_len += static_cast<size_t>(n);
        if (text_len == sizeof text) return false;      // no plain number is this long
    }
    data[0] = fips_switch_on(text, text_len) ? 1 : 0;
    data[1] = data[2] = data[3] = 0;
    *type = kTypeDword;
    *size = 4;
    return true;
}

bool close_fips_key(SettingKey key) { return close(static_cast<int>(key)) == 0; }

void request_shutdown(uint32_t flags, uint32_t) {
    if ((flags & kShutdownReboot) == 0) return;         // only the restart is offered here
    sync();
    // Always forced: the kernel stops everything at once. Without
    // CAP_SYS_BOOT this fails with EPERM and nothing happens.
    (void)reboot(RB_AUTOBOOT);
}

}  // namespace platform
}  // namespace kt
