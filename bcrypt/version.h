// version.h - the build's identification values, shared by the version
// record, the version text block and the Windows version resource (which is
// compiled by windres, so this file holds preprocessor definitions only).
#ifndef KTBCRYPT_VERSION_H
#define KTBCRYPT_VERSION_H

#define KTVI_FORMAT_VERSION     5
#define KTVI_FORMAT_VERSION_STR "5"
#define KTVI_NAME               "ktbcrypt"
#define KTVI_MODULE_NAME        "ktcrypto"
#define KTVI_BUILD_NUMBER       101
#define KTVI_BUILD_NUMBER_STR   "101"
#define KTVI_MAJOR_RELEASE      "ktcrypto 5"
#define KTVI_MAJOR_NUMBER       5
#define KTVI_MAJOR_NUMBER_STR   "5"
#define KTVI_MINOR_RELEASE      "ktcrypto 5.0"
#define KTVI_MINOR_NUMBER       0
#define KTVI_MINOR_NUMBER_STR   "0"
#define KTVI_OPTION_PACK        5
#define KTVI_OPTION_PACK_STR    "5"
#define KTVI_VERSION_STRING     "5.0.5 build 101"
#define KTVI_INTERFACE_VERSION  0
#define KTVI_INTERFACE_STR      "0"
#define KTVI_COMMENTS           ""
#define KTVI_COMPANY_NAME       "Vantrel"
#define KTVI_LEGAL_COPYRIGHT    "Copyright (C) 2026 Vantrel. All rights reserved."
/* Build configuration, platform "/" flavour: the build system names the
 * platform (KTVI_PLATFORM, such as "WIN32" or "LINUX-X86_64") and whether
 * this is a debug build (KTVI_DEBUG); the library is always dynamic. */
#if !defined(KTVI_PLATFORM) || !defined(KTVI_DEBUG)
#error "KTVI_PLATFORM and KTVI_DEBUG come from the build (cmake/build_configuration.cmake)"
#endif
#if KTVI_DEBUG
#define KTVI_FLAVOUR    "debug"
#define KTVI_FILE_FLAGS VS_FF_DEBUG
#else
#define KTVI_FLAVOUR    "release"
#define KTVI_FILE_FLAGS 0
#endif
#define KTVI_CONFIGURATION    KTVI_PLATFORM "/" KTVI_FLAVOUR ".dynamic"
#define KTVI_PRODUCT_VERSION  "5.0"
/* FileVersion of the resource: major, minor, option pack, build. */
#define KTVI_FILE_VERSION_BIN 5, 0, 5, 101
#define KTVI_FILE_VERSION_STR "5,0,5,101"

#endif
