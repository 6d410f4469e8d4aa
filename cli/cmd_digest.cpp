// cmd_digest.cpp - "dgst" and "hmac": digests and MACs of files in the line
// format of coreutils' md5sum and sha1sum, and checking of such lists.
#include <cstdio>
#include <memory>

#include "commands.h"
#include "digests.h"
#include "io.h"

namespace ktcrypt {

namespace {

const char kDgstHelp[] =
    "usage: ktcrypt dgst -md4|-md5|-sha1 [-c] [-bufsize N] [--] [FILE...]\n"
    "\n"
    "Print the digest of each FILE in the format of md5sum and sha1sum, which\n"
    "'sha1sum -c' and 'md5sum -c' accept. With no FILE, or when FILE is -, read\n"
    "standard input. Files of any size are read in pieces.\n"
    "\n"
    "  -md4 | -md5 | -sha1  the digest (one is required)\n"
    "  -c                   read digest lists from the FILEs and check them:\n"
    "                       one 'NAME: OK' or 'NAME: FAILED' line per entry\n"
    "  -bufsize N           read N bytes at a time (default 65536)\n"
    "\n"
    "Exit status: 0 success, 1 a file could not be read or a check failed,\n"
    "2 bad usage.\n";

const char kHmacHelp[] =
    "usage: ktcrypt hmac -md4|-md5|-sha1 (-key HEX | -keyfile FILE) [-c] [-bufsize N]\n"
    "                    [--] [FILE...]\n"
    "\n"
    "Print the HMAC (RFC 2104) of each FILE in the format of sha1sum, or check\n"
    "such a list with -c. With no FILE, or when FILE is -, read standard input.\n"
    "\n"
    "  -md4 | -md5 | -sha1  the digest (one is required)\n"
    "  -key HEX             the key, 1 to 64 bytes in hex; longer keys are\n"
    "                       refused, as the library's kt_md_hmac refuses them\n"
    "  -keyfile FILE        read the hex key from the first line of FILE, which\n"
    "                       keeps it out of the process list\n"
    "  -c                   check lists of MACs instead of printing them\n"
    "  -bufsize N           read N bytes at a time (default 65536)\n"
    "\n"
    "Exit status: 0 success, 1 a file could not be read or a check failed,\n"
    "2 bad usage.\n";

struct SumOptions {
    const DigestInfo *digest = nullptr;
    bool check = false;
    size_t bufsize = kDefaultBufsize;
    Secret key;
    Words files;
};

// Computes the digest, or the MAC when a key is set, of one whole input.
Bytes sum_input(const SumOptions &opt, Input &in) {
    Bytes buf(opt.bufsize);
    std::unique_ptr<Hmac> mac;
    std::unique_ptr<Hasher> hash;
    if (!opt.key.empty()) {
        mac.reset(new Hmac(*opt.digest, opt.key.bytes()));
        mac->init();
    } else {
        hash.reset(new Hasher(*opt.digest));
        hash->init();
    }
    for (;;) {
        const size_t n = in.read_full(buf.data(), buf.size());
        if (mac) mac->update(buf.data(), n);
        else hash->update(buf.data(), n);
        if (n < buf.size()) break;
    }
    return mac ? mac->final() : hash->final();
}

// coreutils writes a name holding a backslash, line feed or carriage return
// with those escaped and a backslash in front of the whole line.
bool needs_escape(const std::string &name) {
    return name.find_first_of("\\\n\r") != std::string::npos;
}

std::string escape_name(const std::string &name) {
    std::string out;
    for (char c : name) {
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else out += c;
    }
    return out;
}

bool unescape_name(const std::string &in, std::string &out) {
    out.clear();
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '\\') {
            out += in[i];
            continue;
        }
        if (++i == in.size()) return false;
        if (in[i] == '\\') out += '\\';
        else if (in[i] == 'n') out += '\n';
        else if (in[i] == 'r') out += '\r';
        else return false;
    }
    return true;
}

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Splits "HEX  NAME" or "HEX *NAME" (a leading backslash marks an escaped
// name) into the expected digest and the file name.
bool parse_sum_line(const std::string &line, size_t digest_size, Bytes &expected,
                    std::string &name) {
    size_t i = line.find_first_not_of(" \t");
    if (i == std::string::npos) return false;
    const bool escaped = line[i] == '\\';
    if (escaped) ++i;
    const size_t hex_len = 2 * digest_size;
    if (line.size() < i + hex_len + 2) return false;
    for (size_t k = 0; k < hex_len; ++k)
        if (!is_hex_digit(line[i + k])) return false;
    const std::string hex = line.substr(i, hex_len);
    i += hex_len;
    if (line[i] != ' ') return false;
    ++i;
    if (line[i] == ' ' || line[i] == '*') ++i;
    const std::string raw = line.substr(i);
    if (raw.empty()) return false;
    if (escaped) {
        if (!unescape_name(raw, name)) return false;
    } else {
        name = raw;
    }
    expected = parse_hex(hex, "digest");
    return true;
}

// The result lines of a check escape a name, as coreutils does, only when it
// holds a line feed: that alone would break the line format.
std::string display_name(const std::string &name) {
    return name.find('\n') != std::string::npos ? "\\" + escape_name(name) : name;
}

// Equal digests without an early exit, since a MAC list is checked with them.
bool same_digest(const Bytes &a, const Bytes &b) {
    if (a.size() != b.size()) return false;
    uint8_t diff = 0;
    for (size_t i = 0; i < a.size(); ++i) diff |= a[i] ^ b[i];
    return diff == 0;
}

std::string plural(size_t n, const char *one, const char *many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

int print_sums(const std::string &command, const SumOptions &opt) {
    int status = kExitOk;
    for (const std::string &file : opt.files) {
        try {
            Input in(file);
            const Bytes sum = sum_input(opt, in);
            const std::string line = (needs_escape(file) ? "\\" : "") + to_hex(sum.data(), sum.size()) +
                                     "  " + escape_name(file) + "\n";
            if (std::fputs(line.c_str(), stdout) == EOF)
                throw Failure("cannot write standard output");
        } catch (const Failure &e) {
            report(command, e.what());
            status = kExitFailure;
        }
    }
    if (std::fflush(stdout) != 0) {
        report(command, "cannot write standard output");
        status = kExitFailure;
    }
    return status;
}

int check_lists(const std::string &command, const SumOptions &opt) {
    int status = kExitOk;
    for (const std::string &list : opt.files) {
        size_t num_bad_lines = 0, num_unreadable = 0, num_mismatched = 0, num_good_lines = 0;
        try {
            Input in(list);
            std::string line;
            while (in.read_line(line)) {
                if (!line.empty() && line.back() == '\r') line.pop_back();  // a DOS list
                const size_t first = line.find_first_not_of(" \t");
                if (first == std::string::npos || line[first] == '#') continue;
                Bytes expected;
                std::string name;
                if (!parse_sum_line(line, opt.digest->size, expected, name)) {
                    ++num_bad_lines;
                    continue;
                }
                ++num_good_lines;
                const char *verdict = "OK";
                try {
                    Input file(name);
                    if (!same_digest(sum_input(opt, file), expected)) {
                        verdict = "FAILED";
                        ++num_mismatched;
                    }
                } catch (const Failure &e) {
                    report(command, e.what());
                    verdict = "FAILED open or read";
                    ++num_unreadable;
                }
                std::printf("%s: %s\n", display_name(name).c_str(), verdict);
            }
        } catch (const Failure &e) {
            report(command, e.what());
            status = kExitFailure;
            continue;
        }
        std::fflush(stdout);
        const std::string where = list == "-" ? "standard input" : list;
        if (num_good_lines == 0) {
            report(command, where + ": no properly formatted " + opt.digest->label +
                                " checksum lines found");
            status = kExitFailure;
            continue;
        }
        if (num_bad_lines)
            report(command, "WARNING: " + plural(num_bad_lines, "line is", "lines are") +
                                " improperly formatted");
        if (num_unreadable)
            report(command, "WARNING: " +
                                plural(num_unreadable, "listed file", "listed files") +
                                " could not be read");
        if (num_mismatched)
            report(command, "WARNING: " +
                                plural(num_mismatched, "computed checksum", "computed checksums") +
                                " did NOT match");
        if (num_unreadable || num_mismatched) status = kExitFailure;
    }
    return status;
}

// Parses the options shared by dgst and hmac; returns false after printing
// the help text.
bool parse_sum_options(const Words &args, bool keyed, SumOptions &opt) {
    OptionReader r(args);
    bool options_done = false;
    while (r.next()) {
        const std::string &a = r.word();
        if (options_done || a == "-" || a.empty() || a[0] != '-') {
            opt.files.push_back(a);
        } else if (r.help()) {
            std::fputs(keyed ? kHmacHelp : kDgstHelp, stdout);
            return false;
        } else if (a == "--") {
            options_done = true;
        } else if (const DigestInfo *d = find_digest(a)) {
            r.claim("digest");
            opt.digest = d;
        } else if (r.take("-c") || r.take("-check", "-c") || r.take("--check", "-c")) {
            opt.check = true;
        } else if (r.take("-bufsize")) {
            opt.bufsize = parse_size(r.value(), "-bufsize", 1, kMaxBufsize);
        } else if (keyed && r.take("-key", "key")) {
            opt.key = Secret(parse_hex(r.value(), "-key"));
            if (opt.key.empty()) throw UsageError("the HMAC key must be 1 to 64 bytes, got 0");
        } else if (keyed && r.take("-keyfile", "key")) {
            opt.key = Secret(read_key_file(r.value(), "the key file"));
            if (opt.key.empty()) throw UsageError("the HMAC key must be 1 to 64 bytes, got 0");
        } else {
            throw UsageError("unknown option " + a);
        }
    }
    if (!opt.digest) throw UsageError("choose a digest: -md4, -md5 or -sha1");
    if (keyed && opt.key.empty()) throw UsageError("give the key with -key HEX or -keyfile FILE");
    if (keyed && opt.key.size() > kDigestBlock)
        throw UsageError("the HMAC key must be 1 to 64 bytes, got " + std::to_string(opt.key.size()));
    if (opt.files.empty()) opt.files.push_back("-");
    return true;
}

int run_sums(const std::string &command, const Words &args, bool keyed) {
    SumOptions opt;
    if (!parse_sum_options(args, keyed, opt)) return kExitOk;
    return opt.check ? check_lists(command, opt) : print_sums(command, opt);
}

}  // namespace

int cmd_dgst(const Words &args) { return run_sums("dgst", args, false); }
int cmd_hmac(const Words &args) { return run_sums("hmac", args, true); }

}  // namespace ktcrypt
