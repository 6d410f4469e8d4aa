// main.cpp - ktcrypt, the command-line front of the ktbcrypt library.
// Subcommands follow openssl's option style and coreutils' sum formats:
// results on standard output, messages on standard error, exit status 0 on
// success, 1 on failure and 2 on bad usage.
#include <cstdio>
#include <cstring>
#include <exception>

#include "commands.h"
#include "common.h"
#include "io.h"
#include "ktbcrypt.h"

namespace ktcrypt {

// Puts the command's name in front of the message, so a line reads like "ktcrypt enc: out of
// memory". It stands outside the unnamed namespace so that other source files can link to it.
void report(const std::string &command, const std::string &message) {
    std::fprintf(stderr, "ktcrypt %s: %s\n", command.c_str(), message.c_str());
}

}  // namespace ktcrypt

namespace {

using namespace ktcrypt;

// One row of the table below. A command gets the words after its own name, and what run returns
// becomes the exit status of the process.
struct Command {
    const char *name;
    int (*run)(const Words &args);
    const char *summary;
};

// Both usage and the lookup in main walk this table, so a new row is listed and callable at once.
// Row order is the order in the help text.
const Command kCommands[] = {
    {"version", cmd_version, "print the library's version record and file"},
    {"selftest", cmd_selftest, "run the library's known-answer self-tests"},
    {"dgst", cmd_dgst, "MD4, MD5 or SHA-1 of files, in the format of sha1sum; -c checks"},
    {"hmac", cmd_hmac, "HMAC-MD4, HMAC-MD5 or HMAC-SHA-1 of files"},
    {"enc", cmd_enc, "encrypt with DES, 3DES, AES, Twofish, CAST5, RC2, RC4 or jxz1"},
    {"dec", cmd_dec, "decrypt the same"},
    {"speed", cmd_speed, "measure the throughput of the primitives"},
};

void usage(std::FILE *to) {
    std::fprintf(to,
                 "usage: ktcrypt COMMAND [OPTIONS] [ARGUMENTS]\n"
                 "\n"
                 "The command-line tool of the ktbcrypt library. Commands:\n");
    // Names are padded to 10 columns; a longer one would push its summary out of line.
    for (const Command &c : kCommands) std::fprintf(to, "  %-10s %s\n", c.name, c.summary);
    std::fprintf(to,
                 "\n"
                 "'ktcrypt COMMAND --help' or 'ktcrypt help COMMAND' describes the options\n"
                 "of a command; 'ktcrypt --version' (-V) prints the tool's version.\n"
                 "Exit status: 0 success, 1 failure, 2 bad usage.\n");
}

// The tool's own version, and the library it has loaded.
void print_version() {
    // The record pointer and both of its strings are tested for null, so a library without them
    // still gets a line with the placeholders.
    const ktvi_record *r = __ktbcrypt_version_info;
    std::printf("ktcrypt (ktbcrypt) %s\n", KTCRYPT_VERSION);
    std::printf("library: %s %s\n", r && r->name ? r->name : "(unknown)",
                r && r->version_string ? r->version_string : "(no version record)");
}

}  // namespace

int main(int argc, char **argv) {
    // Comes before any input or output, since the mode has to be set before bytes pass through the
    // standard streams.
    set_binary_stdio();
    if (argc < 2) {
        usage(stderr);
        return kExitUsage;
    }
    std::string name = argv[1];
    // Needs the argc test above: with argc 1 the start of this range would lie beyond its end.
    // With argc 2 the range is empty.
    Words args(argv + 2, argv + argc);
    if (name == "--version" || name == "-V") {
        if (!args.empty()) {
            std::fprintf(stderr, "ktcrypt: %s takes no arguments\n", name.c_str());
            return kExitUsage;
        }
        print_version();
        return kExitOk;
    }
    if (is_help_option(name) || (name == "help" && args.empty())) {
        usage(stdout);
        return kExitOk;
    }
    if (name == "help") {  // help CMD: the command's own help
        if (args.size() > 1) {
            std::fprintf(stderr, "ktcrypt: help takes one command (see 'ktcrypt --help')\n");
            return kExitUsage;
        }
        // "help enc" becomes "enc --help" and takes the normal path from here, so "help nosuch"
        // ends as an unknown command. The name is copied out before args is overwritten.
        name = args[0];
        args = {"--help"};
    }
    const Command *command = nullptr;
    for (const Command &c : kCommands)
        if (name == c.name) command = &c;
    if (!command) {
        std::fprintf(stderr, "ktcrypt: unknown command '%s' (see 'ktcrypt --help')\n", name.c_str());
        return kExitUsage;
    }
    try {
        // Handlers are tried in order, so std::exception stands last; ahead of std::bad_alloc it
        // would catch that too. Only UsageError gives status 2.
        return command->run(args);
    } catch (const UsageError &e) {
        report(name, std::string(e.what()) + " (see 'ktcrypt " + name + " --help')");
        return kExitUsage;
    } catch (const Failure &e) {
        report(name, e.what());
        return kExitFailure;
    } catch (const std::bad_alloc &) {
        report(name, "out of memory");
        return kExitFailure;
    } catch (const std::exception &e) {
        report(name, e.what());
        return kExitFailure;
    }
}
