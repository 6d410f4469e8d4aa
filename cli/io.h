// io.h - streaming input and all-or-nothing output for ktcrypt.
#ifndef KTCRYPT_IO_H
#define KTCRYPT_IO_H

#include <cstdio>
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
    // the count; below |len| means the input has ended. A read error throws
    // Failure "cannot read PATH: reason".
    size_t read_full(uint8_t *buf, size_t len) override;
    // read_line reads one line without its line feed; false at the end of
    // the input. A read error throws Failure.
    bool read_line(std::string &line);
    const std::string &name() const { return name_; }

private:
    std::FILE *file_ = nullptr;
    bool owned_ = false;
    std::string name_;
};

// Output writes standard output (for "" or "-") or the file -out names, by
// what that name is (a symbolic link is followed):
// - nothing yet, or a regular file: bytes go to a temporary file in the
//   target's own directory, and only commit() puts them in place, so a failed
//   run leaves an existing target as it was. A target with one name is
//   replaced by renaming, with its owner, group (where the process may set
//   them) and mode copied first; one with several hard links is rewritten in
//   place from the finished temporary file, so every name keeps seeing it.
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
    enum class Mode { kStream, kDirect, kReplace, kRewrite };

    void open_direct(const std::string &path);
    void open_temp(const std::string &path, bool exists);
    void rewrite_target();
    void discard();
    std::string where() const;

    Mode mode_ = Mode::kStream;
    std::FILE *file_ = nullptr;
    std::string target_;     // the file written, after symbolic links
    std::string temp_;       // the temporary file while it exists
    bool committed_ = false;
};

// set_binary_stdio puts standard input and output into binary mode (a no-op
// where text and binary are the same).
void set_binary_stdio();

}  // namespace ktcrypt

#endif  // KTCRYPT_IO_H
