// cmd_info.cpp - "version" (the library's version record, read through the
// exported pointer, and the path of the library file) and "selftest" (every
// known-answer self-test the library exports).
#include <cstdio>
#include <cstring>
#include <string>

#include "commands.h"
#include "help_text.h"
#include "common.h"
#include "ktbcrypt.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#endif

namespace ktcrypt {

namespace {

// Where the loaded library lives: the module that holds the version record.
// The record itself, not the exported pointer: an executable may hold its
// own copy of an imported variable (an ELF copy relocation).
std::string library_path() {
    // cmd_version has refused a null record before it calls this, so the address lies within a
    // loaded module.
    const void *inside = __ktbcrypt_version_info;
#if defined(_WIN32)
    HMODULE module = nullptr;
    char path[MAX_PATH];
    // The first flag makes the second argument an address within the module instead of a name,
    // hence the cast. The other leaves the reference count alone, so no FreeLibrary is due.
    if (GetModuleHandleExA(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            static_cast<LPCSTR>(inside), &module) &&
        GetModuleFileNameA(module, path, sizeof path) > 0)
        return path;
#else
    Dl_info info;
    // dladdr returns nonzero on success, and the name it gives may be relative or a symbolic link,
    // which realpath then resolves.
    if (dladdr(inside, &info) && info.dli_fname && info.dli_fname[0]) {
        // With a null second argument realpath allocates the result, so it is copied into a string
        // and freed before the return.
        if (char *real = realpath(info.dli_fname, nullptr)) {
            std::string s = real;
            free(real);
            return s;
        }
        // If the path cannot be resolved, the name as the loader knows it is still of use.
        return info.dli_fname;
    }
#endif
    return "(unknown)";
}

// Fields of the record may be null, and a null pointer for %s is undefined behaviour in printf.
const char *text(const char *s) { return s ? s : "(null)"; }

// Compares all 12 bytes, the closing zero included, with memcmp, since the signature is a
// fixed-size field and not text.
bool magic_ok(const ktvi_record &r) {
    static const char kMagic[12] = {'-', 0x01, 'K', 0x02, 't', 0x03, 'V', 0x04, 'i', '%', '.', 0x00};
    return std::memcmp(r.magic, kMagic, sizeof kMagic) == 0;
}

// Returns true when the command is finished, with status set. On false status is untouched and the
// caller goes on. Help counts only as the sole argument; anything else throws, naming the first
// word.
bool reject_arguments(const char *help, const Words &args, int &status) {
    if (args.empty()) return false;
    if (args.size() == 1 && is_help_option(args[0])) {
        std::fputs(help, stdout);
        status = kExitOk;
        return true;
    }
    throw UsageError("unexpected argument " + args[0]);
}

}  // namespace

int cmd_version(const Words &args) {
    // Left unset on purpose: it is read only when reject_arguments returns true, and then it has
    // been assigned.
    int status;
    if (reject_arguments(kHelpVersion, args, status)) return status;
    const ktvi_record *r = __ktbcrypt_version_info;
    // Must come before the first use of r, as everything below dereferences it.
    if (!r) throw Failure("the library exports no version record");
    std::printf("%s %s\n", text(r->name), text(r->version_string));
    std::printf("  %-26s %u\n", "record format:", static_cast<unsigned>(r->format_version));
    // A wrong signature is only shown; the remaining fields are still printed and the exit status
    // stays a success.
    std::printf("  %-26s %s\n", "record signature:", magic_ok(*r) ? "valid" : "NOT VALID");
    std::printf("  %-26s %s\n", "name:", text(r->name));
    std::printf("  %-26s %u%s\n", "type:", static_cast<unsigned>(r->type), r->type == 1 ? " (library)" : "");
    std::printf("  %-26s %s\n", "module name:", text(r->module_name));
    std::printf("  %-26s %u\n", "build number:", static_cast<unsigned>(r->build_number));
    std::printf("  %-26s %s (%u)\n", "major release:", text(r->major_release),
                static_cast<unsigned>(r->major_release_number));
    std::printf("  %-26s %s (%u)\n", "minor release:", text(r->minor_release),
                static_cast<unsigned>(r->minor_release_number));
    std::printf("  %-26s %u\n", "option pack:", static_cast<unsigned>(r->option_pack_number));
    std::printf("  %-26s %s\n", "version string:", text(r->version_string));
    std::printf("  %-26s %u\n", "interface version:", static_cast<unsigned>(r->interface_version));
    std::printf("  %-26s %s\n", "comments:", text(r->comments));
    std::printf("  %-26s %s\n", "company name:", text(r->company_name));
    std::printf("  %-26s %s\n", "legal notice:", text(r->legal_notice));
    std::printf("  %-26s %s\n", "internal name:", text(r->internal_name));
    std::printf("  %-26s %s\n", "configuration:", text(r->configuration));
    std::printf("  %-26s %s\n", "dependent libraries:", text(r->dependent_libraries));
    // The list has no count: it ends at the entry with a null name, and a null list pointer prints
    // nothing.
    for (const ktvi_dependency *d = r->dependent_libraries_info; d && d->name; ++d)
        std::printf("    %-24s %s, release %s\n", text(d->name), text(d->kind), text(d->release));
    std::printf("  %-26s %s\n", "FIPS 140 mode:", IsFIPS140() ? "on" : "off");
    std::printf("  %-26s %s\n", "library file:", library_path().c_str());
    return kExitOk;
}

int cmd_selftest(const Words &args) {
    int status;
    if (reject_arguments(kHelpSelftest, args, status)) return status;
    struct SelfTest {
        const char *function, *what;
        int (*run)();
    };
    // The function column repeats the exported name as text, so a new entry needs both spellings
    // to agree. The total in the failure message follows the table's size.
    static const SelfTest kTests[] = {
        {"ktSHA1Test", "SHA-1 known answers", ktSHA1Test},
        {"ktSHA1HmacTest", "HMAC-SHA-1 known answers", ktSHA1HmacTest},
        {"ktDESTest", "DES known answers", ktDESTest},
        {"kt3DESTest", "triple-DES known answers", kt3DESTest},
        {"ktAESTest", "AES-CBC known answers", ktAESTest},
    };
    size_t num_failed = 0;
    for (const SelfTest &t : kTests) {
        // Only a return of exactly 1 is a pass; 0, negative values and other numbers count as
        // failures.
        const bool ok = t.run() == 1;
        if (!ok) ++num_failed;
        std::printf("%-16s %-26s %s\n", t.function, t.what, ok ? "ok" : "FAILED");
        // Each result is out before the next test starts, so if one crashes the output still shows
        // how far the run came.
        std::fflush(stdout);
    }
    // Reached after all tests have run, so a failure hides no later one: two failures give "2 of 5
    // self-tests failed".
    if (num_failed) {
        report("selftest", std::to_string(num_failed) + " of " +
                               std::to_string(sizeof kTests / sizeof kTests[0]) + " self-tests failed");
        return kExitFailure;
    }
    return kExitOk;
}

}  // namespace ktcrypt
