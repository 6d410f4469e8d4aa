// version.cpp - the exported version record and the version text block.
// Both are constant data: nothing here runs at load time.
#include <openssl/opensslv.h>

#include "internal.h"
#include "version.h"

namespace {

// The build links exactly one library of its own: OpenSSL's libcrypto, for
// DES. Its release is the OpenSSL version the build was compiled against.
#define KTVI_DEPENDENCIES    "libcrypto"
#define KTVI_OPENSSL_RELEASE OPENSSL_VERSION_STR

const ktvi_dependency kDependencies[] = {
    {"libcrypto", "I", KTVI_OPENSSL_RELEASE, "", ""},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The record's layout is public (ktbcrypt.h): pinned for both pointer sizes.
static_assert(sizeof(ktvi_record) == (sizeof(void *) == 8 ? 152 : 88), "version record layout");
static_assert(sizeof(ktvi_dependency) == 5 * sizeof(void *), "dependency entry layout");

const ktvi_record kVersionRecord = {
    KTVI_FORMAT_VERSION,
    {'-', 0x01, 'K', 0x02, 't', 0x03, 'V', 0x04, 'i', '%', '.', 0x00},
    KTVI_NAME,
    1,  // a library
    KTVI_MODULE_NAME,
    KTVI_BUILD_NUMBER,
    KTVI_MAJOR_RELEASE,
    KTVI_INTERFACE_VERSION,
    KTVI_COMMENTS,
    KTVI_COMPANY_NAME,
    KTVI_LEGAL_COPYRIGHT,
    KTVI_NAME,
    KTVI_CONFIGURATION,
    KTVI_DEPENDENCIES,
    KTVI_MINOR_RELEASE,
    kDependencies,
    KTVI_MAJOR_NUMBER,
    KTVI_MINOR_NUMBER,
    KTVI_OPTION_PACK,
    KTVI_VERSION_STRING,
};

}  // namespace

// The text block is read by tools that scan the library file, never by code,
// so it is marked used and given external linkage to survive optimisation.
extern "C" {
extern const char ktvi_text_block[];
__attribute__((used)) const char ktvi_text_block[] =
    "KTVI Magic Signiture=-\x01l\x02o\x03V\x04"
    "E%.\n"
    "KTVI version=" KTVI_FORMAT_VERSION_STR
    "\n"
    "Name=" KTVI_NAME
    "\n"
    "Type=library\n"
    "Module Name=" KTVI_MODULE_NAME
    "\n"
    "Build Number=" KTVI_BUILD_NUMBER_STR
    "\n"
    "Major Release=" KTVI_MAJOR_RELEASE
    "\n"
    "Major Release Number=" KTVI_MAJOR_NUMBER_STR
    "\n"
    "Minor Release=" KTVI_MINOR_RELEASE
    "\n"
    "Minor Release Number=" KTVI_MINOR_NUMBER_STR
    "\n"
    "Option Pack Number=" KTVI_OPTION_PACK_STR
    "\n"
    "Version String=" KTVI_VERSION_STRING
    "\n"
    "Interface Version=" KTVI_INTERFACE_STR
    "\n"
    "Comments=" KTVI_COMMENTS
    "\n"
    "Company Name=" KTVI_COMPANY_NAME
    "\n"
    "Legal Copyright=" KTVI_LEGAL_COPYRIGHT
    "\n"
    "Internal Name=" KTVI_NAME
    "\n"
    "Configuration=" KTVI_CONFIGURATION
    "\n"
    "Dependent Libraries=" KTVI_DEPENDENCIES
    "\n"
    "Dependent Libraries Info:\n"
    "libcrypto:I:" KTVI_OPENSSL_RELEASE "\n";
}

extern "C" const ktvi_record *const __ktbcrypt_version_info = &kVersionRecord;
