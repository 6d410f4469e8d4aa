// cmd_digest.cpp - "dgst" and "hmac": digests and MACs of files in the line
// format of coreutils' md5sum and sha1sum, and checking of such lists.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "commands.h"
#include "help_text.h"
#include "digests.h"
#include "io.h"
#include "sum_line.h"

namespace ktcrypt {

namespace {

// Computes digests or MACs of files and prints them, or checks lists of them. Both commands enter
// through run_sums, where parse_sum_options fills one SumOptions that print_sums or check_lists
// then only reads. Both paths end in sum_input, which computes a MAC when the key is non-empty and
// a plain digest otherwise, so after parsing the key alone tells the two apart. A file that cannot
// be opened or read is reported and turned into the exit status while the loop goes on; a usage
// error ends the command before any file to be summed is opened.
struct SumOptions {
    // Null until an option names a digest. parse_sum_options never returns true with it null, so
    // the other functions dereference it unchecked.
    const DigestInfo *digest = nullptr;
    bool check = false, tag = false;
    bool status = false, quiet = false, strict = false, warn = false, ignore_missing = false;
    // Bytes asked for per read. It must be at least 1: with 0 the end test in sum_input, n <
    // buf.size(), could never hold and the loop would not stop.
    size_t bufsize = kDefaultBufsize;
    // Empty means a plain digest. The hmac command refuses an empty key while parsing, so it
    // cannot slip into digest mode.
    Secret key;
    bool long_key = false;
    Words files;
};

// Computes the digest, or the MAC when a key is set, of one whole input.
Bytes sum_input(const SumOptions &opt, Input &in) {
    Bytes buf(opt.bufsize);
    std::unique_ptr<Hmac> mac;
    std::unique_ptr<Hasher> hash;
    if (!opt.key.empty()) {
        mac.reset(new Hmac(*opt.digest, opt.key.bytes(), opt.long_key));
        mac->init();
    } else {
        hash.reset(new Hasher(*opt.digest));
        hash->init();
    }
    // A read that does not fill the buffer marks the end. With a 4-byte buffer an 8-byte input
    // takes three reads, of 4, 4 and 0 bytes, and the last update adds nothing.
    for (;;) {
        const size_t n = in.read_full(buf.data(), buf.size());
        if (mac) mac->update(buf.data(), n);
        else hash->update(buf.data(), n);
        if (n < buf.size()) break;
    }
    return mac ? mac->final() : hash->final();
}

// The result lines of a check escape a name, as coreutils does, only when it
// holds a line feed: that alone would break the line format.
std::string display_name(const std::string &name) {
    // A backslash in a name without a line feed is left alone here, and the backslash put in front
    // tells a reader that the name is escaped.
    return name.find('\n') != std::string::npos ? "\\" + escape_name(name) : name;
}

// Equal digests without an early exit, since a MAC list is checked with them.
bool same_digest(const Bytes &a, const Bytes &b) {
    // Only the length can cause an early return; it depends on the digest and not on its value.
    if (a.size() != b.size()) return false;
    uint8_t diff = 0;
    // Differing bits pile up in diff and are never cleared: 0x12 against 0x13 leaves 0x01 whatever
    // follows, so diff is 0 only if all bytes agree.
    for (size_t i = 0; i < a.size(); ++i) diff |= a[i] ^ b[i];
    return diff == 0;
}

// The word forms may carry the verb too: 1 with "line is" and "lines are" gives "1 line is", while
// 0 and 2 take the second form.
std::string plural(size_t n, const char *one, const char *many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The name a list is known by in messages, quoted as coreutils quotes it.
std::string list_name(const std::string &list) { return quote_name(list == "-" ? "standard input" : list); }

// coreutils' message for a file: the name, then the system's reason.
std::string file_message(const FileError &e) { return quote_name(e.path) + ": " + std::strerror(e.error); }

// print_sums writes this label in --tag lines and check_list hands it to the parser, so a change
// here alters both what is written and what is accepted.
std::string tag_label(const SumOptions &opt) {
    return (opt.key.empty() ? "" : "HMAC-") + std::string(opt.digest->label);
}

int print_sums(const std::string &command, const SumOptions &opt) {
    int status = kExitOk;
    for (const std::string &file : opt.files) {
        try {
            // Opened inside the try, so that a missing file costs only its own line and the files
            // after it are still summed.
            Input in(file);
            const Bytes sum = sum_input(opt, in);
            const std::string hex = to_hex(sum.data(), sum.size());
            // The leading backslash marks the whole line as holding an escaped name, and comes
            // before the digest or the label.
            std::string line = needs_escape(file) ? "\\" : "";
            if (opt.tag) line += tag_label(opt) + " (" + escape_name(file) + ") = " + hex + "\n";
            else line += hex + "  " + escape_name(file) + "\n";
            std::fputs(line.c_str(), stdout);  // a failed write is reported at the close
        } catch (const FileError &e) {
            report(command, file_message(e));
            status = kExitFailure;
        } catch (const Failure &e) {
            report(command, e.what());
            status = kExitFailure;
        }
    }
    return status;
}

// Checks one list; true when it passes.
bool check_list(const std::string &command, const SumOptions &opt, const std::string &list) {
    size_t num_bad_lines = 0, num_unreadable = 0, num_mismatched = 0, num_good_lines = 0;
    // Read only with --ignore-missing, where a list whose files are all absent has no mismatch and
    // would otherwise pass.
    bool matched = false;
    const std::string label = tag_label(opt);
    try {
        Input in(list);
        // One reader serves all lines of a list, and the next list starts with a fresh one.
        ListReader reader;
        std::string line;
        // The count goes up on every line, skipped ones included, so the number in a warning is
        // the line's real place in the list.
        for (size_t line_no = 1; in.read_line(line); ++line_no) {
            // Done before the test for an empty line, so that a line holding only a carriage
            // return is skipped as blank and not counted as malformed.
            if (!line.empty() && line.back() == '\r') line.pop_back();  // a DOS list
            if (line.empty() || line[0] == '#') continue;
            Bytes expected;
            std::string name;
            // A list that itself comes from standard input cannot name standard input as a file to
            // sum, since both would draw on the same stream. Such an entry counts as a bad line.
            if (!parse_sum_line(line, label, opt.digest->size, reader, expected, name) ||
                (list == "-" && name == "-")) {
                ++num_bad_lines;
                if (opt.warn)
                    report(command, list_name(list) + ": " + std::to_string(line_no) +
                                        ": improperly formatted " + opt.digest->label + " checksum line");
                continue;
            }
            ++num_good_lines;
            const char *verdict = "OK";
            // Errors caught by this inner try belong to the listed file and let the loop go on;
            // those of the outer one belong to the list and end its check.
            try {
                Input file(name);
                if (same_digest(sum_input(opt, file), expected)) {
                    matched = true;
                } else {
                    verdict = "FAILED";
                    ++num_mismatched;
                }
            } catch (const FileError &e) {
                // Skips the verdict and the unreadable count, but the line already counts as well
                // formed. Errors other than a missing file are still reported.
                if (opt.ignore_missing && e.error == ENOENT) continue;
                report(command, file_message(e));
                verdict = "FAILED open or read";
                ++num_unreadable;
            }
            // Of the three verdicts only "OK" starts with an O, so --quiet hides successes and
            // keeps both kinds of failure.
            if (!opt.status && !(opt.quiet && verdict[0] == 'O'))
                std::printf("%s: %s\n", display_name(name).c_str(), verdict);
        }
    } catch (const FileError &e) {
        report(command, file_message(e));
        return false;
    }
    // Pushes out the buffered verdicts before the summary messages.
    std::fflush(stdout);
    // Reported even with --status, which silences only the verdicts and the warnings below.
    if (num_good_lines == 0) {
        report(command, list_name(list) + ": no properly formatted checksum lines found");
        return false;
    }
    if (!opt.status) {
        if (num_bad_lines)
            report(command,
                   "WARNING: " + plural(num_bad_lines, "line is", "lines are") + " improperly formatted");
        if (num_unreadable)
            report(command, "WARNING: " + plural(num_unreadable, "listed file", "listed files") +
                                " could not be read");
        if (num_mismatched)
            report(command, "WARNING: " + plural(num_mismatched, "computed checksum", "computed checksums") +
                                " did NOT match");
        if (opt.ignore_missing && !matched) report(command, list_name(list) + ": no file was verified");
    }
    // Malformed lines fail the list only with --strict: three good files and one bad line pass
    // without it and fail with it.
    return num_unreadable == 0 && num_mismatched == 0 && (!opt.strict || num_bad_lines == 0) &&
           (!opt.ignore_missing || matched);
}

int check_lists(const std::string &command, const SumOptions &opt) {
    int status = kExitOk;
    // A failed list does not stop the ones after it; the exit status remembers it.
    for (const std::string &list : opt.files)
        if (!check_list(command, opt, list)) status = kExitFailure;
    return status;
}

// Parses the options shared by dgst and hmac; returns false after printing
// the help text.
bool parse_sum_options(const Words &args, bool keyed, SumOptions &opt) {
    OptionReader r(args);
    bool options_done = false;
    std::string digest_word;  // how the digest was given
    while (r.next()) {
        const std::string &a = r.word();
        // After "--" every word is a file. Before it, "-" and an empty word are files too, and the
        // empty test must precede the look at the first character.
        if (options_done || a == "-" || a.empty() || a[0] != '-') {
            opt.files.push_back(a);
        } else if (r.help()) {
            std::fputs(keyed ? kHelpHmac : kHelpDgst, stdout);
            return false;
        } else if (a == "--") {
            options_done = true;
        } else if (const DigestInfo *d = find_digest(a)) {
            // Catches only a repeat of the same digest, to name both spellings; a different second
            // digest goes on to claim().
            if (opt.digest == d)
                throw UsageError("the digest is given twice (" + digest_word + " and " + a + ")");
            r.claim("digest");
            opt.digest = d;
            digest_word = a;
        } else if (r.take("-c") || r.take("-check", "-c") || r.take("--check", "-c")) {
            opt.check = true;
        } else if (r.take("--tag")) {
            opt.tag = true;
            // Of --status, --quiet and --warn the last one given wins (coreutils).
        } else if (r.take("--status")) {
            opt.status = true;
            opt.quiet = opt.warn = false;
        } else if (r.take("--quiet")) {
            opt.quiet = true;
            opt.status = opt.warn = false;
        } else if (r.take("--strict")) {
            opt.strict = true;
        } else if (r.take("-w", "--warn") || r.take("--warn")) {
            opt.warn = true;
            opt.status = opt.quiet = false;
        } else if (r.take("--ignore-missing")) {
            opt.ignore_missing = true;
        } else if (r.take("-bufsize")) {
            opt.bufsize = parse_size(r.value(), "-bufsize", 1, kMaxBufsize);
        } else if (keyed && r.take("-key", "key")) {
            opt.key = Secret(parse_hex(r.value(), "-key"));
            // Refused at once, because the check after the loop would take an empty key for one
            // that was never given.
            if (opt.key.empty()) throw UsageError("the HMAC key must be 1 to 64 bytes, got 0");
        } else if (keyed && r.take("-hmac", "key")) {
            const std::string &text = r.value();
            // The characters themselves are the key: "-hmac 6162" gives four bytes, while "-key
            // 6162" gives two.
            opt.key = Secret(Bytes(text.begin(), text.end()));
            if (opt.key.empty()) throw UsageError("the HMAC key must be 1 to 64 bytes, got 0");
        } else if (keyed && r.take("-long-key")) {
            opt.long_key = true;
        } else if (keyed && r.take("-keyfile", "key")) {
            opt.key = Secret(read_key_file(r.value(), "the key file"));
            if (opt.key.empty()) throw UsageError("the HMAC key must be 1 to 64 bytes, got 0");
        } else {
            throw UsageError("unknown option " + a);
        }
    }
    if (!opt.digest) throw UsageError("choose a digest: -md4, -md5 or -sha1");
    if (keyed && opt.key.empty()) throw UsageError("give the key with -key HEX, -hmac TEXT or -keyfile FILE");
    // Checked after the loop, so that -long-key may stand before or after the key it applies to.
    if (keyed && opt.key.size() > kDigestBlock && !opt.long_key)
        throw UsageError("the HMAC key must be 1 to 64 bytes, got " + std::to_string(opt.key.size()) +
                         " (-long-key hashes a longer one first)");
    if (opt.tag && opt.check) throw UsageError("the --tag option is meaningless when verifying checksums");
    if (!opt.check) {
        // The first option set, in the order of this table, is the one named in the message.
        const std::pair<bool, const char *> checking_only[] = {{opt.status, "--status"},
                                                               {opt.quiet, "--quiet"},
                                                               {opt.strict, "--strict"},
                                                               {opt.warn, "--warn"},
                                                               {opt.ignore_missing, "--ignore-missing"}};
        for (const auto &o : checking_only)
            if (o.first)
                throw UsageError(std::string("the ") + o.second +
                                 " option is meaningful only when verifying checksums");
    }
    // With no file named, standard input is what gets summed, or with -c is the list.
    if (opt.files.empty()) opt.files.push_back("-");
    return true;
}

int run_sums(const std::string &command, const Words &args, bool keyed) {
    SumOptions opt;
    // False means that the help was printed, which is a success and leaves nothing to compute.
    if (!parse_sum_options(args, keyed, opt)) return kExitOk;
    return opt.check ? check_lists(command, opt) : print_sums(command, opt);
}

}  // namespace

int cmd_dgst(const Words &args) { return run_sums("dgst", args, false); }
int cmd_hmac(const Words &args) { return run_sums("hmac", args, true); }

}  // namespace ktcrypt
