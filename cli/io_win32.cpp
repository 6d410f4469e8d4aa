// io_win32.cpp - what -out does to a file on Windows.
//
// The output goes to a new file in the target's directory under a short
// temporary name (.ktcrypt-XXXXXXXX, whatever the target's own name), marked
// for deletion (FileDispositionInfo) from the moment it exists and opened
// for this process alone: until commit() takes the mark away, however the
// process ends (an error, Ctrl-C, a crash, TerminateProcess) the system
// removes the file when its handle closes, and nobody else can open it.
// commit() then puts it in place by what the target is at that moment:
// - no file yet: renamed to the target's name;
// - a file with one name: ReplaceFile, which gives the new file the old one's
//   access lists, attributes and streams. Where the new file would not have
//   the old one's owner (ReplaceFile keeps the access lists, not the owner),
//   or ReplaceFile may not do its work, the target is rewritten in place;
// - a file with several hard links: rewritten in place (rewrite_in_place),
//   since replacing one name would split it from the others.
// A device (NUL, CON) or a pipe is written straight into.
//
// Every step of commit() runs under a lock that the console control handler
// waits for: Ctrl-C, Ctrl-Break or closing the console ends the process
// between the steps, never inside one.
#include "io.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

namespace ktcrypt {

namespace {

std::string reason(int error) { return std::strerror(error); }

// The errno value whose message says what a Windows error code says.
int errno_of(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_NETPATH: return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_WRITE_PROTECT: return EACCES;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return ENOSPC;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: return EEXIST;
        case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
        case ERROR_DIRECTORY: return EISDIR;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY: return ENOMEM;
        default: return EIO;
    }
}

// --- console events -------------------------------------------------------------

// Held by the main thread through each step of putting the output in place.
CRITICAL_SECTION g_steps;
INIT_ONCE g_steps_once = INIT_ONCE_STATIC_INIT;

// Ctrl-C, Ctrl-Break, closing the console, logging off: waits for a step in
// progress to end and lets no other begin (the lock is never given back),
// then hands the event on; the system's handler ends the process, and closing
// its handles removes every temporary file still marked for deletion.
BOOL WINAPI on_console_event(DWORD) {
    EnterCriticalSection(&g_steps);
    return FALSE;
}

BOOL CALLBACK init_steps(PINIT_ONCE, PVOID, PVOID *) {
    InitializeCriticalSection(&g_steps);
    SetConsoleCtrlHandler(on_console_event, TRUE);
    return TRUE;
}

void watch_console() { InitOnceExecuteOnce(&g_steps_once, init_steps, nullptr, nullptr); }

class StepsHeld {
  public:
    StepsHeld() { EnterCriticalSection(&g_steps); }
    ~StepsHeld() { LeaveCriticalSection(&g_steps); }
    StepsHeld(const StepsHeld &) = delete;
    StepsHeld &operator=(const StepsHeld &) = delete;
};

// --- files ----------------------------------------------------------------------

struct Handle {
    HANDLE h = INVALID_HANDLE_VALUE;
    Handle() = default;
    explicit Handle(HANDLE h_) : h(h_) {}
    ~Handle() { close(); }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    bool valid() const { return h != INVALID_HANDLE_VALUE; }
    void close() {
        if (valid()) CloseHandle(h);
        h = INVALID_HANDLE_VALUE;
    }
};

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
        h = CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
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

// A temporary name of fixed, short length in |dir|, so that it never limits
// the target's own name.
std::string temp_path(const std::string &dir) {
    static unsigned long long counter = 0;
    static const char kDigits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    unsigned long long v = (static_cast<unsigned long long>(now.QuadPart) << 16) ^
                           (static_cast<unsigned long long>(GetCurrentProcessId()) << 40) ^
                           (++counter * 0x9e3779b97f4a7c15ULL);
    std::string name = ".ktcrypt-";
    for (int i = 0; i < 8; ++i) {
        name += kDigits[v % 36];
        v /= 36;
    }
    const char last = dir.empty() ? '\\' : dir.back();
    return last == '\\' || last == '/' || last == ':' ? dir + name : dir + "\\" + name;
}

// Marks an open file for deletion when its last handle closes, or takes the
// mark away.
bool set_delete(HANDLE h, bool remove) {
    FILE_DISPOSITION_INFO info;
    info.DeleteFile = remove ? TRUE : FALSE;
    return SetFileInformationByHandle(h, FileDispositionInfo, &info, sizeof info) != 0;
}

bool set_length(HANDLE h, long long len) {
    FILE_END_OF_FILE_INFO info;
    info.EndOfFile.QuadPart = len;
    return SetFileInformationByHandle(h, FileEndOfFileInfo, &info, sizeof info) != 0;
}

bool seek_to(HANDLE h, long long at) {
    LARGE_INTEGER to;
    to.QuadPart = at;
    return SetFilePointerEx(h, to, nullptr, FILE_BEGIN) != 0;
}

bool write_all(HANDLE h, const uint8_t *data, size_t len) {
    while (len > 0) {
        const DWORD want = len > (DWORD(1) << 30) ? (DWORD(1) << 30) : static_cast<DWORD>(len);
        DWORD done = 0;
        if (!WriteFile(h, data, want, &done, nullptr)) return false;
        if (done == 0) {
            SetLastError(ERROR_DISK_FULL);
            return false;
        }
        data += done;
        len -= done;
    }
    return true;
}

// Copies the first |len| bytes of |from| over the start of |to|; the last
// error says why on failure.
bool copy_bytes(HANDLE from, HANDLE to, long long len) {
    if (!seek_to(from, 0) || !seek_to(to, 0)) return false;
    Bytes buf(kDefaultBufsize);
    long long at = 0;
    while (at < len) {
        const DWORD want =
            static_cast<DWORD>(std::min<long long>(len - at, static_cast<long long>(buf.size())));
        DWORD got = 0;
        if (!ReadFile(from, buf.data(), want, &got, nullptr)) return false;
        if (got == 0) {
            SetLastError(ERROR_HANDLE_EOF);  // the file became shorter under us
            return false;
        }
        if (!write_all(to, buf.data(), got)) return false;
        at += got;
    }
    return true;
}

// The process's user as a SID string ("S-1-5-21-..."); empty where it
// cannot be told.
std::string user_sid() {
    HANDLE token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return "";
    std::string text;
    DWORD len = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &len);
    Bytes info(len);
    char *s = nullptr;
    if (len > 0 && GetTokenInformation(token, TokenUser, info.data(), len, &len) &&
        ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER *>(info.data())->User.Sid, &s)) {
        text = s;
        LocalFree(s);
    }
    CloseHandle(token);
    return text;
}

// A new file under a temporary name in |dir|, open for this process alone and
// marked for deletion. |owner_only|: its access list lets only its owner in
// (the output may replace a file that others may not read; the file it
// replaces gives it its own lists later), else it inherits what a new file in
// |dir| gets.
HANDLE create_temp(const std::string &dir, bool owner_only, std::string &name) {
    SECURITY_ATTRIBUTES sa;
    std::memset(&sa, 0, sizeof sa);
    sa.nLength = sizeof sa;
    PSECURITY_DESCRIPTOR sd = nullptr;
    // Protected (no inherited entries), full access for the process's user.
    const std::string sddl = owner_only ? "D:P(A;;FA;;;" + user_sid() + ")" : "";
    if (owner_only && sddl.size() > 13 &&
        ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr))
        sa.lpSecurityDescriptor = sd;
    HANDLE h = INVALID_HANDLE_VALUE;
    DWORD error = ERROR_FILE_EXISTS;
    for (int attempt = 0; attempt < 100 && error == ERROR_FILE_EXISTS; ++attempt) {
        name = temp_path(dir);
        StepsHeld held;  // created and marked in one step
        h = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE | READ_CONTROL | WRITE_DAC, 0,
                        &sa, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        error = h == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
        if (error == ERROR_ALREADY_EXISTS) error = ERROR_FILE_EXISTS;
        if (h != INVALID_HANDLE_VALUE && !set_delete(h, true)) {
            error = GetLastError();
            CloseHandle(h);
            DeleteFileA(name.c_str());
            h = INVALID_HANDLE_VALUE;
        }
    }
    if (sd) LocalFree(sd);
    if (h == INVALID_HANDLE_VALUE) SetLastError(error);
    return h;
}

// Gives the open file |mine| the access list of the file at |path|, and
// tells whether the two have one owner; false where either cannot be done
// (the caller then rewrites the target in place). ReplaceFile merges the
// access lists itself on Windows; doing it first keeps them where it does not
// (Wine), and makes sure the file never grants more than the one it replaces.
bool carry_security(const std::string &path, HANDLE mine) {
    Handle theirs(CreateFileA(path.c_str(), READ_CONTROL,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!theirs.valid()) return false;
    PSID owner = nullptr, my_owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr, my_sd = nullptr;
    bool ok =
        GetSecurityInfo(theirs.h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                        &owner, nullptr, &dacl, nullptr, &sd) == ERROR_SUCCESS &&
        GetSecurityInfo(mine, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &my_owner, nullptr, nullptr,
                        nullptr, &my_sd) == ERROR_SUCCESS &&
        owner && my_owner && EqualSid(owner, my_owner);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (ok) ok = GetSecurityDescriptorControl(sd, &control, &revision) != 0;
    if (ok) {
        const SECURITY_INFORMATION what =
            DACL_SECURITY_INFORMATION |
            ((control & SE_DACL_PROTECTED) ? PROTECTED_DACL_SECURITY_INFORMATION
                                           : UNPROTECTED_DACL_SECURITY_INFORMATION);
        ok = SetSecurityInfo(mine, SE_FILE_OBJECT, what, nullptr, nullptr, dacl, nullptr) == ERROR_SUCCESS;
    }
    if (sd) LocalFree(sd);
    if (my_sd) LocalFree(my_sd);
    return ok;
}

class Win32Target : public FileTarget {
  public:
    explicit Win32Target(const std::string &path);
    ~Win32Target() override;
    void write(const uint8_t *data, size_t len) override;
    void commit() override;

  private:
    void flush();
    void place_new();
    void replace();
    void rewrite_in_place();
    bool reopen_temp();
    [[noreturn]] void write_failed(DWORD error, const std::string &more = "");

    std::string path_;
    bool direct_ = false;  // a device or pipe, written straight into
    Handle file_;          // the device, or the temporary file
    bool marked_ = false;  // the temporary file is marked for deletion
    std::string temp_;     // its name, while it exists
    Bytes buf_;
    long long length_ = 0;  // bytes written to the temporary file
};

Win32Target::Win32Target(const std::string &path) : path_(path) {
    if (path.empty()) throw FileError("open", path, ENOENT);
    const TargetInfo t = probe_target(path);
    if (t.directory) throw FileError("write", path, EISDIR);
    if (t.exists && !t.regular) {
        file_.h = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (!file_.valid()) throw FileError("open", path, errno_of(GetLastError()));
        direct_ = true;
        return;
    }
    // A file the caller may not write is refused before any work, not replaced.
    if (t.exists && _access(path.c_str(), 2) != 0) throw FileError("open", path, errno);
    watch_console();
    file_.h = create_temp(directory_of(path), t.exists, temp_);
    if (!file_.valid()) throw FileError("open", path, errno_of(GetLastError()));
    marked_ = true;
    buf_.reserve(kDefaultBufsize);
}

Win32Target::~Win32Target() {
    if (marked_ || temp_.empty()) return;  // closing the handle removes the file, if any
    StepsHeld held;
    file_.close();
    DeleteFileA(temp_.c_str());
}

void Win32Target::write_failed(DWORD error, const std::string &more) {
    throw Failure("cannot write " + quote_name(path_) + ": " + reason(errno_of(error)) + more);
}

void Win32Target::flush() {
    if (buf_.empty()) return;
    if (!write_all(file_.h, buf_.data(), buf_.size())) write_failed(GetLastError());
    length_ += static_cast<long long>(buf_.size());
    buf_.clear();
}

void Win32Target::write(const uint8_t *data, size_t len) {
    if (buf_.size() + len > buf_.capacity()) flush();
    if (len >= buf_.capacity()) {
        if (!write_all(file_.h, data, len)) write_failed(GetLastError());
        length_ += static_cast<long long>(len);
        return;
    }
    buf_.insert(buf_.end(), data, data + len);
}

// Opens the temporary file again after a failed rename, as create_temp made
// it: for this process alone, marked for deletion (by its disposition, which
// replace() can take away again, unlike FILE_FLAG_DELETE_ON_CLOSE); false
// where it cannot be opened.
bool Win32Target::reopen_temp() {
    file_.h = CreateFileA(temp_.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE | READ_CONTROL | WRITE_DAC, 0,
                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (!file_.valid()) return false;
    if (!set_delete(file_.h, true)) {
        file_.close();
        return false;
    }
    marked_ = true;
    return true;
}

// No file had the name: the finished file is renamed to it. One made there
// meanwhile is replaced as an existing one would be.
void Win32Target::place_new() {
    StepsHeld held;
    if (!set_delete(file_.h, false)) write_failed(GetLastError());
    marked_ = false;
    file_.close();
    if (MoveFileExA(temp_.c_str(), path_.c_str(), MOVEFILE_WRITE_THROUGH)) {
        temp_.clear();
        return;
    }
    const DWORD error = GetLastError();
    if ((error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) && reopen_temp()) {
        const TargetInfo t = probe_target(path_);
        if (t.regular && t.num_links > 1) rewrite_in_place();
        else if (t.regular) replace();
        else write_failed(error);
        return;
    }
    write_failed(error);
}

// A file with one name: ReplaceFile gives the finished file the old one's
// access lists, attributes and streams and swaps the two, the old one going
// to a temporary backup name, which is then removed. Without a backup name
// one of ReplaceFile's failures (ERROR_UNABLE_TO_MOVE_REPLACEMENT) would
// leave the target's name empty. Where ReplaceFile may not do it (the target
// is open without FILE_SHARE_DELETE, its access lists may not be merged) or
// would change the owner, the target is rewritten in place.
void Win32Target::replace() {
    if (!carry_security(path_, file_.h)) {
        rewrite_in_place();
        return;
    }
    StepsHeld held;
    if (!set_delete(file_.h, false)) write_failed(GetLastError());
    marked_ = false;
    file_.close();
    std::string backup;
    for (int attempt = 0; attempt < 100; ++attempt) {
        backup = temp_path(directory_of(path_));
        if (GetFileAttributesA(backup.c_str()) == INVALID_FILE_ATTRIBUTES) break;
    }
    if (ReplaceFileA(path_.c_str(), temp_.c_str(), backup.c_str(), 0, nullptr, nullptr)) {
        temp_.clear();
        DeleteFileA(backup.c_str());
        return;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2 && !MoveFileExA(backup.c_str(), path_.c_str(), 0))
        write_failed(error, " (its old content is in " + quote_name(backup) + ")");
    if (!reopen_temp()) write_failed(error, " (the file is as it was)");
    switch (error) {
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_UNABLE_TO_REMOVE_REPLACED:
        case ERROR_UNABLE_TO_MOVE_REPLACEMENT:
        case ERROR_UNABLE_TO_MOVE_REPLACEMENT_2: rewrite_in_place(); return;
        default: write_failed(error, " (the file is as it was)");
    }
}

// Copies the finished output into the target's own file, so that every name
// of it, and everything it carries, stays:
// 1. its old bytes go to a second temporary file, marked for deletion (no
//    room: refused, untouched);
// 2. under the lock, the new length is reserved (FileAllocationInfo, then the
//    end of file moved to it; no room: the old length is set back, and the
//    file is as it was);
// 3. still under the lock, the new bytes are written over the old ones and
//    the file cut to length; a failed write puts the old bytes back.
// Only what ends the process without a console event it can wait for
// (TerminateProcess, a crash of the system, power loss) during steps 2 and 3
// can leave the file part-written.
void Win32Target::rewrite_in_place() {
    Handle out(CreateFileA(path_.c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out.valid()) write_failed(GetLastError(), " (the file is as it was)");
    LARGE_INTEGER size;
    if (!GetFileSizeEx(out.h, &size)) write_failed(GetLastError(), " (the file is as it was)");
    const long long old_len = size.QuadPart;
    const long long new_len = length_;

    std::string backup_name;
    Handle backup(create_temp(directory_of(path_), true, backup_name));
    if (!backup.valid() || !copy_bytes(out.h, backup.h, old_len))
        write_failed(GetLastError(), " (no room to keep the old content aside; the file is as it was)");

    StepsHeld held;
    if (new_len > old_len) {
        FILE_ALLOCATION_INFO room;
        room.AllocationSize.QuadPart = new_len;
        DWORD error = ERROR_SUCCESS;
        if (!SetFileInformationByHandle(out.h, FileAllocationInfo, &room, sizeof room)) {
            error = GetLastError();
            // A file system that takes no allocation still gets the length.
            if (error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED ||
                error == ERROR_INVALID_FUNCTION || error == ERROR_CALL_NOT_IMPLEMENTED)
                error = ERROR_SUCCESS;
        }
        if (error == ERROR_SUCCESS && !set_length(out.h, new_len)) error = GetLastError();
        if (error != ERROR_SUCCESS) {
            if (set_length(out.h, old_len)) write_failed(error, " (the file is as it was)");
            write_failed(error, " (the file may be incomplete: its old length could not be set back)");
        }
    }
    if (copy_bytes(file_.h, out.h, new_len) && set_length(out.h, new_len)) return;
    const DWORD error = GetLastError();
    if (copy_bytes(backup.h, out.h, old_len) && set_length(out.h, old_len))
        write_failed(error, " (the file is as it was)");
    write_failed(error, " (the file may be incomplete: its old content could not be put back)");
}

void Win32Target::commit() {
    if (direct_) {
        flush();
        file_.close();
        return;
    }
    flush();
    const TargetInfo t = probe_target(path_);
    if (!t.exists) place_new();
    else if (!t.regular) write_failed(t.directory ? ERROR_DIRECTORY : ERROR_ACCESS_DENIED);
    else if (t.num_links > 1) rewrite_in_place();
    else replace();
    // The temporary file, if still there, goes with the destructor.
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
