// io.cpp - streaming input, standard output and its close, the parts of
// ktcrypt's I/O that every system shares. What -out does to a file is in
// io_posix.cpp and io_win32.cpp.
#include "io.h"

#include <cerrno>
#include <cstring>

#include "commands.h"

namespace ktcrypt {

namespace {

bool g_stdout_error_reported = false;

}  // namespace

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
    // After an end of file nothing more is read: on a terminal another read
    // would wait for a second Ctrl-D (stdio's direct reads of a large
    // request do not keep the end sticky).
    while (have < len && !ended_) {
        const size_t n = std::fread(buf + have, 1, len - have, file_);
        have += n;
        if (have < len) {
            if (std::ferror(file_)) throw FileError("read", name_, errno);
            if (std::feof(file_) || n == 0) ended_ = true;
        }
    }
    return have;
}

bool Input::read_line(std::string &line) {
    line.clear();
    if (ended_) return false;
    int c;
    while ((c = std::getc(file_)) != EOF) {
        if (c == '\n') return true;
        line += static_cast<char>(c);
    }
    if (std::ferror(file_)) throw FileError("read", name_, errno);
    ended_ = true;
    return !line.empty();
}

Output::Output(const std::string &path) {
    if (path != "-") target_ = open_target(path);
}

Output::~Output() = default;

void Output::write(const uint8_t *data, size_t len) {
    if (len == 0) return;
    if (target_) {
        target_->write(data, len);
    } else if (std::fwrite(data, 1, len, stdout) != len) {
        note_stdout_error();
        throw Failure(std::string("write error: ") + std::strerror(errno));
    }
}

void Output::commit() {
    if (target_) {
        target_->commit();
    } else if (std::fflush(stdout) != 0) {
        note_stdout_error();
        throw Failure(std::string("write error: ") + std::strerror(errno));
    }
}

void note_stdout_error() { g_stdout_error_reported = true; }

int close_stdout(const std::string &command, int status) {
    const bool failed_before = std::ferror(stdout) != 0;
    errno = 0;
    const bool flush_failed = std::fflush(stdout) != 0;
    int error = errno;
    const bool close_failed = std::fclose(stdout) != 0;
    if (!flush_failed && close_failed) error = errno;
    // A closed standard output (>&-) with nothing written to it is no error.
    if (!(failed_before || flush_failed || (close_failed && error != EBADF))) return status;
    if (!g_stdout_error_reported) {
        std::string message = "write error";
        if (!failed_before && error != 0) message += std::string(": ") + std::strerror(error);
        report(command, message);
    }
    return kExitFailure;
}

}  // namespace ktcrypt
