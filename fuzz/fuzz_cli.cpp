// The text parsers of ktcrypt that read outside input:
//  - the digest-list lines of dgst -c, against a model written here from
//    coreutils' rules for sha1sum -c, over a few lines sharing one list
//    state; a line read as an entry, written out again as dgst writes it,
//    reads back as the same name and digest;
//  - the quoting of file names for messages: printable ASCII only, a name
//    with nothing special as it is, and the shell, modelled here, reads the
//    quoted form back as the name;
//  - the base64 reader of enc -a, against libcrypto's decoder given the
//    whole text at once, the text cut into the reads of any caller, and
//    sometimes placed across the reader's 64 KiB input step.
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "../cli/base64.h"
#include "../cli/common.h"
#include "../cli/sum_line.h"
#include "fuzz_util.h"

namespace {

using fuzz::Buf;
using fuzz::Bytes;
using fuzz::Recipe;

std::string text_of(const Bytes &b) { return std::string(b.begin(), b.end()); }

// --- digest-list lines --------------------------------------------------------

struct Entry {
    bool ok = false;
    Bytes digest;
    std::string name;
};

// sha1sum -c's rules, written from its description: blanks (space, tab) may
// lead; a backslash then marks a name with \\, \n and \r escapes (any other
// escape, a lone trailing backslash or a NUL byte makes the line bad). The
// tagged form is LABEL, one optional space, "(", the name up to the last ")",
// blanks, "=", blanks and exactly the digest's hex digits to the end. The
// untagged form is the hex digits, one blank and a rest of at least one
// character: a rest of one character, or one that starts with neither a
// space nor "*", is the reversed (BSD) form and all of it is the name;
// otherwise its first character is the text/binary flag and the name
// follows. The first untagged line fixes the list's form; a line of the
// other form is bad after it.
class ListModel {
  public:
    Entry read(const std::string &line, const std::string &label, size_t digest_size) {
        Entry e;
        std::string s = line;
        s.erase(0, std::min(s.find_first_not_of(" \t"), s.size()));
        const bool escaped = !s.empty() && s[0] == '\\';
        if (escaped) s.erase(0, 1);
        std::string raw, hex;
        if (s.substr(0, label.size()) == label) {
            std::string t = s.substr(label.size());
            if (!t.empty() && t[0] == ' ') t.erase(0, 1);
            if (t.empty() || t[0] != '(') return e;
            t.erase(0, 1);
            const size_t close = t.rfind(')');
            if (close == std::string::npos) return e;
            raw = t.substr(0, close);
            std::string u = t.substr(close + 1);
            u.erase(0, std::min(u.find_first_not_of(" \t"), u.size()));
            if (u.empty() || u[0] != '=') return e;
            u.erase(0, 1);
            u.erase(0, std::min(u.find_first_not_of(" \t"), u.size()));
            hex = u;
            if (hex.size() != 2 * digest_size || !all_hex(hex)) return e;
        } else {
            if (s.size() < 2 * digest_size + 2) return e;
            hex = s.substr(0, 2 * digest_size);
            if (!all_hex(hex)) return e;
            const char blank = s[2 * digest_size];
            if (blank != ' ' && blank != '\t') return e;
            const std::string rest = s.substr(2 * digest_size + 1);
            const bool reversed = rest.size() == 1 || (rest[0] != ' ' && rest[0] != '*');
            if (reversed) {
                if (form_ == Form::kUsual) return e;
                form_ = Form::kReversed;
                raw = rest;
            } else if (form_ == Form::kReversed) {
                raw = rest;  // a flag after reversed lines is part of the name
            } else {
                form_ = Form::kUsual;
                raw = rest.substr(1);
            }
        }
        std::string name = raw;
        if (escaped && !unescape(raw, name)) return e;
        e.name = name;
        for (size_t i = 0; i < hex.size(); i += 2)
            e.digest.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
        e.ok = true;
        return e;
    }

  private:
    enum class Form { kUndecided, kUsual, kReversed };

    static bool all_hex(const std::string &h) {
        return h.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
    }
    static bool unescape(const std::string &in, std::string &out) {
        out.clear();
        for (size_t i = 0; i < in.size(); ++i) {
            if (in[i] == '\0') return false;
            if (in[i] != '\\') {
                out += in[i];
                continue;
            }
            if (i + 1 == in.size()) return false;
            const char c = in[++i];
            if (c == 'n') out += '\n';
            else if (c == 'r') out += '\r';
            else if (c == '\\') out += '\\';
            else return false;
        }
        return true;
    }

    Form form_ = Form::kUndecided;
};

Entry parse(const std::string &line, const std::string &label, size_t digest_size,
            ktcrypt::ListReader &list) {
    Entry e;
    e.ok = ktcrypt::parse_sum_line(line, label, digest_size, list, e.digest, e.name);
    if (!e.ok) e = Entry();
    return e;
}

void check_entry(const Entry &ours, const Entry &want, const char *what) {
    if (ours.ok != want.ok || ours.name != want.name || ours.digest != want.digest) {
        std::fprintf(stderr, "parser %s, model %s\n", ours.ok ? "accepts" : "refuses",
                     want.ok ? "accepts" : "refuses");
        fuzz::print_hex("parser's name", reinterpret_cast<const uint8_t *>(ours.name.data()),
                        ours.name.size());
        fuzz::print_hex("model's name", reinterpret_cast<const uint8_t *>(want.name.data()),
                        want.name.size());
        fuzz::print_hex("parser's digest", ours.digest.data(), ours.digest.size());
        fuzz::print_hex("model's digest", want.digest.data(), want.digest.size());
        fuzz::fail(what, __FILE__, __LINE__);
    }
}

// One list line, built from the recipe in one of the forms, then perhaps
// damaged: a byte changed, added or dropped anywhere.
std::string make_line(Recipe &r, const std::string &label, size_t digest_size) {
    static const char *const kLabels[] = {"MD5", "SHA1", "MD4", "HMAC-SHA1", "SHA", "sha1", ""};
    const uint8_t form = r.u8();
    const Bytes digest = r.bytes(digest_size + (form & 0x80 ? r.u8() % 3 : 0) - (form & 0x40 ? 1 : 0));
    std::string hex = ktcrypt::to_hex(digest.data(), digest.size());
    if (form & 0x20)
        for (char &c : hex) c = char(std::toupper(static_cast<unsigned char>(c)));
    const std::string name = text_of(r.bytes(r.u8() % 40));
    const std::string shown = form & 0x10 ? ktcrypt::escape_name(name) : name;
    const size_t num_lead = r.u8() % 4 == 0 ? r.u8() % 3 : 0;
    std::string line(num_lead, r.flag() ? '\t' : ' ');
    if (form & 0x10) line += '\\';
    const std::string tag = r.u8() % 8 == 0 ? kLabels[r.u8() % 7] : label;
    const char *const blanks[] = {"", " ", "\t", "  ", " \t"};
    switch (form % 5) {
        case 0: line += hex + "  " + shown; break;
        case 1: line += hex + " *" + shown; break;
        case 2: line += hex + (r.flag() ? "\t" : " ") + shown; break;  // reversed, or a flag in the name
        case 3: line += tag + " (" + shown + ") = " + hex; break;
        default: {
            const char *before = blanks[r.u8() % 5], *after = blanks[r.u8() % 5];
            line += tag + "(" + shown + ")" + before + "=" + after + hex;
            break;
        }
    }
    for (unsigned k = 0, num_edits = r.u8() % 4; k < num_edits && !line.empty(); ++k) {
        const size_t at = r.u16() % (line.size() + 1);
        const char c = char(r.u8());
        switch (r.u8() % 3) {
            case 0:
                if (at < line.size()) line[at] = c;
                break;
            case 1: line.insert(at, 1, c); break;
            default:
                if (at < line.size()) line.erase(at, 1);
                break;
        }
    }
    return line;
}

void check_sum_lines(Recipe &r) {
    const bool sha1 = r.flag();
    const std::string label = sha1 ? "SHA1" : (r.flag() ? "MD5" : "HMAC-MD4");
    const size_t digest_size = sha1 ? 20 : 16;
    ktcrypt::ListReader list;
    ListModel model;
    for (unsigned n = 0, num_lines = 1 + r.u8() % 4; n < num_lines; ++n) {
        const std::string line = make_line(r, label, digest_size);
        const Entry ours = parse(line, label, digest_size, list), want = model.read(line, label, digest_size);
        check_entry(ours, want, "list line");
        // No file name holds a NUL byte, so dgst never writes one (and an
        // escaped name may not hold it).
        if (!ours.ok || ours.name.find('\0') != std::string::npos) continue;
        // As dgst writes the entry; a fresh list, as dgst's output starts one.
        const std::string prefix = ktcrypt::needs_escape(ours.name) ? "\\" : "";
        const std::string hex = ktcrypt::to_hex(ours.digest.data(), ours.digest.size());
        const std::string tagged = prefix + label + " (" + ktcrypt::escape_name(ours.name) + ") = " + hex;
        ktcrypt::ListReader fresh;
        check_entry(parse(tagged, label, digest_size, fresh), ours, "an entry written tagged, read back");
        if (ours.name.empty()) continue;  // dgst never writes an empty name untagged
        ktcrypt::ListReader fresh2;
        const std::string usual = prefix + hex + "  " + ktcrypt::escape_name(ours.name);
        check_entry(parse(usual, label, digest_size, fresh2), ours, "an entry written untagged, read back");
    }
}

// --- file names in messages ---------------------------------------------------

// What a POSIX shell makes of one word built from bare characters, \x, '...',
// "..." (with \ before $ ` " \ and a line feed) and $'...' (C escapes, octal
// \NNN). False for anything a shell would not read as that one word: an
// unterminated quote, a bare character with a meaning of its own.
bool shell_unquote(const std::string &w, std::string &out) {
    out.clear();
    size_t i = 0;
    auto octal = [](char c) { return c >= '0' && c <= '7'; };
    while (i < w.size()) {
        const char c = w[i];
        if (c == '\'') {
            const size_t end = w.find('\'', i + 1);
            if (end == std::string::npos) return false;
            out += w.substr(i + 1, end - i - 1);
            i = end + 1;
        } else if (c == '"') {
            for (++i;; ++i) {
                if (i >= w.size()) return false;
                if (w[i] == '"') break;
                if (w[i] == '$' || w[i] == '`') return false;  // expansions: not a literal
                if (w[i] == '\\' && i + 1 < w.size() && std::strchr("$`\"\\\n", w[i + 1])) ++i;
                out += w[i];
            }
            ++i;
        } else if (c == '$' && i + 1 < w.size() && w[i + 1] == '\'') {
            static const char kFrom[] = "abtnvfre\\'\"?", kTo[] = "\a\b\t\n\v\f\r\033\\'\"?";
            for (i += 2;; ++i) {
                if (i >= w.size()) return false;
                if (w[i] == '\'') break;
                if (w[i] != '\\') {
                    out += w[i];
                    continue;
                }
                if (++i >= w.size()) return false;
                if (const char *p = std::strchr(kFrom, w[i])) {
                    out += kTo[p - kFrom];
                } else if (octal(w[i])) {
                    unsigned v = 0;
                    for (int k = 0; k < 3 && i < w.size() && octal(w[i]); ++k, ++i)
                        v = v * 8 + unsigned(w[i] - '0');
                    --i;
                    out += char(v & 0xff);
                } else {
                    return false;
                }
            }
            ++i;
        } else if (c == '\\') {  // a backslash quotes the next character (a line feed: nothing)
            if (++i >= w.size()) return false;
            if (w[i] != '\n') out += w[i];
            ++i;
        } else {
            // Bare: nothing the shell would act on. A leading ~ or # and a lone
            // { or } mean something too.
            if (std::strchr(" \t\n!\"$&()*;<=>?[\\^`|'", c) || c == '\0') return false;
            if ((c == '~' || c == '#') && i == 0) return false;
            if ((c == '{' || c == '}') && w.size() == 1) return false;
            out += c;
            ++i;
        }
    }
    return true;
}

void check_quote_name(Recipe &r) {
    std::string name = text_of(r.bytes(r.u8() % 80));
    // Also names of the characters that matter most.
    if (r.flag()) {
        static const char kSpecial[] =
            " '\"$\\\n\t:~#{}!*?`\x01\x7f\x80\xff"
            "ab";
        for (char &c : name) c = kSpecial[static_cast<unsigned char>(c) % (sizeof kSpecial - 1)];
    }
    const std::string quoted = ktcrypt::quote_name(name);
    for (char c : quoted) FUZZ_CHECK(c >= 0x20 && c < 0x7f);
    std::string back;
    if (!shell_unquote(quoted, back) || back != name) {
        fuzz::print_hex("name", reinterpret_cast<const uint8_t *>(name.data()), name.size());
        std::fprintf(stderr, "  quoted: %s\n", quoted.c_str());
        fuzz::fail("the shell reads the quoted name back as it was", __FILE__, __LINE__);
    }
    // A name the shell takes as it is stays as it is (colons aside: quoted
    // for the messages' "NAME: reason" shape).
    bool printable = true;
    for (char c : name) printable = printable && c >= 0x20 && c < 0x7f;
    std::string bare;
    if (printable && !name.empty() && name.find(':') == std::string::npos && shell_unquote(name, bare) &&
        bare == name)
        FUZZ_CHECK(quoted == name);
}

// --- base64 ---------------------------------------------------------------

// A Source over a string: full reads, as read_full promises.
class TextSource : public ktcrypt::Source {
  public:
    explicit TextSource(const std::string &t) : text_(t) {}
    size_t read_full(uint8_t *buf, size_t len) override {
        const size_t n = std::min(len, text_.size() - at_);
        std::memcpy(buf, text_.data() + at_, n);
        at_ += n;
        return n;
    }

  private:
    const std::string &text_;
    size_t at_ = 0;
};

// libcrypto's decoder over the whole text in one call: the bytes, and
// whether it took the text.
bool reference_decode(const std::string &text, Bytes &out) {
    EVP_ENCODE_CTX *ctx = EVP_ENCODE_CTX_new();
    if (!ctx) std::abort();
    EVP_DecodeInit(ctx);
    out.assign(text.size() / 4 * 3 + 80, 0);
    int n = 0, tail = 0;
    bool ok = EVP_DecodeUpdate(ctx, out.data(), &n, reinterpret_cast<const uint8_t *>(text.data()),
                               int(text.size())) >= 0;
    if (ok) ok = EVP_DecodeFinal(ctx, out.data() + n, &tail) >= 0;
    EVP_ENCODE_CTX_free(ctx);
    out.resize(size_t(n) + (ok ? size_t(tail) : 0));
    return ok;
}

// Valid base64 of random bytes in lines of a recipe's length, perhaps with
// damage: a character changed, added or dropped (padding, a line break, a
// "-", a bad byte ...).
std::string make_base64(Recipe &r) {
    const Bytes raw = r.bytes(r.length(3000));
    std::string b64(4 * ((raw.size() + 2) / 3) + 1, '\0');
    b64.resize(size_t(EVP_EncodeBlock(reinterpret_cast<uint8_t *>(&b64[0]), raw.data(), int(raw.size()))));
    const size_t line_len = r.u8() % 4 ? 64 : r.u8();
    std::string text;
    for (size_t at = 0; at < b64.size(); at += line_len ? line_len : b64.size()) {
        text += b64.substr(at, line_len ? line_len : b64.size());
        if (line_len || r.flag()) text += r.u8() % 8 ? "\n" : "\r\n";
    }
    static const char kChars[] = "=\n\r \t-A+/_.*";
    for (unsigned k = 0, num_edits = r.u8() % 4; k < num_edits; ++k) {
        const size_t at = r.u16() % (text.size() + 1);
        const uint8_t pick = r.u8();
        const char c = pick < 200 ? kChars[pick % (sizeof kChars - 1)] : char(r.u8());
        switch (r.u8() % 3) {
            case 0:
                if (at < text.size()) text[at] = c;
                break;
            case 1: text.insert(at, 1, c); break;
            default:
                if (at < text.size()) text.erase(at, 1);
                break;
        }
    }
    return text;
}

void check_base64(Recipe &r) {
    std::string text;
    // Sometimes behind 64 KiB of whole quads and blanks, the reader's input
    // step, so that the text is cut there.
    if (r.u8() % 8 == 0) {
        const size_t fill = 64 * 1024 - r.u8();
        text.assign(fill / 4 * 4, 'A');
        text.append(fill % 4, r.flag() ? '\n' : ' ');
    }
    text += make_base64(r);
    Bytes want;
    bool valid = reference_decode(text, want);
    // One-line mode (enc -d -A) refuses, in addition, a line break with
    // anything but blanks after it, wherever it stands in the input.
    const bool one_line = r.flag();
    if (one_line) {
        bool broken = false;
        for (char c : text) {
            if (c == '\n' || c == '\r') broken = true;
            else if (broken && c != ' ' && c != '\t') valid = false;
        }
    }

    TextSource source(text);
    ktcrypt::Base64Reader reader(source, one_line);
    Bytes got;
    bool threw = false;
    try {
        // A few reads of the recipe's sizes, then reads larger than any text.
        for (unsigned k = 0, num_sized = r.u8() % 8;; ++k) {
            const size_t len = k < num_sized ? 1 + r.length(5000) : 70000;
            Buf buf(len);
            const size_t n = reader.read_full(buf.data(), len);
            FUZZ_CHECK(n <= len);
            got.insert(got.end(), buf.data(), buf.data() + n);
            if (n < len) break;
        }
    } catch (const ktcrypt::Failure &) { threw = true; }
    if (threw != !valid) {
        std::fprintf(stderr, "reader %s, libcrypto %s the text\n", threw ? "refuses" : "takes",
                     valid ? "takes" : "refuses");
        const size_t from = text.size() > 200 ? text.size() - 200 : 0;  // past the filler
        std::fprintf(stderr, "  text of %zu bytes, from byte %zu:\n%s\n", text.size(), from,
                     text.c_str() + from);
        fuzz::fail("base64 text taken by one side only", __FILE__, __LINE__);
    }
    // What a refused text gave before the refusal is where libcrypto was too.
    FUZZ_CHECK(valid ? got.size() == want.size() : got.size() <= want.size());
    FUZZ_SAME(got.data(), want.data(), got.size(), "base64 decoded");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Recipe r(data, size);
    switch (r.u8() % 3) {
        case 0: check_sum_lines(r); break;
        case 1: check_quote_name(r); break;
        default: check_base64(r); break;
    }
    return 0;
}
