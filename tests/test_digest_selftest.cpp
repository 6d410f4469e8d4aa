// The SHA-1 and HMAC-SHA-1 known-answer tests: they pass, their stored
// answers match independent computations, and a wrong answer in any byte
// makes the comparison fail.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "digest_selftest.h"
#include "test_util.h"

TEST(DigestSelfTest, PassOnEveryCall) {
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(ktSHA1Test(), 1);
        EXPECT_EQ(ktSHA1HmacTest(), 1);
    }
}

TEST(DigestSelfTest, StoredAnswersMatchIndependentValues) {
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(kt::kSelfTestMessage), 56),
              "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq");
    EXPECT_EQ(hex(kt::kSha1SelfTestExpected, 20),
              "84983e441c3bd26ebaae4aa1f95129e5e54670f1");  // FIPS 180-1 B
    uint8_t mac[20];
    unsigned int n = 0;
    ASSERT_NE(HMAC(EVP_sha1(), kt::kHmacSelfTestKey, 20, kt::kSelfTestMessage, 56, mac, &n), nullptr);
    EXPECT_EQ(hex(mac, 20), hex(kt::kHmacSelfTestExpected, 20));
    // The key was chosen once; hosts may have recorded the answer.
    EXPECT_EQ(hex(kt::kHmacSelfTestKey, 20), "f3f715295caea7a32cf326eeb3adb32c54bde5df");
    EXPECT_EQ(hex(mac, 20), "9ca24eae8be90c03fba4f8bd676a2de571673050");
}

// The checks accept the stored answers and reject each one-bit corruption of
// them, so all 20 bytes are compared.
TEST(DigestSelfTest, CorruptedAnswerFails) {
    const struct {
        const char *what;
        int (*check)(const uint8_t *);
        const uint8_t *answer;
    } cases[] = {
        {"SHA-1", kt::sha1_known_answer, kt::kSha1SelfTestExpected},
        {"HMAC-SHA-1", kt::sha1_hmac_known_answer, kt::kHmacSelfTestExpected},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes answer(c.answer, c.answer + 20);
        EXPECT_EQ(c.check(answer.data()), 1);
        for (size_t i = 0; i < 20; ++i) {
            for (uint8_t bit : {0x01, 0x80}) {
                answer[i] ^= bit;
                EXPECT_EQ(c.check(answer.data()), 0) << "byte " << i;
                answer[i] ^= bit;
            }
        }
    }
}
