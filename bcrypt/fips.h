// fips.h - the FIPS 140 flag behind IsFIPS140 and fips_reboot: the answer
// rules over the platform layer and the once-only cache. Internal: the tests
// apply the same cache code to fresh instances over the fake platform layer.
#ifndef KTBCRYPT_FIPS_H
#define KTBCRYPT_FIPS_H

#include "internal.h"
#include "platform.h"

namespace kt {

// The process-wide cache: the once flag is the read flag, answer the result
// of the one read. Plain data, constant-initialised with KT_ONCE_INIT.
struct FipsCache {
    OnceFlag once;
    int answer;
};

// fips_read_setting performs one read of the setting (no retries) and
// returns 1 when FIPS mode is on, else 0.
int fips_read_setting();

// fips_answer returns the cached answer, reading the setting on the first
// call; concurrent first callers wait for that one read and share its answer.
// The cache is a template argument because run_once takes a plain function.
template <FipsCache &cache>
int fips_answer() {
    run_once(cache.once, [] { cache.answer = fips_read_setting(); });
    return cache.answer;
}

// fips_reboot_if_on requests a forced reboot when, and only when, the cached
// answer is 1.
template <FipsCache &cache>
void fips_reboot_if_on() {
    if (fips_answer<cache>() != 0)
        platform::request_shutdown(platform::kShutdownReboot | platform::kShutdownForce, 0);
}

}  // namespace kt

#endif  // KTBCRYPT_FIPS_H
