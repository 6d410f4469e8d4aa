// common.h - pieces shared by the subcommands of ktcrypt: the two kinds of
// error, hex and number parsing, and a byte buffer that is wiped when it dies.
#ifndef KTCRYPT_COMMON_H
#define KTCRYPT_COMMON_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace ktcrypt {

using Bytes = std::vector<uint8_t>;
using Words = std::vector<std::string>;

enum ExitCode { kExitOk = 0, kExitFailure = 1, kExitUsage = 2 };

// A bad command line (unknown option, bad hex, wrong key length ...): the
// subcommand stops before it reads or writes anything and exits with 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The work itself failed (unreadable input, bad padding ...): exit 1.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// quote_name writes a file name for a message as coreutils does (its
// shell-escape style, colons quoted too): as it is when nothing in it is
// special, else in single quotes ('a b'), in double quotes when a single
// quote is the only trouble ("it's"), with control and non-ASCII bytes as
// $'\n' or $'\303'.
std::string quote_name(const std::string &name);

// A file that could not be opened, read or written: the name and the
// system's reason apart, so that a command can word its own message.
struct FileError : Failure {
    FileError(const std::string &verb, const std::string &path_, int error_)
        : Failure("cannot " + verb + " " + (path_ == "-" ? "standard input" : quote_name(path_)) + ": " +
                  std::strerror(error_)),
          path(path_),
          error(error_) {}
    std::string path;
    int error;  // errno
};

// Default amount read per step by every streaming command; -bufsize changes it.
constexpr size_t kDefaultBufsize = 64 * 1024;
constexpr size_t kMaxBufsize = 16 * 1024 * 1024;

// wipe clears |len| bytes through volatile stores, which the optimiser keeps.
void wipe(void *p, size_t len);

// Secret holds key material and clears it on destruction.
class Secret {
  public:
    Secret() = default;
    explicit Secret(Bytes bytes) : bytes_(std::move(bytes)) {}
    Secret(const Secret &) = delete;
    Secret &operator=(const Secret &) = delete;
    Secret(Secret &&other) noexcept : bytes_(std::move(other.bytes_)) {}
    Secret &operator=(Secret &&other) noexcept;
    ~Secret() { wipe(bytes_.data(), bytes_.size()); }
    Bytes &bytes() { return bytes_; }
    const Bytes &bytes() const { return bytes_; }
    size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }
    const uint8_t *data() const { return bytes_.data(); }

  private:
    Bytes bytes_;
};

// parse_hex decodes |text| (upper or lower case, no separators). |what| names
// the option in the UsageError thrown for an odd length or a non-hex digit.
Bytes parse_hex(const std::string &text, const std::string &what);
// read_key_file reads a hex key from the first line of |path| (surrounding
// white space ignored), so the key need not appear on the command line. A
// file that cannot be read throws Failure, bad hex UsageError.
Bytes read_key_file(const std::string &path, const std::string &what);
std::string to_hex(const uint8_t *p, size_t len);

// lower_case maps ASCII letters to lower case (names are matched in any case).
std::string lower_case(std::string s);
// a_bytes says "a 16-byte" or "an 8-byte", as English has it.
std::string a_bytes(size_t n);

// parse_size reads a decimal count in [min, max] for option |what|.
size_t parse_size(const std::string &text, const std::string &what, size_t min, size_t max);
// parse_seconds reads a positive decimal number of seconds.
double parse_seconds(const std::string &text, const std::string &what);

// is_help_option tells whether |arg| asks for help: --help, -help or -h.
bool is_help_option(const std::string &arg);

// OptionReader walks the words of a subcommand. Every option may be given
// once: take() refuses a second use of an option, and a second option of one
// group (-K and -kfile both give "key"). All refusals are UsageErrors.
class OptionReader {
  public:
    explicit OptionReader(const Words &args) : args_(args) {}
    // next moves to the next word; false after the last.
    bool next() { return ++at_ <= args_.size(); }
    const std::string &word() const { return args_[at_ - 1]; }
    bool help() const { return is_help_option(word()); }
    // take tells whether the word is |name|; if so it records the option
    // under |group| (by default its own name; a group named like an option,
    // "-c", holds other spellings of it).
    bool take(const char *name, const char *group = nullptr);
    // claim records the word as an option of |group| whatever its spelling
    // (-aes-128-cbc for the cipher).
    void claim(const std::string &group);
    // value reads the word after the current option as its value.
    const std::string &value();

  private:
    const Words &args_;
    size_t at_ = 0;                                           // one past the current word
    std::vector<std::pair<std::string, std::string>> given_;  // group, the word that gave it
};

}  // namespace ktcrypt

#endif  // KTCRYPT_COMMON_H
