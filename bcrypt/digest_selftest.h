// digest_selftest.h - the known answers of ktSHA1Test and ktSHA1HmacTest and
// the checks behind them, for the library's own tests. Not exported.
#ifndef KTBCRYPT_DIGEST_SELFTEST_H
#define KTBCRYPT_DIGEST_SELFTEST_H

#include <cstdint>

namespace kt {

// The 56-byte two-block message of FIPS 180-1, appendix B.
extern const uint8_t kSelfTestMessage[56];
extern const uint8_t kSha1SelfTestExpected[20];
extern const uint8_t kHmacSelfTestKey[20];
extern const uint8_t kHmacSelfTestExpected[20];

// 1 when the computed value equals |expected| in all 20 bytes, else 0.
int sha1_known_answer(const uint8_t expected[20]);
int sha1_hmac_known_answer(const uint8_t expected[20]);

}  // namespace kt

#endif  // KTBCRYPT_DIGEST_SELFTEST_H
