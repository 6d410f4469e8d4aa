// io.cpp - streaming input and all-or-nothing output for ktcrypt.
#include "io.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace ktcrypt {

namespace {

std::string reason() { return std::strerror(errno); }

std::string directory_of(const std::string &path) {
#if defined(_WIN32)
    const size_t slash = path.find_last_of("/\\");
#else
    const size_t slash = path.find_last_of('/');
#endif
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string base_of(const std::string &path) {
#if defined(_WIN32)
    const size_t slash = path.find_last_of("/\\");
#else
    const size_t slash = path.find_last_of('/');
#endif
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// What -out names, looked up through symbolic links.
struct TargetInfo {
    bool exists = false, regular = false, directory = false;
    unsigned long num_links = 1;
#if !defined(_WIN32)
    struct stat st;
#endif
};

#if defined(_WIN32)

TargetInfo probe_target(const std::string &path) {
    TargetInfo t;
    // No access asked for: this opens a file or a device without touching it.
    // CON wants a direction, so a second try asks for writing.
    HANDLE h = INVALID_HANDLE_VALUE;
    for (DWORD access : {DWORD(0), DWORD(GENERIC_WRITE)}) {
        h = CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h != INVALID_HANDLE_VALUE) break;
    }
    if (h == INVALID_HANDLE_VALUE) return t;
    t.exists = true;
    if (GetFileType(h) == FILE_TYPE_DISK) {
        BY_HANDLE_FILE_INFORMATION info;
        if (GetFileInformationByHandle(h, &info)) {
            t.directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            t.num_links = info.nNumberOfLinks;
        }
        t.regular = !t.directory;
    }
    CloseHandle(h);
    return t;
}

// Creates a new, exclusive temporary file in |dir|; returns its stream.
std::FILE *create_temp(const std::string &dir, const std::string &base, std::string &name) {
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = dir + "\\." + base + ".ktcrypt-" + std::to_string(_getpid()) + "-" +
               std::to_string(GetTickCount()) + "-" + std::to_string(counter++);
        const int fd = _open(name.c_str(), _O_CREAT | _O_EXCL | _O_RDWR | _O_BINARY,
                             _S_IREAD | _S_IWRITE);
        if (fd >= 0) return _fdopen(fd, "w+b");
        if (errno != EEXIST) break;
    }
    return nullptr;
}

void keep_attributes(std::FILE *, const TargetInfo &) {}

bool may_write(const std::string &path) { return _access(path.c_str(), 2) == 0; }

bool replace_file(const std::string &from, const std::string &to) {
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
    errno = EACCES;
    return false;
}

bool truncate_file(std::FILE *f, long long len) {
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
    LARGE_INTEGER at;
    at.QuadPart = len;
    return h != INVALID_HANDLE_VALUE && SetFilePointerEx(h, at, nullptr, FILE_BEGIN) && SetEndOfFile(h);
}

std::string resolve_links(const std::string &path) { return path; }

void watch_temp(const std::string &) {}
void unwatch_temp() {}

struct SignalsHeld {
    SignalsHeld() {}  // no signals to hold back
};

#else

TargetInfo probe_target(const std::string &path) {
    TargetInfo t;
    if (stat(path.c_str(), &t.st) != 0) return t;
    t.exists = true;
    t.regular = S_ISREG(t.st.st_mode);
    t.directory = S_ISDIR(t.st.st_mode);
    t.num_links = static_cast<unsigned long>(t.st.st_nlink);
    return t;
}

// The temporary file of the run, removed if a signal ends the process before
// the rename. Plain static storage: the handler may only touch that.
char g_temp_path[4096];
volatile sig_atomic_t g_have_temp = 0;
const int kCleanupSignals[] = {SIGHUP, SIGINT, SIGPIPE, SIGTERM};

void remove_temp_and_die(int sig) {
    if (g_have_temp) unlink(g_temp_path);
    signal(sig, SIG_DFL);
    raise(sig);
}

void watch_temp(const std::string &path) {
    if (path.size() >= sizeof g_temp_path) return;
    std::memcpy(g_temp_path, path.c_str(), path.size() + 1);
    g_have_temp = 1;
    for (int sig : kCleanupSignals) {
        struct sigaction old;
        // A signal the caller chose to ignore stays ignored.
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        signal(sig, remove_temp_and_die);
    }
}

void unwatch_temp() { g_have_temp = 0; }

// Holds the cleanup signals back while a target is rewritten in place, so
// that none can end the process with the target half written.
class SignalsHeld {
public:
    SignalsHeld() {
        sigset_t set;
        sigemptyset(&set);
        for (int sig : kCleanupSignals) sigaddset(&set, sig);
        sigprocmask(SIG_BLOCK, &set, &old_);
    }
    ~SignalsHeld() { sigprocmask(SIG_SETMASK, &old_, nullptr); }

private:
    sigset_t old_;
};

std::FILE *create_temp(const std::string &dir, const std::string &base, std::string &name) {
    std::string pattern = dir + "/." + base + ".ktcrypt-XXXXXX";
    const int fd = mkstemp(&pattern[0]);
    if (fd < 0) return nullptr;
    name = pattern;
    // mkstemp creates mode 0600; give the file the mode a fresh file would
    // get under the umask (keep_attributes copies an existing target's).
    const mode_t mask = umask(0);
    umask(mask);
    const mode_t mode = 0666 & ~mask;
    fchmod(fd, mode);
    std::FILE *f = fdopen(fd, "w+b");
    if (!f) close(fd);
    return f;
}

// Gives the replacement the target's owner and group as far as the process
// may (root keeps both; others keep a group they belong to), then its mode:
// in this order, since a change of owner clears the set-user-ID bits.
void keep_attributes(std::FILE *f, const TargetInfo &t) {
    const int fd = fileno(f);
    if (fchown(fd, t.st.st_uid, t.st.st_gid) != 0 && fchown(fd, static_cast<uid_t>(-1), t.st.st_gid) != 0) {
        // Neither is allowed: the file becomes the caller's, as a new one would.
    }
    fchmod(fd, t.st.st_mode & 07777);
}

// Whether the caller may write the file itself (through any links). The
// rename needs only the directory's permission, so the file's own is asked
// here, as opening it for writing would.
bool may_write(const std::string &path) { return access(path.c_str(), W_OK) == 0; }

bool replace_file(const std::string &from, const std::string &to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}

bool truncate_file(std::FILE *f, long long len) {
    return ftruncate(fileno(f), static_cast<off_t>(len)) == 0;
}

// The file a symbolic link ends at, so that the temporary file goes beside it
// and the link stays. A link that points nowhere yet names the file to make.
std::string resolve_links(const std::string &path) {
    if (char *real = realpath(path.c_str(), nullptr)) {
        std::string s = real;
        std::free(real);
        return s;
    }
    std::string at = path;
    for (int depth = 0; depth < 40; ++depth) {
        struct stat st;
        if (lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
        std::string link(static_cast<size_t>(st.st_size) + 1, '\0');
        const ssize_t n = readlink(at.c_str(), &link[0], link.size());
        if (n <= 0 || static_cast<size_t>(n) >= link.size()) return at;
        link.resize(static_cast<size_t>(n));
        at = link[0] == '/' ? link : directory_of(at) + "/" + link;
    }
    return at;
}

#endif

}  // namespace

void set_binary_stdio() {
#if defined(_WIN32)
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
#endif
}

Input::Input(const std::string &path) {
    if (path == "-") {
        file_ = stdin;
        name_ = "-";
        return;
    }
    name_ = path;
    file_ = std::fopen(path.c_str(), "rb");
    if (!file_) throw FileError("open", path, errno);
    owned_ = true;
}

Input::~Input() {
    if (owned_) std::fclose(file_);
}

size_t Input::read_full(uint8_t *buf, size_t len) {
    size_t have = 0;
    while (have < len) {
        const size_t n = std::fread(buf + have, 1, len - have, file_);
        have += n;
        if (n == 0) {
            if (std::ferror(file_))
                throw FileError("read", name_, errno);
            break;
        }
    }
    return have;
}

bool Input::read_line(std::string &line) {
    line.clear();
    int c;
    while ((c = std::getc(file_)) != EOF) {
        if (c == '\n') return true;
        line += static_cast<char>(c);
    }
    if (std::ferror(file_))
        throw FileError("read", name_, errno);
    return !line.empty();
}

Output::Output(const std::string &path) {
    if (path.empty() || path == "-") {
        file_ = stdout;
        return;
    }
    target_ = path;
    const TargetInfo t = probe_target(path);
    if (t.directory) {
        throw FileError("write", path, EISDIR);
    }
    if (t.exists && !t.regular) {
        open_direct(path);
        return;
    }
    // A file the caller may not write is refused before any work, not replaced.
    if (t.exists && !may_write(path)) throw FileError("open", path, errno);
    target_ = resolve_links(path);
    const std::string dir = directory_of(target_);
    file_ = create_temp(dir, base_of(target_), temp_);
    if (!file_) throw Failure("cannot create a temporary file in " + quote_name(dir) + ": " + reason());
    watch_temp(temp_);
    mode_ = Mode::kReplace;
    if (t.exists) {
        keep_attributes(file_, t);
        // Renaming over one of several names would split it from the others.
        if (t.num_links > 1) mode_ = Mode::kRewrite;
    }
}

// A device, FIFO or socket: opened as it is, never created or truncated.
void Output::open_direct(const std::string &path) {
#if defined(_WIN32)
    file_ = std::fopen(path.c_str(), "wb");
#else
    const int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    file_ = fd < 0 ? nullptr : fdopen(fd, "wb");
    if (!file_ && fd >= 0) close(fd);
#endif
    if (!file_) throw FileError("open", path, errno);
    mode_ = Mode::kDirect;
}

Output::~Output() {
    if (!committed_) discard();
}

std::string Output::where() const { return target_.empty() ? "standard output" : quote_name(target_); }

void Output::discard() {
    if (mode_ == Mode::kStream) return;
    if (file_) std::fclose(file_);
    file_ = nullptr;
    if (!temp_.empty()) std::remove(temp_.c_str());
    temp_.clear();
    unwatch_temp();
}

void Output::write(const uint8_t *data, size_t len) {
    if (len == 0) return;
    if (std::fwrite(data, 1, len, file_) != len) throw Failure("cannot write " + where() + ": " + reason());
}

// Copies the finished temporary file over the target's own bytes, then cuts
// the target to length. Overwriting before truncating asks the file system
// for no new space when the new content is not longer than the old.
void Output::rewrite_target() {
    if (std::fflush(file_) != 0 || std::fseek(file_, 0, SEEK_SET) != 0)
        throw Failure("cannot write " + where() + ": " + reason());
    std::FILE *out = std::fopen(target_.c_str(), "r+b");
    if (!out) throw Failure("cannot open " + where() + ": " + reason());
    SignalsHeld held;
    Bytes buf(kDefaultBufsize);
    long long total = 0;
    bool ok = true;
    for (;;) {
        const size_t n = std::fread(buf.data(), 1, buf.size(), file_);
        if (n > 0 && std::fwrite(buf.data(), 1, n, out) != n) ok = false;
        total += static_cast<long long>(n);
        if (!ok || n < buf.size()) break;
    }
    if (std::ferror(file_)) ok = false;
    if (ok && std::fflush(out) != 0) ok = false;
    if (ok && !truncate_file(out, total)) ok = false;
    const std::string why = reason();
    if (std::fclose(out) != 0) ok = false;
    if (!ok) throw Failure("cannot write " + where() + ": " + why + " (the file may be incomplete)");
}

void Output::commit() {
    switch (mode_) {
    case Mode::kStream:
        if (std::fflush(stdout) != 0) throw Failure("cannot write standard output: " + reason());
        break;
    case Mode::kDirect: {
        std::FILE *f = file_;
        file_ = nullptr;
        if (std::fclose(f) != 0) throw Failure("cannot write " + where() + ": " + reason());
        break;
    }
    case Mode::kRewrite:
        try {
            rewrite_target();
        } catch (...) {
            discard();
            throw;
        }
        discard();
        break;
    case Mode::kReplace: {
        std::FILE *f = file_;
        file_ = nullptr;
        if (std::fclose(f) != 0) {
            const std::string why = reason();
            discard();
            throw Failure("cannot write " + where() + ": " + why);
        }
        if (!replace_file(temp_, target_)) {
            const std::string why = reason();
            discard();
            throw Failure("cannot replace " + where() + ": " + why);
        }
        unwatch_temp();
        temp_.clear();
        break;
    }
    }
    committed_ = true;
}

}  // namespace ktcrypt
