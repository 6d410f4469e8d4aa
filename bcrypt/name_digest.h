// name_digest.h - the builder of the name prefix behind
// bcrypt_get_ip_from_name, for the library's own tests. Not exported.
#ifndef KTBCRYPT_NAME_DIGEST_H
#define KTBCRYPT_NAME_DIGEST_H

#include <cstddef>

namespace kt {

constexpr size_t kNamePrefixLen = 16;

// Writes the name prefix, 16 ASCII letters and digits, and a NUL to |out|.
// It reseeds the C runtime's rand() with a fixed seed and draws a fixed
// number of values; builds on different threads are serialised so that each
// sees its own draws in sequence.
void build_name_prefix(char out[kNamePrefixLen + 1]);

}  // namespace kt

#endif  // KTBCRYPT_NAME_DIGEST_H
