// The shared library's dynamic symbol table holds exactly the export list:
// the C functions and data under their plain names and the members of
// ktDigestContainer, nothing else.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#ifndef _WIN32

namespace {

// clang-format off
const char *const kCExports[] = {
    // MD5
    "ktMD5Init", "ktMD5Update", "ktMD5Final", "ktMD5Pad", "ktMD5", "ktMD5StateSize", "ktMD5State",
    // SHA-1
    "ktSHA1Init", "ktSHA1Update", "ktSHA1Final", "ktSHA1Pad", "ktSHA1Pad_new", "ktSHA1",
    "ktSHA1StateSize", "ktSHA1State",
    // MD4
    "ktMD4Init", "ktMD4Update", "ktMD4Final", "ktMD4Pad", "ktMD4", "ktMD4StateSize",
    // generic digest operations
    "ktmd_get_name", "kt_md_hashbuf", "kt_md_keyed_hash", "kt_md_hmac", "dllsafe_hash_output_len",
    // digest objects
    "ktNewDigest", "ktDeleteDigest", "ktDigestInit", "ktDigestUpdate", "ktDigestPad", "ktDigestEnd",
    "ktDigestHash", "ktDigestAlgorithm", "ktDigestDigestSize", "ktDigestBlockSize",
    // digest self-tests and the name-derived digest
    "ktSHA1Test", "ktSHA1HmacTest", "bcrypt_get_ip_from_name",
    // DES and triple DES, with their self-tests
    "ktdes_prockey_size", "ktdes_prockey", "ktdes_ecb_encrypt", "ktdes_ecb_decrypt",
    "ktdes_cbc_encrypt", "ktdes_cbc_decrypt", "ktdes_keyweak", "kt3des_prockey_size",
    "kt3des_prockey", "kt3des_ecb_encrypt", "kt3des_ecb_decrypt", "kt3des_cbc_encrypt",
    "kt3des_cbc_decrypt", "kt3des_keyweak", "ktDESTest", "kt3DESTest",
    // AES, with its self-test
    "rijndael_key_size", "rijndael_set_key", "rijndael_cbc_encrypt", "rijndael_cbc_decrypt",
    "rijndael128_key_size", "rijndael128_set_key", "rijndael128_cbc_encrypt",
    "rijndael128_cbc_decrypt", "ktAESTest",
    // Twofish, CAST, RC2
    "kttwofish_prockey_size", "kttwofish_prockey", "kttwofish_block_encrypt",
    "kttwofish_block_decrypt", "kttwofish_cbc_encrypt", "kttwofish_cbc_decrypt",
    "ktcast_prockey_size", "ktcast_prockey", "ktcast_cbc_encrypt", "ktcast_cbc_decrypt",
    "ktrc2_prockey_size", "ktrc2_keyschedule", "ktrc2_cbc_encrypt", "ktrc2_cbc_decrypt",
    // RC4 and jxz1
    "ktrc4_prockey_size", "ktrc4_prepare_key", "kt_rc4", "ktrc4_fast_forward",
    "jxz1_init", "jxz1_load_keys", "jxz1_genblocks",
    // FIPS 140 mode and the version record
    "IsFIPS140", "fips_reboot", "__ktbcrypt_version_info",
};

// The members of ktDigestContainer, as demangled names without parameters.
const char *const kClassMembers[] = {
    "ktDigestContainer::ktDigestContainer", "ktDigestContainer::~ktDigestContainer",
    "ktDigestContainer::operator=", "ktDigestContainer::Init", "ktDigestContainer::Update",
    "ktDigestContainer::End", "ktDigestContainer::Hash", "ktDigestContainer::Pad",
    "ktDigestContainer::Algorithm", "ktDigestContainer::DigestSize",
    "ktDigestContainer::BlockSize", "ktDigestContainer::OK",
};
// clang-format on

std::set<std::string> run_lines(const std::string &cmd) {
    std::set<std::string> lines;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return lines;
    char buf[4096];
    while (fgets(buf, sizeof buf, p)) {
        std::string s(buf);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        if (!s.empty()) lines.insert(s);
    }
    pclose(p);
    return lines;
}

// Defined dynamic symbols, as "name" (mangled) per line.
std::set<std::string> dynamic_symbols(bool demangle) {
    const std::string cmd = std::string("nm -D --defined-only ") + (demangle ? "-C " : "") +
                            "'" KT_LIBRARY_PATH "' | sed -e 's/^[0-9a-fA-F]* *[A-Za-z] //'";
    return run_lines(cmd);
}

}  // namespace

TEST(Exports, CFunctionsAndDataAreExactlyTheList) {
    std::set<std::string> expected(std::begin(kCExports), std::end(kCExports));
    ASSERT_EQ(expected.size(), 88u) << "87 functions and one data item";
    std::set<std::string> actual;
    for (const std::string &s : dynamic_symbols(false))
        if (s.rfind("_Z", 0) != 0) actual.insert(s);
    ASSERT_FALSE(actual.empty()) << "could not read " KT_LIBRARY_PATH;
    for (const std::string &name : expected) EXPECT_TRUE(actual.count(name)) << "missing " << name;
    for (const std::string &name : actual) EXPECT_TRUE(expected.count(name)) << "unexpected " << name;
}

TEST(Exports, OnlyMembersOfTheContainerClassAreMangled) {
    std::set<std::string> members;
    for (const std::string &s : dynamic_symbols(true)) {
        if (s.find("ktDigestContainer::") == std::string::npos && s.find('(') == std::string::npos)
            continue;  // a C name
        EXPECT_EQ(s.rfind("ktDigestContainer::", 0), 0u) << "unexpected C++ export " << s;
        members.insert(s.substr(0, s.find('(')));
    }
    for (const char *m : kClassMembers) EXPECT_TRUE(members.count(m)) << "missing " << m;
}

TEST(Exports, CNamesAreNotMangled) {
    // Every C export is found by dlsym under its plain name from a C host.
    for (const std::string &s : dynamic_symbols(false)) {
        if (s.rfind("_Z", 0) == 0) { EXPECT_NE(s.find("17ktDigestContainer"), std::string::npos) << s; }
    }
}

#endif  // !_WIN32
