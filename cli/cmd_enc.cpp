// cmd_enc.cpp - "enc" and "dec": a file through one of the library's
// ciphers in pieces of constant size, byte-identical with "openssl enc -K -iv"
// for the ciphers openssl also has.
#include <cstdio>
#include <cstring>

#include "ciphers.h"
#include "commands.h"
#include "io.h"

namespace ktcrypt {

namespace {

std::string help_text(const char *command) {
    std::string s = std::string("usage: ktcrypt ") + command +
                    " -cipher NAME (-K HEX | -kfile FILE) [-iv HEX] [-in FILE] [-out FILE]\n"
                    "                   [-nopad] [-bits N] [-bufsize N]\n\n";
    s += std::string(command[0] == 'e' ? "Encrypt" : "Decrypt") +
         " -in (default standard input) to -out (default standard output)\n"
         "with a cipher of the library. Input of any size is processed in pieces;\n"
         "the IV or stream state carries on from piece to piece.\n"
         "\n"
         "  -cipher NAME   the cipher, from the list below (-NAME works too)\n"
         "  -K HEX         the key in hex, exactly as long as the cipher needs\n"
         "  -kfile FILE    read the hex key from the first line of FILE instead,\n"
         "                 which keeps it out of the process list\n"
         "  -iv HEX        the IV in hex, one block; CBC ciphers need it\n"
         "  -in FILE       input file (- for standard input)\n"
         "  -out FILE      output file; written under a temporary name in the same\n"
         "                 directory and put in place only when the run succeeds, so\n"
         "                 a failed run leaves an existing FILE as it was (owner,\n"
         "                 group, mode and hard links are kept); a device or FIFO\n"
         "                 is written straight into\n"
         "  -nopad         no PKCS#7 padding: the input must be whole blocks\n"
         "  -bits N        RC2 effective key bits, 1 to 1024 (default: 8 times the\n"
         "                 key length, at most 1024)\n"
         "  -bufsize N     read N bytes at a time (default 65536)\n"
         "\n"
         "Ciphers (key length in bytes; IV length):\n";
    size_t num;
    const CipherInfo *list = ciphers(&num);
    for (size_t i = 0; i < num; ++i) {
        const CipherInfo &c = list[i];
        char line[128];
        const std::string key = c.key_min == c.key_max
                                    ? std::to_string(c.key_min)
                                    : std::to_string(c.key_min) + "-" + std::to_string(c.key_max);
        const std::string iv = c.iv_len ? std::to_string(c.iv_len) + "-byte IV" : "no IV";
        std::snprintf(line, sizeof line, "  %-16s key %-6s %s\n", c.name, key.c_str(), iv.c_str());
        s += line;
    }
    s += "\n"
         "Block ciphers pad with PKCS#7 unless -nopad. des-ede3 takes K1 K2 K3 as one\n"
         "24-byte key. rc4 and jxz1 are streams: the output is as long as the input.\n"
         "jxz1 takes its two 6-byte keys as one 12-byte key; its keystream comes in\n"
         "12-byte blocks, and a final partial block is XORed with the start of the\n"
         "next keystream block, so enc and dec are the same operation.\n"
         "\n"
         "Output to standard output is written as it is produced; a failure near the\n"
         "end (bad padding) then leaves what was written. Use -out for all or nothing.\n"
         "\n"
         "Exit status: 0 success, 1 failure (unreadable input, bad padding, input\n"
         "that is not whole blocks), 2 bad usage (unknown option or cipher, bad hex,\n"
         "wrong key or IV length).\n";
    return s;
}

struct EncOptions {
    const CipherInfo *cipher = nullptr;
    Secret key;
    bool have_key = false;
    Bytes iv;
    bool have_iv = false;
    std::string in = "-", out;
    bool pad = true;
    unsigned bits = 0;
    size_t bufsize = kDefaultBufsize;
};

bool parse_enc_options(const char *command, const Words &args, EncOptions &opt) {
    OptionReader r(args);
    while (r.next()) {
        const std::string &a = r.word();
        if (r.help()) {
            std::fputs(help_text(command).c_str(), stdout);
            return false;
        } else if (r.take("-cipher", "cipher")) {
            const std::string &name = r.value();
            opt.cipher = find_cipher(name);
            if (!opt.cipher) throw UsageError("unknown cipher '" + name + "'");
        } else if (r.take("-K", "key")) {
            opt.key = Secret(parse_hex(r.value(), "-K"));
            opt.have_key = true;
        } else if (r.take("-kfile", "key")) {
            opt.key = Secret(read_key_file(r.value(), "the key file"));
            opt.have_key = true;
        } else if (r.take("-iv")) {
            opt.iv = parse_hex(r.value(), "-iv");
            opt.have_iv = true;
        } else if (r.take("-in")) {
            opt.in = r.value();
        } else if (r.take("-out")) {
            opt.out = r.value();
        } else if (r.take("-nopad")) {
            opt.pad = false;
        } else if (r.take("-bits")) {
            opt.bits = static_cast<unsigned>(parse_size(r.value(), "-bits", 1, 1024));
        } else if (r.take("-bufsize")) {
            opt.bufsize = parse_size(r.value(), "-bufsize", 1, kMaxBufsize);
        } else if (a.size() > 1 && a[0] == '-' && find_cipher(a.substr(1))) {
            r.claim("cipher");
            opt.cipher = find_cipher(a.substr(1));
        } else {
            throw UsageError("unknown option " + a);
        }
    }
    if (!opt.cipher) throw UsageError("choose a cipher with -cipher NAME");
    if (!opt.have_key) throw UsageError("give the key with -K HEX or -kfile FILE");
    if (opt.cipher->iv_len && !opt.have_iv)
        throw UsageError(std::string(opt.cipher->name) + " needs a " +
                         std::to_string(opt.cipher->iv_len) + "-byte IV: give -iv HEX");
    if (!opt.cipher->iv_len && opt.have_iv)
        throw UsageError(std::string(opt.cipher->name) + " takes no IV");
    return true;
}

std::string blocks_of(size_t unit) { return "a whole number of " + std::to_string(unit) + "-byte blocks"; }

// Streams |in| through |engine| into |out|. Whole units are transformed as
// they arrive; the end of the input is where padding is added or checked,
// so a padded decryption keeps its last whole block back until it knows
// that no more input follows.
void transform(Engine &engine, const CipherInfo &info, bool encrypt, bool pad, size_t bufsize,
               Input &in, Output &out) {
    const size_t unit = info.unit;
    const bool padded = info.padded && pad;
    const bool hold_back = padded && !encrypt;
    Bytes buf(bufsize + 2 * unit);  // carried bytes (< 2 units), new bytes, room for padding
    size_t have = 0;
    unsigned long long total = 0;
    for (;;) {
        const size_t n = in.read_full(buf.data() + have, bufsize);
        have += n;
        total += n;
        if (n < bufsize) break;
        size_t ready = have - have % unit;
        if (hold_back && ready == have && ready > 0) ready -= unit;
        engine.run(buf.data(), ready);
        out.write(buf.data(), ready);
        std::memmove(buf.data(), buf.data() + ready, have - ready);
        have -= ready;
    }

    const size_t partial = have % unit;
    if (!info.padded) {  // a stream: any length
        crypt_message(engine, info, buf.data(), have);
        out.write(buf.data(), have);
        return;
    }
    if (encrypt && padded) {
        const size_t p = unit - partial;  // 1 to unit bytes, each of value p
        std::memset(buf.data() + have, static_cast<int>(p), p);
        have += p;
    } else if (partial != 0) {
        throw Failure(std::string(encrypt ? "input" : "ciphertext") + " is " + std::to_string(total) +
                      " bytes, not " + blocks_of(unit) +
                      (encrypt ? " (-nopad needs whole blocks)" : ""));
    }
    engine.run(buf.data(), have);
    if (hold_back) {
        if (have == 0) throw Failure("ciphertext is empty: padded ciphertext has at least one block");
        const size_t p = buf[have - 1];
        bool good = p >= 1 && p <= unit;
        for (size_t i = 1; good && i <= p; ++i) good = buf[have - i] == p;
        if (!good) throw Failure("bad decrypt: wrong padding in the last block (wrong key or IV?)");
        have -= p;
    }
    out.write(buf.data(), have);
}

int run_enc(const char *command, const Words &args, bool encrypt) {
    EncOptions opt;
    if (!parse_enc_options(command, args, opt)) return kExitOk;
    std::unique_ptr<Engine> engine = make_engine(*opt.cipher, opt.key.bytes(), opt.iv, opt.bits, encrypt);
    if (weak_des_key(*opt.cipher, opt.key.bytes()))
        report(command, "warning: the key is a weak DES key");
    Input in(opt.in);
    Output out(opt.out);
    transform(*engine, *opt.cipher, encrypt, opt.pad, opt.bufsize, in, out);
    out.commit();
    return kExitOk;
}

}  // namespace

int cmd_enc(const Words &args) { return run_enc("enc", args, true); }
int cmd_dec(const Words &args) { return run_enc("dec", args, false); }

}  // namespace ktcrypt
