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

#if defined(_WIN32)

// Creates a new, exclusive temporary file in |dir|; returns its stream.
std::FILE *create_temp(const std::string &dir, const std::string &base, std::string &name) {
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = dir + "\\." + base + ".ktcrypt-" + std::to_string(_getpid()) + "-" +
               std::to_string(GetTickCount()) + "-" + std::to_string(counter++);
        const int fd = _open(name.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY,
                             _S_IREAD | _S_IWRITE);
        if (fd >= 0) return _fdopen(fd, "wb");
        if (errno != EEXIST) break;
    }
    return nullptr;
}

bool replace_file(const std::string &from, const std::string &to) {
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

void watch_temp(const std::string &) {}
void unwatch_temp() {}

#else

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

std::FILE *create_temp(const std::string &dir, const std::string &base, std::string &name) {
    std::string pattern = dir + "/." + base + ".ktcrypt-XXXXXX";
    const int fd = mkstemp(&pattern[0]);
    if (fd < 0) return nullptr;
    name = pattern;
    // mkstemp creates mode 0600; give the file the mode a fresh file would
    // get under the umask (the constructor copies an existing target's mode).
    const mode_t mask = umask(0);
    umask(mask);
    const mode_t mode = 0666 & ~mask;
    fchmod(fd, mode);
    std::FILE *f = fdopen(fd, "wb");
    if (!f) close(fd);
    return f;
}

bool replace_file(const std::string &from, const std::string &to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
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
    if (!file_) throw Failure("cannot open " + path + ": " + reason());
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
                throw Failure("cannot read " + (name_ == "-" ? std::string("standard input") : name_) +
                              ": " + reason());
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
        throw Failure("cannot read " + (name_ == "-" ? std::string("standard input") : name_) + ": " +
                      reason());
    return !line.empty();
}

Output::Output(const std::string &path) {
    if (path.empty() || path == "-") {
        file_ = stdout;
        return;
    }
    target_ = path;
#if !defined(_WIN32)
    // Write next to what a symbolic link points at, so that the link stays.
    if (char *real = realpath(path.c_str(), nullptr)) {
        target_ = real;
        std::free(real);
    }
#endif
    const std::string dir = directory_of(target_);
    file_ = create_temp(dir, base_of(target_), temp_);
    if (!file_) throw Failure("cannot create a temporary file in " + dir + ": " + reason());
    watch_temp(temp_);
#if !defined(_WIN32)
    struct stat st;
    if (stat(target_.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            discard();
            errno = EISDIR;
            throw Failure("cannot write " + path + ": " + reason());
        }
        fchmod(fileno(file_), st.st_mode & 07777);
    }
#endif
}

Output::~Output() {
    if (!committed_) discard();
}

void Output::discard() {
    if (target_.empty()) return;
    if (file_) std::fclose(file_);
    file_ = nullptr;
    if (!temp_.empty()) std::remove(temp_.c_str());
    temp_.clear();
    unwatch_temp();
}

void Output::write(const uint8_t *data, size_t len) {
    if (len == 0) return;
    if (std::fwrite(data, 1, len, file_) != len)
        throw Failure("cannot write " + (target_.empty() ? std::string("standard output") : target_) +
                      ": " + reason());
}

void Output::commit() {
    if (target_.empty()) {
        if (std::fflush(stdout) != 0) throw Failure("cannot write standard output: " + reason());
        committed_ = true;
        return;
    }
    std::FILE *f = file_;
    file_ = nullptr;
    if (std::fclose(f) != 0) {
        const std::string why = reason();
        discard();
        throw Failure("cannot write " + target_ + ": " + why);
    }
    if (!replace_file(temp_, target_)) {
        const std::string why = reason();
        discard();
        throw Failure("cannot replace " + target_ + ": " + why);
    }
    unwatch_temp();
    temp_.clear();
    committed_ = true;
}

}  // namespace ktcrypt
