// The version record read through the loaded library, and the version text
// block found by scanning the library file.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "ktbcrypt.h"

#ifndef _WIN32
#include <dlfcn.h>

namespace {

// Each test gets its own load of the library and reads the record by symbol lookup, as a program
// that links nothing would. The record lies inside the loaded image, so record_ may be used only
// until TearDown closes the handle.
class LoadedLibrary : public ::testing::Test {
  protected:
    void SetUp() override {
        handle_ = dlopen(KT_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle_, nullptr) << dlerror();
        // The exported symbol is a pointer variable, so dlsym gives the address of that pointer
        // and one dereference gives the record. The two are checked apart: a missing symbol and a
        // null pointer fail on different lines.
        auto *slot = static_cast<const ktvi_record *const *>(dlsym(handle_, "__ktbcrypt_version_info"));
        ASSERT_NE(slot, nullptr);
        record_ = *slot;
        ASSERT_NE(record_, nullptr);
    }
    void TearDown() override {
        // TearDown runs even when SetUp stopped at a failed dlopen, hence the null test.
        if (handle_) dlclose(handle_);
    }
    void *handle_ = nullptr;
    const ktvi_record *record_ = nullptr;
};

// The platform the compiler targets, named here without the build scripts'
// help, and the flavour of the build type (Debug is debug, every other type
// release): together, the configuration the record must report.
#if defined(__x86_64__)
const char *const kPlatform = "LINUX-X86_64";
#elif defined(__i386__)
const char *const kPlatform = "LINUX-I686";
#elif defined(__powerpc__) && !defined(__powerpc64__)
const char *const kPlatform = "LINUX-PPC";
#else
const char *const kPlatform = nullptr;  // another target: only the flavour is checked
#endif
// Begins with the slash, so it can be appended to the platform ("LINUX-X86_64/release.dynamic") or
// compared alone with what follows the platform.
const std::string kFlavour = KT_DEBUG_BUILD ? "/debug.dynamic" : "/release.dynamic";

// Empty parts in the middle are kept, but a final separator adds none: "a\nb\n" gives two parts,
// and an empty string gives no parts. The line counts of the text block test rely on this.
std::vector<std::string> split(const std::string &s, char sep) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(s);
    while (std::getline(in, part, sep)) parts.push_back(part);
    return parts;
}

}  // namespace

TEST_F(LoadedLibrary, RecordHasTheFixedFields) {
    const char magic[12] = {'-', 1, 'K', 2, 't', 3, 'V', 4, 'i', '%', '.', 0};
    EXPECT_EQ(record_->format_version, 5u);
    // Compared by length, so the closing zero byte counts as part of the magic.
    EXPECT_EQ(std::string(record_->magic, 12), std::string(magic, 12));
    EXPECT_STREQ(record_->name, "ktbcrypt");
    EXPECT_EQ(record_->type, 1u);
    EXPECT_STREQ(record_->module_name, "ktcrypto");
    EXPECT_EQ(record_->interface_version, 0u);
    EXPECT_STREQ(record_->comments, "");
    EXPECT_STREQ(record_->internal_name, "ktbcrypt");
    const std::string configuration = record_->configuration;
    if (kPlatform) EXPECT_EQ(configuration, kPlatform + kFlavour);
    else EXPECT_EQ(configuration.substr(configuration.find('/')), kFlavour);
    EXPECT_EQ(record_->major_release_number, 5u);
    EXPECT_EQ(record_->minor_release_number, 0u);
    EXPECT_EQ(record_->option_pack_number, 5u);
    // These texts are only required to exist here; the text block test builds strings from them,
    // which a null pointer would not allow.
    for (const char *s : {record_->major_release, record_->minor_release, record_->company_name,
                          record_->legal_notice, record_->version_string})
        ASSERT_NE(s, nullptr);
}

TEST_F(LoadedLibrary, DependencyArrayMatchesTheNamesAndEndsWithNulls) {
    const std::vector<std::string> names = split(record_->dependent_libraries, ':');
    size_t n = 0;
    // The array carries no count: it ends at an entry whose five pointers are all null. Testing
    // all five keeps a partly filled entry from passing as the end.
    for (const ktvi_dependency *d = record_->dependent_libraries_info;
         d->name || d->kind || d->release || d->reserved1 || d->reserved2; ++d, ++n) {
        // Must come before names[n] is read; it also stops the walk if the closing entry is
        // missing.
        ASSERT_LT(n, names.size()) << "more entries than names";
        EXPECT_EQ(names[n], d->name);
        EXPECT_STREQ(d->kind, "I");
        EXPECT_STRNE(d->release, "");
        EXPECT_STREQ(d->reserved1, "");
        EXPECT_STREQ(d->reserved2, "");
    }
    // The bound in the loop catches too many entries, this line too few.
    EXPECT_EQ(n, names.size());
    EXPECT_EQ(names, std::vector<std::string>{"libcrypto"});
}

TEST_F(LoadedLibrary, ReloadingManyTimesGivesTheSameRecord) {
    // The fixture's handle stays open throughout, so each pass takes and drops one more reference
    // to a library that is already loaded.
    for (int i = 0; i < 50; ++i) {
        void *h = dlopen(KT_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(h, nullptr);
        auto *slot = static_cast<const ktvi_record *const *>(dlsym(h, "__ktbcrypt_version_info"));
        ASSERT_NE(slot, nullptr);
        EXPECT_EQ((*slot)->format_version, 5u);
        dlclose(h);
    }
}

TEST_F(LoadedLibrary, TextBlockInTheFileMirrorsTheRecord) {
    std::ifstream in(KT_LIBRARY_PATH, std::ios::binary);
    ASSERT_TRUE(in);
    // The extra parentheses round the first iterator keep this from being parsed as a function
    // declaration.
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t at = file.find("KTVI Magic Signiture=");
    ASSERT_NE(at, std::string::npos);
    // The block runs up to the first zero byte: found at 100 with the zero at 460, it is 360 bytes
    // long.
    const std::string text = file.substr(at, file.find('\0', at) - at);
    ASSERT_FALSE(text.empty());
    ASSERT_EQ(text.back(), '\n');
    const std::vector<std::string> lines = split(text, '\n');

    const char sig[] = {'-', 1, 'l', 2, 'o', 3, 'V', 4, 'E', '%', '.'};
    EXPECT_EQ(lines.at(0), "KTVI Magic Signiture=" + std::string(sig, sizeof sig));
    EXPECT_EQ(lines.at(1), "KTVI version=5");

    const ktvi_record &r = *record_;
    // Lines are compared by position, so the order here is part of what is tested.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Name", r.name},
        {"Type", "library"},
        {"Module Name", r.module_name},
        {"Build Number", std::to_string(r.build_number)},
        {"Major Release", r.major_release},
        {"Major Release Number", std::to_string(r.major_release_number)},
        {"Minor Release", r.minor_release},
        {"Minor Release Number", std::to_string(r.minor_release_number)},
        {"Option Pack Number", std::to_string(r.option_pack_number)},
        {"Version String", r.version_string},
        {"Interface Version", std::to_string(r.interface_version)},
        {"Comments", r.comments},
        {"Company Name", r.company_name},
        {"Legal Copyright", r.legal_notice},
        {"Internal Name", r.internal_name},
        {"Configuration", r.configuration},
        {"Dependent Libraries", r.dependent_libraries},
    };
    // Two heading lines, 17 fields and the dependency heading make at least 20 lines; this guards
    // the unchecked indexing below.
    ASSERT_GE(lines.size(), 2 + expected.size() + 1);
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(lines[2 + i], expected[i].first + "=" + expected[i].second);
    size_t i = 2 + expected.size();
    EXPECT_EQ(lines[i++], "Dependent Libraries Info:");
    for (const ktvi_dependency *d = r.dependent_libraries_info; d->name; ++d)
        EXPECT_EQ(lines.at(i++), std::string(d->name) + ":" + d->kind + ":" + d->release);
    // Nothing may follow the dependencies: with one of them, i ends at 21.
    EXPECT_EQ(i, lines.size());
}

#endif  // !_WIN32
