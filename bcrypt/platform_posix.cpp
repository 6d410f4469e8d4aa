// platform_posix.cpp - the platform layer on Linux: the FIPS setting is the
// kernel's own switch, and the shutdown request asks the init system for an
// orderly restart. Compiled only into the shipped library, never into the
// tests.
#include "platform.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kt {
namespace platform {

namespace {
const char kSwitchPath[] = "/proc/sys/crypto/fips_enabled";
}  // namespace

bool open_fips_key(SettingKey *key) {
    int fd;
    do fd = open(kSwitchPath, O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;  // no such switch: FIPS mode off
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
    char text[64];  // the kernel writes "0\n" or "1\n"
    size_t text_len = 0;
    for (;;) {
        const ssize_t n = read(static_cast<int>(key), text + text_len, sizeof text - text_len);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        text_len += static_cast<size_t>(n);
        if (text_len == sizeof text) return false;  // no plain number is this long
    }
    data[0] = fips_switch_on(text, text_len) ? 1 : 0;
    data[1] = data[2] = data[3] = 0;
    *type = kTypeDword;
    *size = 4;
    return true;
}

bool close_fips_key(SettingKey key) { return close(static_cast<int>(key)) == 0; }

// The restart is asked of the init system through shutdown(8), as an
// administrator would: it stops every service in order, so their data is
// saved, and then restarts, which is what Windows does for a forced restart
// too (EWX_FORCE only skips asking the applications). The raw reboot(2) would
// restart at once and lose what other processes hold, so it is never used.
//
// Nothing from the caller's process reaches the command: the program is run
// by its absolute path, without a shell, with fixed arguments, a fixed
// environment, default signal handling, an empty signal mask, its standard
// streams on /dev/null (so it prints nothing and asks no question) and no
// other file of the host's. Without the privilege to restart, the command
// fails and nothing happens; the outcome is not reported either way.
void request_shutdown(uint32_t flags, uint32_t) {
    if ((flags & kShutdownReboot) == 0) return;  // only the restart is offered here
    char arg0[] = "/sbin/shutdown", arg1[] = "-r", arg2[] = "now";
    char env0[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin", env1[] = "LC_ALL=C";
    char *const argv[] = {arg0, arg1, arg2, nullptr};
    char *const envp[] = {env0, env1, nullptr};

    posix_spawn_file_actions_t streams;
    posix_spawnattr_t attr;
    if (posix_spawn_file_actions_init(&streams) != 0) return;
    if (posix_spawnattr_init(&attr) != 0) {
        posix_spawn_file_actions_destroy(&streams);
        return;
    }
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    bool ready = posix_spawnattr_setsigmask(&attr, &none) == 0 &&
                 posix_spawnattr_setsigdefault(&attr, &all) == 0 &&
                 posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
    for (int fd = 0; fd <= 2 && ready; ++fd)
        ready = posix_spawn_file_actions_addopen(&streams, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY,
                                                 0) == 0;
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    if (ready)
        ready = posix_spawn_file_actions_addclosefrom_np(&streams, 3) == 0;  // none of the host's files
#endif
    pid_t child = -1;
    if (ready && posix_spawn(&child, argv[0], &streams, &attr, argv, envp) == 0) {
        // Reap it; where the host ignores SIGCHLD it is reaped already (ECHILD).
        int status;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) continue;
    }
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&streams);
}

}  // namespace platform
}  // namespace kt
