// commands.h - the subcommands of ktcrypt. Each takes the words after its
// name, writes results to standard output and messages to standard error,
// and returns the exit status (0 success, 1 failure, 2 bad usage).
#ifndef KTCRYPT_COMMANDS_H
#define KTCRYPT_COMMANDS_H

#include <string>

#include "common.h"

namespace ktcrypt {

int cmd_version(const Words &args);
int cmd_selftest(const Words &args);
int cmd_dgst(const Words &args);
int cmd_hmac(const Words &args);
int cmd_enc(const Words &args);
int cmd_dec(const Words &args);
int cmd_speed(const Words &args);

// report prints "ktcrypt CMD: MESSAGE" on standard error.
void report(const std::string &command, const std::string &message);

}  // namespace ktcrypt

#endif  // KTCRYPT_COMMANDS_H
