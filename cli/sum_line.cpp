// sum_line.cpp - the md5sum and sha1sum line format: escaped names and the
// reading of list lines for -c.
#include "sum_line.h"

namespace ktcrypt {

bool needs_escape(const std::string &name) { return name.find_first_of("\\\n\r") != std::string::npos; }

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

namespace {

// As in sha1sum -c, an escaped name may not hold a NUL byte: no file has
// that name, and the name opened would end there.
bool unescape_name(const std::string &in, std::string &out) {
    out.clear();
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '\0') return false;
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

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// |s| from |at| on is exactly |hex_len| hex digits.
bool all_hex(const std::string &s, size_t at, size_t hex_len) {
    if (s.size() - at != hex_len) return false;
    for (size_t k = at; k < s.size(); ++k)
        if (!is_hex_digit(s[k])) return false;
    return true;
}

}  // namespace

bool parse_sum_line(const std::string &s, const std::string &label, size_t digest_size, ListReader &list,
                    Bytes &expected, std::string &name) {
    const size_t hex_len = 2 * digest_size;
    size_t i = 0;
    while (i < s.size() && is_blank(s[i])) ++i;
    const bool escaped = i < s.size() && s[i] == '\\';
    if (escaped) ++i;
    std::string raw, hex;
    if (s.compare(i, label.size(), label) == 0) {  // the tagged forms
        i += label.size();
        if (i < s.size() && s[i] == ' ') ++i;
        if (i >= s.size() || s[i] != '(') return false;
        ++i;
        const size_t close = s.rfind(')');  // the last one: a name may hold ')'
        if (close == std::string::npos || close < i) return false;
        raw = s.substr(i, close - i);
        size_t k = close + 1;
        while (k < s.size() && is_blank(s[k])) ++k;
        if (k >= s.size() || s[k] != '=') return false;
        ++k;
        while (k < s.size() && is_blank(s[k])) ++k;
        if (!all_hex(s, k, hex_len)) return false;
        hex = s.substr(k);
    } else {
        if (s.size() - i < hex_len + 2 + (i < s.size() && s[i] == '\\')) return false;
        for (size_t k = 0; k < hex_len; ++k)
            if (!is_hex_digit(s[i + k])) return false;
        hex = s.substr(i, hex_len);
        i += hex_len;
        if (!is_blank(s[i])) return false;
        ++i;
        if (s.size() - i == 1 || (s[i] != ' ' && s[i] != '*')) {
            if (list.form == ListReader::kUsual) return false;
            list.form = ListReader::kReversed;
        } else if (list.form != ListReader::kReversed) {
            list.form = ListReader::kUsual;
            ++i;  // the text or binary flag
        }
        raw = s.substr(i);
    }
    if (escaped) {
        if (!unescape_name(raw, name)) return false;
    } else {
        name = raw;
    }
    expected = parse_hex(hex, "digest");
    return true;
}

}  // namespace ktcrypt
