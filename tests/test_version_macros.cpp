// The header's version macros against the version record the library
// exports and against the project version the build was configured with.
#include <gtest/gtest.h>

#include <string>

#include "ktbcrypt.h"

#define KT_STR2(x) #x
#define KT_STR(x)  KT_STR2(x)

TEST(VersionMacros, MatchTheRecordAndTheBuild) {
    const ktvi_record *r = __ktbcrypt_version_info;
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->major_release_number, uint32_t(KTBCRYPT_VERSION_MAJOR));
    EXPECT_EQ(r->minor_release_number, uint32_t(KTBCRYPT_VERSION_MINOR));
    EXPECT_EQ(r->option_pack_number, uint32_t(KTBCRYPT_VERSION_PATCH));
    EXPECT_EQ(
        std::string(KTBCRYPT_VERSION_STRING),
        KT_STR(KTBCRYPT_VERSION_MAJOR) "." KT_STR(KTBCRYPT_VERSION_MINOR) "." KT_STR(KTBCRYPT_VERSION_PATCH));
    EXPECT_EQ(std::string(r->version_string).rfind(KTBCRYPT_VERSION_STRING " ", 0), 0u) << r->version_string;
    EXPECT_EQ(std::string(KTBCRYPT_VERSION_STRING), KT_PROJECT_VERSION);
}
