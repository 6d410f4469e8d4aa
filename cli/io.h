// io.h - streaming input and all-or-nothing output for ktcrypt.
#ifndef KTCRYPT_IO_H
#define KTCRYPT_IO_H

#include <cstdio>
#include <memory>
#include <string>

#include "common.h"

namespace ktcrypt {

// A source of bytes: read_full reads until |len| bytes or the end and
// returns the count, below |len| only at the end.
class Source {
  public:
    virtual ~Source() = default;
    virtual size_t read_full(uint8_t *buf, size_t len) = 0;
};

// A place bytes go to.
class Sink {
  public:
    virtual ~Sink() = default;
    virtual void write(const uint8_t *data, size_t len) = 0;
};

// Input reads a file, or standard input for "-", in binary mode.
class Input : public Source {
  public:
    // Opens |path|; throws Failure "cannot open PATH: reason".
    explicit Input(const std::string &path);
    ~Input();
    Input(const Input &) = delete;
    Input &operator=(const Input &) = delete;

    // read_full reads until |len| bytes or the end of the input and returns
    // the count; below |len| means the input has ended. The first end of
    // file ends it: a terminal is not read again after one Ctrl-D. A read
    // error throws Failure "cannot read PATH: reason".
    size_t read_full(uint8_t *buf, size_t len) override;
    // read_line reads one line without its line feed; false at the end of
    // the input. A read error throws Failure.
    bool read_line(std::string &line);
    const std::string &name() const { return name_; }

  private:
    std::FILE *file_ = nullptr;
    bool owned_ = false;
    bool ended_ = false;
    std::string name_;
};

// The file behind -out while it is written: one implementation per system
// (io_posix.cpp, io_win32.cpp). Destroying it uncommitted discards the
// output and leaves the target as it was.
class FileTarget {
  public:
    virtual ~FileTarget() = default;
    virtual void write(const uint8_t *data, size_t len) = 0;
    // Puts the output in place; throws Failure, leaving the target as it
    // was, where it cannot.
    virtual void commit() = 0;
};

// open_target opens what -out PATH names for writing; throws FileError
// ("cannot open PATH: reason") where openssl enc -out could not open it.
std::unique_ptr<FileTarget> open_target(const std::string &path);

// Output writes standard output ("-") or the file -out names, by what that
// name is (a symbolic link is followed, and stays):
// - nothing yet, or a regular file: the bytes go to a file without a name
//   (Linux's O_TMPFILE; on Windows one marked for deletion until it is in
//   place; elsewhere a short temporary name in the target's directory,
//   removed by any catchable signal), and only commit() puts them
//   in place, so a failed run leaves an existing target as it was. A target
//   with one name is replaced by renaming once the new file carries its
//   owner, group, mode, ACL and extended attributes; where that cannot be
//   done exactly (several hard links, an owner the process may not give, an
//   attribute it may not set) the finished output is copied into the
//   target's own inode, its old bytes kept aside until that copy is whole.
// - a device, FIFO or socket (on Windows: NUL, CON, a pipe): written straight
//   into, as openssl enc does, and never replaced by a file.
class Output : public Sink {
  public:
    explicit Output(const std::string &path);
    ~Output();
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;

    void write(const uint8_t *data, size_t len) override;
    void commit();

  private:
    std::unique_ptr<FileTarget> target_;  // null: standard output
};

// set_binary_stdio puts standard input and output into binary mode (a no-op
// where text and binary are the same).
void set_binary_stdio();

// close_stdout flushes and closes standard output at the end of a command,
// as coreutils does: a failed write anywhere before, or at the close, is
// reported ("COMMAND: write error: reason") and turns |status| into 1.
int close_stdout(const std::string &command, int status);

// note_stdout_error records that a command already reported a failed write
// to standard output, so that close_stdout does not report it again.
void note_stdout_error();

// directory_of and base_of split a path at its last separator ("." and the
// whole path when it has none).
std::string directory_of(const std::string &path);
std::string base_of(const std::string &path);

}  // namespace ktcrypt

#endif  // KTCRYPT_IO_H
