// io_win32.cpp - what -out does to a file on Windows.
//
// The output goes to a file with a short temporary name in the target's
// directory (.ktcrypt-PID-N, whatever the target's own name) and replaces the
// target by MoveFileEx only when it is complete; a target with several hard
// links is rewritten in place from the finished file instead, so that every
// name keeps seeing it. A device (NUL, CON) or a pipe is written straight
// into.
#include "io.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>

namespace ktcrypt {

namespace {

std::string reason(int error) { return std::strerror(error); }

// What -out names.
struct TargetInfo {
    bool exists = false, regular = false, directory = false;
    unsigned long num_links = 1;
};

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
std::FILE *create_temp(const std::string &dir, std::string &name) {
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = dir + "\\.ktcrypt-" + std::to_string(_getpid()) + "-" + std::to_string(GetTickCount() % 100000) +
               "-" + std::to_string(counter++);
        const int fd = _open(name.c_str(), _O_CREAT | _O_EXCL | _O_RDWR | _O_BINARY, _S_IREAD | _S_IWRITE);
        if (fd >= 0) return _fdopen(fd, "w+b");
        if (errno != EEXIST) break;
    }
    return nullptr;
}

bool truncate_file(std::FILE *f, long long len) {
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
    LARGE_INTEGER at;
    at.QuadPart = len;
    return h != INVALID_HANDLE_VALUE && SetFilePointerEx(h, at, nullptr, FILE_BEGIN) && SetEndOfFile(h);
}

class Win32Target : public FileTarget {
public:
    explicit Win32Target(const std::string &path);
    ~Win32Target() override;
    void write(const uint8_t *data, size_t len) override;
    void commit() override;

private:
    enum class Kind { kDirect, kReplace, kRewrite };
    void rewrite_target();
    [[noreturn]] void write_failed(int error, const std::string &more = "");

    Kind kind_ = Kind::kReplace;
    std::FILE *file_ = nullptr;
    std::string path_;
    std::string temp_;
};

Win32Target::Win32Target(const std::string &path) : path_(path) {
    if (path.empty()) throw FileError("open", path, ENOENT);
    const TargetInfo t = probe_target(path);
    if (t.directory) throw FileError("write", path, EISDIR);
    if (t.exists && !t.regular) {
        file_ = std::fopen(path.c_str(), "wb");
        if (!file_) throw FileError("open", path, errno);
        kind_ = Kind::kDirect;
        return;
    }
    // A file the caller may not write is refused before any work, not replaced.
    if (t.exists && _access(path.c_str(), 2) != 0) throw FileError("open", path, errno);
    file_ = create_temp(directory_of(path), temp_);
    if (!file_) throw FileError("open", path, errno);
    // Renaming over one of several names would split it from the others.
    if (t.exists && t.num_links > 1) kind_ = Kind::kRewrite;
}

Win32Target::~Win32Target() {
    if (file_) std::fclose(file_);
    if (!temp_.empty()) std::remove(temp_.c_str());
}

void Win32Target::write_failed(int error, const std::string &more) {
    throw Failure("cannot write " + quote_name(path_) + ": " + reason(error) + more);
}

void Win32Target::write(const uint8_t *data, size_t len) {
    if (std::fwrite(data, 1, len, file_) != len) write_failed(errno);
}

// Copies the finished temporary file over the target's own bytes, then cuts
// the target to length. Overwriting before truncating asks the file system
// for no new space when the new content is not longer than the old.
void Win32Target::rewrite_target() {
    if (std::fflush(file_) != 0 || std::fseek(file_, 0, SEEK_SET) != 0) write_failed(errno);
    std::FILE *out = std::fopen(path_.c_str(), "r+b");
    if (!out) write_failed(errno);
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
    const int error = errno;
    if (std::fclose(out) != 0) ok = false;
    if (!ok) write_failed(error, " (the file may be incomplete)");
}

void Win32Target::commit() {
    std::FILE *f = file_;
    switch (kind_) {
    case Kind::kDirect:
        file_ = nullptr;
        if (std::fclose(f) != 0) write_failed(errno);
        return;
    case Kind::kRewrite:
        rewrite_target();
        return;  // the destructor removes the temporary file
    case Kind::kReplace:
        file_ = nullptr;
        if (std::fclose(f) != 0) write_failed(errno);
        if (!MoveFileExA(temp_.c_str(), path_.c_str(), MOVEFILE_REPLACE_EXISTING)) write_failed(EACCES);
        temp_.clear();
        return;
    }
}

}  // namespace

std::unique_ptr<FileTarget> open_target(const std::string &path) {
    return std::unique_ptr<FileTarget>(new Win32Target(path));
}

void set_binary_stdio() {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
}

}  // namespace ktcrypt
