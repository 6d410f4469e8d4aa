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

void report(const std::string &command, const std::string &message) {
    if (command.empty()) std::fprintf(stderr, "ktcrypt: %s\n", message.c_str());
    else std::fprintf(stderr, "ktcrypt %s: %s\n", command.c_str(), message.c_str());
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

// Runs the command line; |name| is set to the command run, if any.
int run(int argc, char **argv, std::string &name) {
    if (argc < 2) {
        usage(stderr);
        return kExitUsage;
    }
    Words args(argv + 2, argv + argc);
    const std::string first = argv[1];
    if (first == "--version" || first == "-V") {
        if (!args.empty()) {
            std::fprintf(stderr, "ktcrypt: %s takes no arguments\n", first.c_str());
            return kExitUsage;
        }
        print_version();
        return kExitOk;
    }
    // help, and help help: the list of commands.
    if (is_help_option(first) ||
        (first == "help" && (args.empty() || (args.size() == 1 && args[0] == "help")))) {
        usage(stdout);
        return kExitOk;
    }
    std::string wanted = first;
    if (first == "help") {  // help CMD: the command's own help
        if (args.size() > 1) {
            std::fprintf(stderr, "ktcrypt: help takes one command (see 'ktcrypt --help')\n");
            return kExitUsage;
        }
        wanted = args[0];
        args = {"--help"};
    }
    const Command *command = nullptr;
    for (const Command &c : kCommands)
        if (wanted == c.name) command = &c;
    if (!command) {
        std::fprintf(stderr, "ktcrypt: unknown command '%s' (see 'ktcrypt --help')\n", wanted.c_str());
        return kExitUsage;
    }
    name = wanted;
    try {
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
}  // namespace

int main(int argc, char **argv) {
    set_binary_stdio();
    std::string name;
    const int status = run(argc, argv, name);
    // Every command's output, help and version included: a write that failed
    // on the way, or at the close, is an error (coreutils' close_stdout).
    return close_stdout(name, status);
}
