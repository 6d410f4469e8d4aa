// name_digest.cpp - bcrypt_get_ip_from_name: SHA-1 (FIPS 180-1) of a fixed
// 16-character prefix followed by the name. The prefix is not stored: it is
// drawn afresh on every call from the C runtime's rand() under a fixed seed,
// so it depends on that runtime's generator as well as on the values below.
#include "name_digest.h"

#include <cstdlib>

#include "internal.h"
#include "platform.h"

namespace {

// Every stored digest depends on these values: never change them.
const char kAlphabet[62 + 1] = "uNrUp6fKTS49dmO1nWHVe5GqAvjC0JZy3RX2wE7ibIh8zsxDBPMtLgoacFkQYl";
constexpr unsigned kSeed = 0x5eed6b74u;

// Draw i: discard |discards| values of rand(), then place
// kAlphabet[rand() % 62] at |pos|.
struct Draw {
    unsigned char discards, pos;
};
constexpr Draw kDraws[13] = {
    {2, 5}, {0, 12}, {4, 0},  {1, 9}, {3, 14}, {0, 3}, {5, 7},
    {2, 1}, {1, 15}, {3, 10}, {0, 6}, {4, 11}, {2, 2},
};

// After draw |after|, the character at |src| is copied to |dst|.
struct Copy {
    unsigned char after, dst, src;
};
constexpr Copy kCopies[3] = {{3, 4, 12}, {8, 8, 0}, {12, 13, 9}};

// Each position is filled exactly once, and each copy reads a placed one.
constexpr bool prefix_plan_is_complete() {
    bool filled[16] = {};
    size_t c = 0;
    for (size_t i = 0; i < 13; ++i) {
        if (kDraws[i].pos >= 16 || filled[kDraws[i].pos]) return false;
        filled[kDraws[i].pos] = true;
        for (; c < 3 && kCopies[c].after == i; ++c) {
            if (kCopies[c].dst >= 16 || filled[kCopies[c].dst] || !filled[kCopies[c].src]) return false;
            filled[kCopies[c].dst] = true;
        }
    }
    for (bool f : filled)
        if (!f) return false;
    return c == 3;
}
static_assert(prefix_plan_is_complete(), "the draws and copies fill the 16 positions");

}  // namespace

namespace kt {

void build_name_prefix(char out[kNamePrefixLen + 1]) {
    // rand() is shared with the host; the library's lock keeps its own builds
    // from interleaving their draws.
    global_lock();
    std::srand(kSeed);
    size_t next_copy = 0;
    for (size_t i = 0; i < 13; ++i) {
        for (unsigned n = 0; n < kDraws[i].discards; ++n) (void)std::rand();
        out[kDraws[i].pos] = kAlphabet[std::rand() % 62];
        for (; next_copy < 3 && kCopies[next_copy].after == i; ++next_copy)
            out[kCopies[next_copy].dst] = out[kCopies[next_copy].src];
    }
    global_unlock();
    out[kNamePrefixLen] = '\0';
}

}  // namespace kt

extern "C" {

// Exactly |name_len| bytes of |name| are hashed, read in place: no copy of
// the name is made, so a text longer than |name_len| cannot overrun anything
// and nothing is allocated.
int bcrypt_get_ip_from_name(const char *name, uint32_t name_len, void *digest) {
    char prefix[kt::kNamePrefixLen + 1];
    kt::build_name_prefix(prefix);
    ktSHA1Context ctx;
    ktSHA1Init(&ctx);
    ktSHA1Update(&ctx, prefix, kt::kNamePrefixLen);
    ktSHA1Update(&ctx, name, name_len);
    ktSHA1Final(&ctx, digest);
    kt::wipe(prefix, sizeof prefix);
    kt::wipe(&ctx, sizeof ctx);
    return 0;
}

}  // extern "C"
