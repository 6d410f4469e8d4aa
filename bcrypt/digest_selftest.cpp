// digest_selftest.cpp - known-answer tests of SHA-1 (FIPS 180-1, appendix B)
// and of HMAC-SHA-1 (RFC 2104) over the same message with a fixed key.
#include "digest_selftest.h"

#include "internal.h"

namespace kt {

const uint8_t kSelfTestMessage[56] = {
    'a', 'b', 'c', 'd', 'b', 'c', 'd', 'e', 'c', 'd', 'e', 'f', 'd', 'e', 'f', 'g', 'e', 'f', 'g',
    'h', 'f', 'g', 'h', 'i', 'g', 'h', 'i', 'j', 'h', 'i', 'j', 'k', 'i', 'j', 'k', 'l', 'j', 'k',
    'l', 'm', 'k', 'l', 'm', 'n', 'l', 'm', 'n', 'o', 'm', 'n', 'o', 'p', 'n', 'o', 'p', 'q',
};

// FIPS 180-1, appendix B.
const uint8_t kSha1SelfTestExpected[20] = {
    0x84, 0x98, 0x3e, 0x44, 0x1c, 0x3b, 0xd2, 0x6e, 0xba, 0xae,
    0x4a, 0xa1, 0xf9, 0x51, 0x29, 0xe5, 0xe5, 0x46, 0x70, 0xf1,
};

// An arbitrary fixed key; the expected MAC was computed with an independent
// RFC 2104 implementation and must never change with the library.
const uint8_t kHmacSelfTestKey[20] = {
    0xf3, 0xf7, 0x15, 0x29, 0x5c, 0xae, 0xa7, 0xa3, 0x2c, 0xf3,
    0x26, 0xee, 0xb3, 0xad, 0xb3, 0x2c, 0x54, 0xbd, 0xe5, 0xdf,
};
const uint8_t kHmacSelfTestExpected[20] = {
    0x9c, 0xa2, 0x4e, 0xae, 0x8b, 0xe9, 0x0c, 0x03, 0xfb, 0xa4,
    0xf8, 0xbd, 0x67, 0x6a, 0x2d, 0xe5, 0x71, 0x67, 0x30, 0x50,
};

int sha1_known_answer(const uint8_t expected[20]) {
    uint8_t digest[20];
    ktSHA1(kSelfTestMessage, sizeof kSelfTestMessage, digest);
    return std::memcmp(digest, expected, sizeof digest) == 0 ? 1 : 0;
}

// The HMAC's result code is not examined: with these arguments it cannot
// fail, and a wrong value fails the comparison anyway. The buffer starts
// zeroed so that it is never compared uninitialised.
int sha1_hmac_known_answer(const uint8_t expected[20]) {
    uint8_t mac[20] = {0};
    kt_md_hmac(kSelfTestMessage, sizeof kSelfTestMessage, kHmacSelfTestKey, sizeof kHmacSelfTestKey, mac,
               sizeof mac, JX_MD_SHA1);
    return std::memcmp(mac, expected, sizeof mac) == 0 ? 1 : 0;
}

}  // namespace kt

extern "C" {

int ktSHA1Test(void) { return kt::sha1_known_answer(kt::kSha1SelfTestExpected); }

int ktSHA1HmacTest(void) { return kt::sha1_hmac_known_answer(kt::kHmacSelfTestExpected); }

}  // extern "C"
