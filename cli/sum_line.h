// sum_line.h - the line format of coreutils' md5sum and sha1sum: names
// escaped for a list, and the reading of one list line for -c.
#ifndef KTCRYPT_SUM_LINE_H
#define KTCRYPT_SUM_LINE_H

#include <string>

#include "common.h"

namespace ktcrypt {

// coreutils writes a name holding a backslash, line feed or carriage return
// with those escaped (escape_name) and a backslash in front of the whole
// line; needs_escape tells whether a name is one of them.
bool needs_escape(const std::string &name);
std::string escape_name(const std::string &name);

// One list being checked. A list in the "HEX NAME" form (one blank, no
// binary flag: BSD's reversed output) may not be mixed with the usual
// "HEX  NAME" form; the first line of either kind decides, as in coreutils.
struct ListReader {
    enum { kUndecided, kUsual, kReversed } form = kUndecided;
};

// parse_sum_line reads one list line |s| (no line feed) as sha1sum -c does:
// "HEX  NAME", "HEX *NAME", "HEX NAME" (reversed), "LABEL (NAME) = HEX" and
// "LABEL(NAME)= HEX", with |2 * digest_size| hex digits. A leading backslash
// marks an escaped name. False for a line of none of these forms; else the
// digest goes to |expected| and the name, unescaped, to |name|.
bool parse_sum_line(const std::string &s, const std::string &label, size_t digest_size, ListReader &list,
                    Bytes &expected, std::string &name);

}  // namespace ktcrypt

#endif  // KTCRYPT_SUM_LINE_H
