// common.cpp - errors, hex and number parsing shared by the subcommands.
#include "common.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cstdio>

namespace ktcrypt {

// Turns command-line words and key files into checked values, and words the messages for what is
// refused. OptionReader walks the arguments: next() steps to a word, take() or claim() records it
// as an option, and value() then consumes the word after it. That text can go on to the parsers,
// which throw UsageError instead of returning an error code, while an unreadable key file throws
// FileError. Key text is cleared through wipe, which Secret also uses for the bytes it holds.
void wipe(void *p, size_t len) {
    volatile uint8_t *v = static_cast<volatile uint8_t *>(p);
    for (size_t i = 0; i < len; ++i) v[i] = 0;
}

// The old key is wiped before the move, which may free its buffer with the bytes still in it.
// Without the self-assignment test that wipe would destroy the very key being kept.
Secret &Secret::operator=(Secret &&other) noexcept {
    if (this != &other) {
        wipe(bytes_.data(), bytes_.size());
        bytes_ = std::move(other.bytes_);
    }
    return *this;
}

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// All digits are checked before the length, so "12g" is reported for its character 3 and not as
// odd. Empty text is no error and gives an empty result, so a caller that needs a key must check
// the size.
Bytes parse_hex(const std::string &text, const std::string &what) {
    for (size_t i = 0; i < text.size(); ++i) {
        if (hex_digit(text[i]) < 0)
            throw UsageError("bad hex in " + what + ": character " + std::to_string(i + 1) +
                             " is not a hex digit");
    }
    if (text.size() % 2 != 0)
        throw UsageError("bad hex in " + what + ": odd number of hex digits (" + std::to_string(text.size()) +
                         ")");
    Bytes out(text.size() / 2);
    // The first digit is the high half: "4b" gives 4 << 4 | 11 = 75. The first loop has ruled out
    // -1 from hex_digit here.
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<uint8_t>(hex_digit(text[2 * i]) << 4 | hex_digit(text[2 * i + 1]));
    return out;
}

Bytes read_key_file(const std::string &path, const std::string &what) {
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) throw FileError("open key file", path, errno);
    std::string line;
    // An int, so that EOF stays distinct from a byte 0xff.
    int c;
    while ((c = std::getc(f)) != EOF && c != '\n') line += static_cast<char>(c);
    // errno is saved before fclose, which may change it.
    const int error = std::ferror(f) ? errno : 0;
    std::fclose(f);
    if (error) {
        wipe(&line[0], line.size());
        throw FileError("read key file", path, error);
    }
    const char *space = " \t\r\n";
    const size_t first = line.find_first_not_of(space);
    const size_t last = line.find_last_not_of(space);
    // In " 0a1b" ended by CR LF, first is 1 and last is 4, so four characters remain and the CR is
    // dropped. A blank line becomes empty text and so an empty key.
    std::string text = first == std::string::npos ? "" : line.substr(first, last - first + 1);
    wipe(&line[0], line.size());
    Bytes key = parse_hex(text, what);
    wipe(&text[0], text.size());
    return key;
}

std::string to_hex(const uint8_t *p, size_t len) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(2 * len);
    for (size_t i = 0; i < len; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

std::string lower_case(std::string s) {
    for (char &c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string a_bytes(size_t n) {
    const std::string digits = std::to_string(n);
    // A leading 8 covers 8, 80 and 800, but 11 and 18 must match whole: 110 is "a 110-byte".
    const bool vowel = digits[0] == '8' || n == 11 || n == 18;  // eight, eleven, eighteen
    return (vowel ? "an " : "a ") + digits + "-byte";
}

size_t parse_size(const std::string &text, const std::string &what, size_t min, size_t max) {
    const std::string range = " (" + std::to_string(min) + " to " + std::to_string(max) + ")";
    // strtoull would accept leading blanks and a sign, and turn "-1" into a huge value, so only
    // digits may reach it.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        throw UsageError(what + " needs a decimal number" + range + ", got '" + text + "'");
    errno = 0;
    const unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
    // An overflow returns the largest value, which could equal max, hence the separate ERANGE
    // test.
    if (errno == ERANGE || v < min || v > max)
        throw UsageError(what + " is out of range" + range + ": " + text);
    return static_cast<size_t>(v);
}

double parse_seconds(const std::string &text, const std::string &what) {
    char *end = nullptr;
    errno = 0;
    const double v = std::strtod(text.c_str(), &end);
    // !(v > 0) also refuses "nan", which v <= 0 would let through. Trailing text such as "5s"
    // leaves end short of the terminator.
    if (text.empty() || *end != '\0' || errno == ERANGE || !(v > 0) || v > 3600)
        throw UsageError(what + " needs a number of seconds above 0 and at most 3600, got '" + text + "'");
    return v;
}

namespace {

// Printable ASCII that needs no quoting in a shell word.
bool plain_char(unsigned char c, size_t at, size_t len) {
    if (c < 0x20 || c >= 0x7f) return false;
    if (std::strchr(" !\"$&()*;<=>?[\\^`|':", c)) return false;
    // These two are special only at the start of a word: "a#b" stays plain, "#a" does not.
    if ((c == '#' || c == '~') && at == 0) return false;
    if ((c == '{' || c == '}') && len == 1) return false;
    return true;
}

// Characters that mean the same inside C's and the shell's double quotes.
bool double_quote_safe(unsigned char c) {
    return c >= 0x20 && c < 0x7f && !std::strchr("!\"$&()*;<=>?[\\^`|", c);
}

void append_escape(std::string &out, unsigned char c) {
    static const char kLetters[] = "abtnvfr";  // \a (7) to \r (13)
    out += '\\';
    if (c >= 7 && c <= 13) {
        // Byte 10 picks index 3, the n of \n.
        out += kLetters[c - 7];
    } else {
        // Three octal digits, high bits first: 0xc3 gives 3, 0, 3, so \303.
        out += static_cast<char>('0' + (c >> 6));
        out += static_cast<char>('0' + ((c >> 3) & 7));
        out += static_cast<char>('0' + (c & 7));
    }
}

}  // namespace

std::string quote_name(const std::string &name) {
    if (name.empty()) return "''";
    bool plain = true, only_quote_trouble = true, has_quote = false;
    for (size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        plain = plain && plain_char(c, i, name.size());
        has_quote = has_quote || c == '\'';
        only_quote_trouble = only_quote_trouble && double_quote_safe(c);
    }
    if (plain) return name;
    if (has_quote && only_quote_trouble) return "\"" + name + "\"";
    std::string out = "'";
    bool in_escape = false;  // inside a $'...' run of escapes
    // Control runs switch the quoting: a, line feed, b becomes 'a'$'\n''b'. The closing quote
    // added after the loop ends whichever form is open.
    for (unsigned char c : name) {
        const bool control = c < 0x20 || c >= 0x7f;
        if (control && !in_escape) out += "'$'";
        if (!control && in_escape) out += "''";
        in_escape = control;
        if (control) append_escape(out, c);
        else if (c == '\'') out += "'\\''";
        else out += static_cast<char>(c);
    }
    out += "'";
    return out;
}

bool is_help_option(const std::string &arg) { return arg == "--help" || arg == "-help" || arg == "-h"; }

bool OptionReader::take(const char *name, const char *group) {
    if (word() != name) return false;
    claim(group ? group : name);
    return true;
}

// Keeps at most one entry per group in given_. With group "key", -K then -kfile gives the "not
// both" message, while -K twice gives "given twice".
void OptionReader::claim(const std::string &group) {
    for (const auto &g : given_) {
        if (g.first != group) continue;
        // A group named like an option holds other spellings of that option.
        if (g.second == word() || group[0] == '-') throw UsageError("option " + g.second + " given twice");
        throw UsageError("give one " + group + ", not both " + g.second + " and " + word());
    }
    given_.emplace_back(group, word());
}

// at_ is already one past the option, so it indexes the value. Afterwards word() returns the
// value, so take() or claim() must come first. The value is accepted even if it starts with a
// dash.
const std::string &OptionReader::value() {
    if (at_ >= args_.size()) throw UsageError("option " + word() + " needs a value");
    return args_[at_++];
}

}  // namespace ktcrypt
