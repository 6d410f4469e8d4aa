// A host as a GCC-built Windows program sees the DLL: linked through the
// import library, with the header's dllimport declarations, the C functions,
// the version record (exported data) and the exported C++ class all work,
// and the only file it needs is ktbcrypt.dll beside it.
#include <gtest/gtest.h>

#include <string>

#include "ktbcrypt.h"
#include "test_util.h"
#include "win_util.h"

namespace {

constexpr char kSha1Abc[] = "a9993e364706816aba3e25717850c26c9cd0d89d";  // FIPS 180-1, "abc"
constexpr char kMd5Abc[] = "900150983cd24fb0d6963f7d28e17f72";           // RFC 1321, "abc"

TEST(Host, CFunctionsAndTheVersionRecordThroughTheImportLibrary) {
    uint8_t digest[20];
    ktMD5("abc", 3, digest);
    EXPECT_EQ(hex(digest, 16), kMd5Abc);
    EXPECT_EQ(kt_md_hashbuf("abc", 3, digest, sizeof digest, JX_MD_SHA1), 20);
    EXPECT_EQ(hex(digest, 20), kSha1Abc);
    ASSERT_NE(__ktbcrypt_version_info, nullptr);
    EXPECT_EQ(__ktbcrypt_version_info->format_version, 5u);
    EXPECT_STREQ(__ktbcrypt_version_info->name, "ktbcrypt");

    // The DLL that answered is the one beside this program.
    char self[MAX_PATH], dll[MAX_PATH];
    ASSERT_GT(GetModuleFileNameA(nullptr, self, MAX_PATH), 0u);
    ASSERT_GT(GetModuleFileNameA(GetModuleHandleA("ktbcrypt.dll"), dll, MAX_PATH), 0u);
    const std::string dir(self, std::string(self).find_last_of('\\') + 1);
    EXPECT_EQ(std::string(dll), dir + "ktbcrypt.dll");
}

TEST(Host, ContainerClassAcrossTheDllBoundary) {
    ktDigestContainer sha1(JX_MD_SHA1);
    ASSERT_EQ(sha1.OK(), 1);
    EXPECT_EQ(sha1.Algorithm(), JX_MD_SHA1);
    EXPECT_EQ(sha1.DigestSize(), 20u);
    EXPECT_EQ(sha1.BlockSize(), 64u);
    uint8_t out[20];
    sha1.Hash("abc", 3, out);
    EXPECT_EQ(hex(out, 20), kSha1Abc);

    // Copies carry the running context and are released on their own.
    sha1.Init();
    sha1.Update("ab", 2);
    ktDigestContainer copy(sha1);
    ktDigestContainer assigned(JX_MD_MD5);
    assigned = sha1;
    for (ktDigestContainer *c : {&sha1, &copy, &assigned}) {
        c->Update("c", 1);
        c->End(out);
        EXPECT_EQ(hex(out, 20), kSha1Abc);
    }
}

}  // namespace
