// io_posix.cpp - what -out does to a file on a POSIX system.
//
// The output is written to a file without a name (O_TMPFILE) in the
// target's directory and linked into place only when it is complete, so no
// signal, SIGKILL included, can leave a temporary file behind. Where the
// system or file system has no O_TMPFILE, the file gets a short temporary
// name (.ktcrypt-XXXXXX, whatever the target's own name) and every catchable
// terminating signal removes it.
//
// An existing file with one name is replaced by renaming once the new file
// carries everything the old one did: owner and group, mode, POSIX ACL and
// extended attributes (libacl's perm_copy_file, libattr's attr_copy_file).
// Where it cannot carry them exactly, a file with several hard links being
// the usual case, the output is copied into the target's own inode instead,
// in the steps of rewrite_in_place.
#include "io.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#if defined(KTCRYPT_HAVE_ACL_ATTR)
#include <acl/libacl.h>
#include <attr/libattr.h>
#endif
#if defined(__linux__)
#include <sys/xattr.h>
#endif

namespace ktcrypt {

namespace {

std::string reason(int error) { return std::strerror(error); }

// --- signals ------------------------------------------------------------------

// Signals whose default action ends the process and that may come from
// outside at any time: held back while a target is rewritten in place, and
// caught to remove a named temporary file.
const int kAsyncSignals[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGUSR1, SIGUSR2,   SIGPIPE,
    SIGALRM,   SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF,
#if defined(SIGPOLL)
    SIGPOLL,
#endif
#if defined(SIGPWR)
    SIGPWR,
#endif
#if defined(SIGSTKFLT)
    SIGSTKFLT,
#endif
};
// Those the process raises itself (abort, a fault): caught for the temporary
// file's sake too, never held back.
const int kSyncSignals[] = {SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSEGV, SIGSYS, SIGTRAP};

template <typename F>
void for_each_async_signal(F f) {
    for (int sig : kAsyncSignals) f(sig);
#if defined(SIGRTMIN) && defined(SIGRTMAX)
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) f(sig);
#endif
}

// The named temporary file of the run, if any: plain static storage, the
// only kind a signal handler may touch.
int g_temp_dir = -1;
char g_temp_name[32];
volatile sig_atomic_t g_have_temp = 0;

void remove_temp_and_die(int sig) {
    if (g_have_temp) unlinkat(g_temp_dir, g_temp_name, 0);
    signal(sig, SIG_DFL);
    raise(sig);  // delivered, to the default action, when the handler returns
}

void catch_signal(int sig) {
    struct sigaction old;
    // A signal the caller chose to ignore stays ignored.
    if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) return;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = remove_temp_and_die;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
}

void watch_temp(int dir, const std::string &name) {
    g_temp_dir = dir;
    std::memcpy(g_temp_name, name.c_str(), name.size() + 1);
    g_have_temp = 1;
    for_each_async_signal(catch_signal);
    for (int sig : kSyncSignals) catch_signal(sig);
}

void unwatch_temp() { g_have_temp = 0; }

// Holds the asynchronous signals back for its lifetime, so that none ends the
// process between two steps that belong together.
class SignalsHeld {
  public:
    SignalsHeld() {
        sigset_t set;
        sigemptyset(&set);
        for_each_async_signal([&set](int sig) { sigaddset(&set, sig); });
        sigprocmask(SIG_BLOCK, &set, &old_);
    }
    ~SignalsHeld() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
    SignalsHeld(const SignalsHeld &) = delete;
    SignalsHeld &operator=(const SignalsHeld &) = delete;

  private:
    sigset_t old_;
};

// --- files --------------------------------------------------------------------

// A temporary name of fixed, short length, so that it never limits the
// target's own name.
std::string temp_name() {
    static unsigned long counter = 0;
    static const char kDigits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    unsigned long long v =
        (static_cast<unsigned long long>(ts.tv_nsec) << 20) ^ static_cast<unsigned long long>(ts.tv_sec) ^
        (static_cast<unsigned long long>(getpid()) << 40) ^ (++counter * 0x9e3779b97f4a7c15ULL);
    std::string name = ".ktcrypt-";
    for (int i = 0; i < 8; ++i) {
        name += kDigits[v % 36];
        v /= 36;
    }
    return name;
}

bool write_all(int fd, const uint8_t *data, size_t len, long long at = -1) {
    while (len > 0) {
        const ssize_t n = at < 0 ? ::write(fd, data, len) : pwrite(fd, data, len, static_cast<off_t>(at));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        data += n;
        len -= static_cast<size_t>(n);
        if (at >= 0) at += n;
    }
    return true;
}

// Copies the first |len| bytes of |from| over the start of |to|; errno holds
// the reason on failure.
bool copy_bytes(int from, int to, long long len) {
    Bytes buf(kDefaultBufsize);
    long long at = 0;
    while (at < len) {
        const size_t want =
            static_cast<size_t>(std::min<long long>(len - at, static_cast<long long>(buf.size())));
        const ssize_t n = pread(from, buf.data(), want, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            errno = EIO;  // the file became shorter under us
            return false;
        }
        if (!write_all(to, buf.data(), static_cast<size_t>(n), at)) return false;
        at += n;
    }
    return true;
}

// The file -out ends at after symbolic links, as a path the kernel resolves
// the same way; a link that points nowhere yet names the file to make. A loop
// throws ELOOP, as opening it would.
std::string resolve_links(const std::string &path) {
    std::string at = path;
    for (int depth = 0; depth <= 40; ++depth) {
        struct stat st;
        if (lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
        std::string link(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = readlink(at.c_str(), &link[0], link.size());
        if (n <= 0 || static_cast<size_t>(n) >= link.size()) return at;
        link.resize(static_cast<size_t>(n));
        at = link[0] == '/' ? link : directory_of(at) + "/" + link;
    }
    throw FileError("open", path, ELOOP);
}

class PosixTarget : public FileTarget {
  public:
    explicit PosixTarget(const std::string &path);
    ~PosixTarget() override;
    void write(const uint8_t *data, size_t len) override;
    void commit() override;

  private:
    enum class Kind { kDirect, kNew, kReplace, kRewrite };

    void open_temp(bool exists);
    bool keep_attributes();
    bool link_as(const std::string &name);
    void place_new();
    void replace();
    void rewrite_in_place();
    int open_unnamed(mode_t mode, std::string *name);
    [[noreturn]] void write_failed(int error, const std::string &more = "");

    std::string path_;  // as given, for messages
    Kind kind_ = Kind::kNew;
    int fd_ = -1;   // the output: the device itself, or the new file
    int dir_ = -1;  // the target's directory
    std::string dir_path_;
    std::string base_;  // the target's name in it
    std::string temp_;  // the new file's temporary name, if it has one
    bool unnamed_ = false;
    struct stat old_;  // an existing target, when it was opened
};

PosixTarget::PosixTarget(const std::string &path) : path_(path) {
    std::memset(&old_, 0, sizeof old_);
    // An empty name is no file (openssl: cannot open "").
    if (path.empty()) throw FileError("open", path, ENOENT);
    struct stat st;
    const bool exists = stat(path.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) throw FileError("open", path, errno);
    if (exists && S_ISDIR(st.st_mode)) throw FileError("write", path, EISDIR);
    if (exists && !S_ISREG(st.st_mode)) {
        // A device, FIFO or socket: opened as it is, never created or truncated.
        fd_ = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd_ < 0) throw FileError("open", path, errno);
        kind_ = Kind::kDirect;
        return;
    }
    // A file the caller may not write is refused before any work, not
    // replaced (which the directory's permission alone would allow).
    if (exists && access(path.c_str(), W_OK) != 0) throw FileError("open", path, errno);
    const std::string file = resolve_links(path);
    base_ = base_of(file);
    if (base_.empty() || base_ == "." || base_ == "..") throw FileError("open", path, EISDIR);
    dir_path_ = directory_of(file);
    dir_ = open(dir_path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_ < 0) throw FileError("open", path, errno);
    if (exists) {
        old_ = st;
        kind_ = st.st_nlink > 1 ? Kind::kRewrite : Kind::kReplace;
    }
    open_temp(exists);
}

PosixTarget::~PosixTarget() {
    if (fd_ >= 0) close(fd_);
    if (!temp_.empty()) {
        unlinkat(dir_, temp_.c_str(), 0);
        unwatch_temp();
    }
    if (dir_ >= 0) close(dir_);
}

// A new file in the target's directory: without a name where the system
// allows, else under a temporary name that the signal handlers remove.
// Mode 0600 while it may replace a file (its attributes come later), else
// what a new file gets under the umask.
int PosixTarget::open_unnamed(mode_t mode, std::string *name) {
#if defined(O_TMPFILE)
    // Linking it needs /proc/self/fd, or AT_EMPTY_PATH's privilege.
    if (access("/proc/self/fd", X_OK) == 0) {
        const int fd = openat(dir_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
        if (fd >= 0) return fd;
        // No O_TMPFILE on this file system: a named file instead.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return -1;
    }
#endif
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string try_name = temp_name();
        const int fd = openat(dir_, try_name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, mode);
        if (fd >= 0) {
            *name = try_name;
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    return -1;
}

void PosixTarget::open_temp(bool exists) {
    std::string name;
    fd_ = open_unnamed(exists ? 0600 : 0666, &name);
    if (fd_ < 0) throw FileError("open", path_, errno);
    unnamed_ = name.empty();
    if (!unnamed_) {
        temp_ = name;
        watch_temp(dir_, temp_);
    }
}

void PosixTarget::write_failed(int error, const std::string &more) {
    throw Failure("cannot write " + quote_name(path_) + ": " + reason(error) + more);
}

void PosixTarget::write(const uint8_t *data, size_t len) {
    if (!write_all(fd_, data, len)) write_failed(errno);
}

// Gives the new file the old one's owner and group, mode, ACL and extended
// attributes; false where any of them cannot be given exactly (the caller
// then rewrites the target in place, which keeps them all). The owner comes
// first, since a change of owner clears the set-user-ID bits.
bool PosixTarget::keep_attributes() {
    if (fchown(fd_, old_.st_uid, old_.st_gid) != 0) {
        struct stat now;
        // Not allowed to give them: fine only where they are ours already.
        if (fstat(fd_, &now) != 0 || now.st_uid != old_.st_uid || now.st_gid != old_.st_gid) return false;
    }
    if (fchmod(fd_, old_.st_mode & 07777) != 0) return false;
    const std::string from = dir_path_ + "/" + base_;
    const std::string to = unnamed_ ? "/proc/self/fd/" + std::to_string(fd_) : dir_path_ + "/" + temp_;
#if defined(KTCRYPT_HAVE_ACL_ATTR)
    if (perm_copy_file(from.c_str(), to.c_str(), nullptr) != 0) return false;
    if (attr_copy_file(from.c_str(), to.c_str(), nullptr, nullptr) != 0) return false;
#elif defined(__linux__)
    // Without libacl and libattr only a file that has no extended attribute
    // (an ACL is one) may be replaced.
    if (listxattr(from.c_str(), nullptr, 0) != 0) return false;
#endif
    return true;
}

// Gives the unnamed new file |name| in the target's directory; false with
// errno set (EEXIST: the name is taken).
bool PosixTarget::link_as(const std::string &name) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    return linkat(AT_FDCWD, self.c_str(), dir_, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// A target that did not exist: the unnamed file is linked under its name, or
// the named one renamed to it.
void PosixTarget::place_new() {
    if (unnamed_) {
        if (link_as(base_)) return;
        // Created meanwhile by someone else: replaced, as a rename would.
        if (errno != EEXIST) write_failed(errno);
        replace();
        return;
    }
    if (renameat(dir_, temp_.c_str(), dir_, base_.c_str()) != 0) write_failed(errno);
    unwatch_temp();
    temp_.clear();
}

// Renames the finished file over the target. An unnamed file gets a short
// temporary name first (a link cannot replace a name), with the signals
// held, so that only SIGKILL in the moment between the two calls could leave
// that name behind, next to the untouched target.
void PosixTarget::replace() {
    SignalsHeld held;
    if (unnamed_) {
        for (int attempt = 0;; ++attempt) {
            const std::string name = temp_name();
            if (link_as(name)) {
                temp_ = name;
                break;
            }
            if (errno != EEXIST || attempt == 100) write_failed(errno);
        }
    }
    if (renameat(dir_, temp_.c_str(), dir_, base_.c_str()) != 0) {
        const int error = errno;
        unlinkat(dir_, temp_.c_str(), 0);
        temp_.clear();
        write_failed(error);
    }
    temp_.clear();
    unwatch_temp();
}

// Copies the finished output into the target's own inode, so that every
// name of it, and everything it carries, stays:
// 1. its old bytes go to a file without a name (none: refused, untouched);
// 2. the new length is reserved (fallocate; no room: refused, untouched);
// 3. with the asynchronous signals held, the new bytes are written over the
//    old ones and the file cut to length; a failed write puts the old bytes
//    back.
// Only what ends the process without a signal it can hold (SIGKILL, a crash
// of the system, power loss) during step 3 can leave the file part-written.
void PosixTarget::rewrite_in_place() {
    const int out = openat(dir_, base_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (out < 0) write_failed(errno);
    struct Closer {
        int fd;
        ~Closer() {
            if (fd >= 0) close(fd);
        }
    } close_out{out}, close_backup{-1};
    struct stat st;
    if (fstat(out, &st) != 0) write_failed(errno);
    const long long old_len = st.st_size;
    const off_t end = lseek(fd_, 0, SEEK_END);
    if (end < 0) write_failed(errno);
    const long long new_len = end;

    std::string backup_name;
    const int backup = open_unnamed(0600, &backup_name);
    if (backup < 0) write_failed(errno, " (no room to keep the old content aside; the file is as it was)");
    close_backup.fd = backup;
    if (!backup_name.empty()) unlinkat(dir_, backup_name.c_str(), 0);  // unnamed from now on
    if (!copy_bytes(out, backup, old_len))
        write_failed(errno, " (no room to keep the old content aside; the file is as it was)");
#if defined(__linux__)
    if (new_len > 0 && fallocate(out, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(new_len)) != 0 &&
        errno != EOPNOTSUPP && errno != ENOSYS) {
        const int error = errno;
        if (ftruncate(out, static_cast<off_t>(old_len)) != 0) {}  // give back what it did reserve
        write_failed(error, " (the file is as it was)");
    }
#endif
    SignalsHeld held;
    if (copy_bytes(fd_, out, new_len) && ftruncate(out, static_cast<off_t>(new_len)) == 0) return;
    const int error = errno;
    if (copy_bytes(backup, out, old_len) && ftruncate(out, static_cast<off_t>(old_len)) == 0)
        write_failed(error, " (the file is as it was)");
    write_failed(error, " (the file may be incomplete: its old content could not be put back)");
}

void PosixTarget::commit() {
    switch (kind_) {
        case Kind::kDirect: {
            const int fd = fd_;
            fd_ = -1;
            if (close(fd) != 0) write_failed(errno);
            return;
        }
        case Kind::kNew: place_new(); break;
        case Kind::kReplace:
            if (keep_attributes()) replace();
            else rewrite_in_place();
            break;
        case Kind::kRewrite: rewrite_in_place(); break;
    }
    const int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0) write_failed(errno);
}

}  // namespace

std::unique_ptr<FileTarget> open_target(const std::string &path) {
    return std::unique_ptr<FileTarget>(new PosixTarget(path));
}

void set_binary_stdio() {}

}  // namespace ktcrypt
