// The DLL's version resource, read back the way Windows programs read it,
// through GetFileVersionInfoA and VerQueryValueA: one US English / Unicode
// string table with the standard twelve keys, agreeing with the version
// record that the DLL exports.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ktbcrypt.h"
#include "win_util.h"

namespace {

const char kDll[] = KT_LIBRARY_PATH;
// The table name is the language and code page in hex: 0409 is US English and 04b0 is 1200, the
// same pair that the Translation test expects. The trailing backslash lets a key be appended
// directly.
const char kTable[] = "\\StringFileInfo\\040904b0\\";

// A node of the resource's tree: wLength, wValueLength, wType, a UTF-16 key,
// padding to 4 bytes, the value, padding, the children.
struct Node {
    std::string key;
    const uint8_t *value;
    size_t value_len;  // in bytes
    const uint8_t *children, *end;
};

// Rounds up to a multiple of 4: 38 becomes 40, and 40 stays 40.
size_t align4(size_t n) { return (n + 3) & ~size_t(3); }

bool parse_node(const uint8_t *base, const uint8_t *at, const uint8_t *limit, Node *node) {
    if (limit - at < 6) return false;
    const uint16_t len = uint16_t(at[0] | at[1] << 8);
    const uint16_t value_len = uint16_t(at[2] | at[3] << 8);
    const uint16_t type = uint16_t(at[4] | at[5] << 8);
    if (len < 6 || at + len > limit) return false;
    node->end = at + len;
    node->key.clear();
    const uint8_t *p = at + 6;
    for (; p + 1 < node->end && (p[0] | p[1]); p += 2) node->key += char(p[0]);
    p += 2;
    p = base + align4(size_t(p - base));
    node->value = p;
    node->value_len = type == 1 ? value_len * 2u : value_len;  // text counts UTF-16 units
    node->children = base + align4(size_t(p + node->value_len - base));
    return node->value + node->value_len <= node->end;
}

// Siblings follow one another up to the parent's end, each starting at a 4-byte offset. The walk
// stops quietly at the first malformed child and returns those before it.
std::vector<Node> children_of(const uint8_t *base, const Node &parent) {
    std::vector<Node> nodes;
    for (const uint8_t *at = parent.children; at < parent.end;) {
        Node child;
        if (!parse_node(base, at, parent.end, &child)) break;
        nodes.push_back(child);
        at = base + align4(size_t(child.end - base));
    }
    return nodes;
}

class VersionResource : public ::testing::Test {
  protected:
    void SetUp() override {
        DWORD ignored = 0;
        const DWORD size = GetFileVersionInfoSizeA(kDll, &ignored);
        ASSERT_GT(size, 0u) << "no version resource: " << GetLastError();
        block_.resize(size);
        ASSERT_TRUE(GetFileVersionInfoA(kDll, 0, size, block_.data()));
        dll_ = std::make_unique<LoadedDll>(kDll);
        auto slot = dll_->get<const ktvi_record *const *>("__ktbcrypt_version_info");
        ASSERT_NE(slot, nullptr);
        // GetProcAddress yields the address of the exported pointer variable, so one dereference
        // gives the record.
        record_ = *slot;
    }

    // The string of |key| in the US English / Unicode table; false if absent.
    bool query_string(const std::string &key, std::string *value) {
        char *text = nullptr;
        UINT len = 0;
        if (!VerQueryValueA(block_.data(), (kTable + key).c_str(), reinterpret_cast<void **>(&text), &len))
            return false;
        value->assign(text && len ? text : "");
        return true;
    }

    std::vector<uint8_t> block_;
    // Must stay loaded while |record_| is used, since the record lies in the DLL's memory.
    std::unique_ptr<LoadedDll> dll_;
    const ktvi_record *record_ = nullptr;
};

TEST_F(VersionResource, TranslationIsUsEnglishUnicode) {
    WORD *pair = nullptr;
    UINT len = 0;
    ASSERT_TRUE(
        VerQueryValueA(block_.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void **>(&pair), &len));
    ASSERT_EQ(len, 4u);
    EXPECT_EQ(pair[0], 0x0409);
    EXPECT_EQ(pair[1], 1200);
}

TEST_F(VersionResource, StringTableHasExactlyTheTwelveKeys) {
    const uint8_t *base = block_.data();
    Node root;
    ASSERT_TRUE(parse_node(base, base, base + block_.size(), &root));
    ASSERT_EQ(root.key, "VS_VERSION_INFO");
    std::vector<std::string> tables;
    std::set<std::string> keys;
    for (const Node &child : children_of(base, root)) {
        if (child.key != "StringFileInfo") continue;
        for (const Node &table : children_of(base, child)) {
            tables.push_back(table.key);
            for (const Node &s : children_of(base, table)) EXPECT_TRUE(keys.insert(s.key).second) << s.key;
        }
    }
    EXPECT_EQ(tables, std::vector<std::string>{"040904b0"});
    const std::set<std::string> expected = {"Comments",        "CompanyName",      "FileDescription",
                                            "FileVersion",     "InternalName",     "LegalCopyright",
                                            "LegalTrademarks", "OriginalFilename", "PrivateBuild",
                                            "ProductName",     "ProductVersion",   "SpecialBuild"};
    EXPECT_EQ(keys, expected);
}

TEST_F(VersionResource, StringsIdentifyTheBuild) {
    const std::string file_version =
        std::to_string(record_->major_release_number) + "," + std::to_string(record_->minor_release_number) +
        "," + std::to_string(record_->option_pack_number) + "," + std::to_string(record_->build_number);
    const struct {
        const char *key;
        std::string value;
    } cases[] = {
        {"InternalName", "ktbcrypt"},
        {"ProductName", "ktcrypto"},
        {"ProductVersion", "5.0"},
        {"FileVersion", file_version},
        {"CompanyName", record_->company_name},
        {"LegalCopyright", record_->legal_notice},
        {"Comments", ""},
        {"FileDescription", ""},
        {"LegalTrademarks", ""},
        {"OriginalFilename", ""},
        {"PrivateBuild", ""},
        {"SpecialBuild", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        std::string value;
        ASSERT_TRUE(query_string(c.key, &value));
        EXPECT_EQ(value, c.value);
    }
    EXPECT_EQ(file_version, "5,0,5," + std::to_string(record_->build_number));
}

TEST_F(VersionResource, FixedInfoHoldsTheSameFileVersion) {
    VS_FIXEDFILEINFO *info = nullptr;
    UINT len = 0;
    ASSERT_TRUE(VerQueryValueA(block_.data(), "\\", reinterpret_cast<void **>(&info), &len));
    ASSERT_EQ(len, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(info->dwSignature, 0xfeef04bdu);
    // Each DWORD packs two 16-bit numbers, high half first: 5 and 0 give 0x00050000. The build
    // number therefore has to stay below 65536.
    EXPECT_EQ(info->dwFileVersionMS, (record_->major_release_number << 16) | record_->minor_release_number);
    EXPECT_EQ(info->dwFileVersionLS, (record_->option_pack_number << 16) | record_->build_number);
    EXPECT_EQ(info->dwFileType, DWORD(VFT_DLL));
}

// The record names this DLL's platform and flavour, and the resource's debug
// flag says the same.
TEST_F(VersionResource, DebugFlagAndConfigurationNameTheBuild) {
#if defined(_WIN64)
    const std::string platform = "WIN64";
#else
    const std::string platform = "WIN32";
#endif
    const bool debug = KT_DEBUG_BUILD != 0;
    EXPECT_STREQ(record_->configuration,
                 (platform + (debug ? "/debug.dynamic" : "/release.dynamic")).c_str());
    VS_FIXEDFILEINFO *info = nullptr;
    UINT len = 0;
    ASSERT_TRUE(VerQueryValueA(block_.data(), "\\", reinterpret_cast<void **>(&info), &len));
    EXPECT_EQ(info->dwFileFlags & info->dwFileFlagsMask & VS_FF_DEBUG, debug ? DWORD(VS_FF_DEBUG) : 0u);
}

}  // namespace
