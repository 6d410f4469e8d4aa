// cmd_enc.cpp - "enc" and "dec": a file through one of the library's
// ciphers in pieces of constant size, byte-identical with "openssl enc" for
// the ciphers openssl also has: with -K and -iv, or with a password, its
// salt and the "Salted__" header, and in base64 with -a.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>

#include "base64.h"
#include "ciphers.h"
#include "commands.h"
#include "help_text.h"
#include "io.h"
#include "password.h"

namespace ktcrypt {

namespace {

// The help of the manual, and the table of ciphers that the tool has.
std::string help_text(const char *command) {
    std::string s = command[0] == 'e' ? kHelpEnc : kHelpDec;
    s += "\nCiphers (key length in bytes; IV length; the key length a password gives):\n";
    size_t num;
    const CipherInfo *list = ciphers(&num);
    for (size_t i = 0; i < num; ++i) {
        const CipherInfo &c = list[i];
        char line[128];
        const std::string key = c.key_min == c.key_max
                                    ? std::to_string(c.key_min)
                                    : std::to_string(c.key_min) + "-" + std::to_string(c.key_max);
        const std::string iv = c.iv_len ? std::to_string(c.iv_len) + "-byte IV" : "no IV";
        std::snprintf(line, sizeof line, "  %-16s key %-6s %-10s password: %zu-byte key\n", c.name,
                      key.c_str(), iv.c_str(), password_key_len(c));
        s += line;
    }
    return s;
}

struct EncOptions {
    bool encrypt = true;
    const CipherInfo *cipher = nullptr;
    Secret key;
    bool have_key = false;
    Bytes iv;
    bool have_iv = false;
    Secret password;
    bool have_password = false;
    Bytes salt;
    bool have_salt = false, nosalt = false;
    KdfOptions kdf;
    bool base64 = false, one_line = false;
    int print_key = 0;  // 1: -p, 2: -P
    std::string in = "-", out = "-";
    bool pad = true;
    // 0 means that -bits was not given; the parser accepts only 1 to 1024, so a user cannot enter
    // it.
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
        } else if (r.take("-pass", "password")) {
            opt.password = read_password(r.value());
            opt.have_password = true;
        } else if (r.take("-k", "password")) {
            const std::string &text = r.value();
            opt.password = Secret(Bytes(text.begin(), text.end()));
            opt.have_password = true;
        } else if (r.take("-S", "salt")) {
            opt.salt = parse_hex(r.value(), "-S");
            if (opt.salt.size() != kSaltLen)
                throw UsageError("-S needs an 8-byte salt (16 hex digits), got " +
                                 std::to_string(opt.salt.size()) + " bytes");
            opt.have_salt = true;
        } else if (r.take("-nosalt", "salt")) {
            opt.nosalt = true;
        } else if (r.take("-pbkdf2")) {
            opt.kdf.pbkdf2 = true;
        } else if (r.take("-iter")) {
            opt.kdf.iter = static_cast<int>(parse_size(r.value(), "-iter", 1, 0x7fffffff));
            opt.kdf.pbkdf2 = true;
        } else if (r.take("-md")) {
            opt.kdf.digest = r.value();
            check_digest(opt.kdf.digest);
        } else if (r.take("-a", "-a") || r.take("-base64", "-a")) {
            opt.base64 = true;
        } else if (r.take("-A")) {
            opt.one_line = true;  // as openssl, without -a it changes nothing
        } else if (r.take("-p") || r.take("-P")) {
            opt.print_key = a == "-p" ? 1 : 2;  // the last of the two wins, as with openssl
        } else if (r.take("-e", "direction") || r.take("-d", "direction")) {
            if (!opt.encrypt && a == "-e")
                throw UsageError("dec decrypts: -e contradicts it (encrypt with 'ktcrypt enc')");
            opt.encrypt = a == "-e";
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
        } else if (a.empty() || a[0] != '-' || a == "-") {
            throw UsageError("unexpected argument " + quote_name(a) + " (files go with -in and -out)");
        } else {
            throw UsageError("unknown option " + a);
        }
    }
    if (!opt.cipher) throw UsageError("choose a cipher with -cipher NAME");
    if (!opt.have_key && !opt.have_password)
        throw UsageError("give the key with -K HEX or -kfile FILE, or a password with -pass or -k");
    if (!opt.have_password) {
        if (opt.have_salt || opt.nosalt || opt.kdf.pbkdf2)
            throw UsageError("-S, -nosalt, -pbkdf2 and -iter apply to a password (-pass or -k) only");
        if (opt.cipher->iv_len && !opt.have_iv)
            throw UsageError(std::string(opt.cipher->name) + " needs " + a_bytes(opt.cipher->iv_len) +
                             " IV: give -iv HEX");
    }
    if (!opt.cipher->iv_len && opt.have_iv) throw UsageError(std::string(opt.cipher->name) + " takes no IV");
    return true;
}

std::string blocks_of(size_t unit) { return "a whole number of " + std::to_string(unit) + "-byte blocks"; }

// Streams |in| through |engine| into |out|. Whole units are transformed as
// they arrive; the end of the input is where padding is added or checked,
// so a padded decryption keeps its last whole block back until it knows
// that no more input follows.
void transform(Engine &engine, const CipherInfo &info, bool encrypt, bool pad, size_t bufsize, Source &in,
               Sink &out) {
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
                      " bytes, not " + blocks_of(unit) + (encrypt ? " (-nopad needs whole blocks)" : ""));
    }
    engine.run(buf.data(), have);
    if (hold_back) {
        if (have == 0) throw Failure("ciphertext is empty: padded ciphertext has at least one block");
        const size_t p = buf[have - 1];
        bool good = p >= 1 && p <= unit;
        for (size_t i = 1; good && i <= p; ++i) good = buf[have - i] == p;
        if (!good) throw Failure("bad decrypt: wrong padding in the last block (wrong key, IV or password?)");
        have -= p;
    }
    out.write(buf.data(), have);
}

// The array has a ninth byte, the terminating zero, so its users give the length 8 explicitly.
constexpr char kMagic[] = "Salted__";

// Prints upper-case digits. The text can be the key, so the string is wiped before it is released.
// The cast to unsigned char is there because toupper is undefined for negative values.
void print_hex_line(const char *label, const Bytes &bytes) {
    std::string hex = to_hex(bytes.data(), bytes.size());
    for (char &c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::printf("%s%s\n", label, hex.c_str());
    wipe(&hex[0], hex.size());
}

// The salt of a password run: given, drawn (and written after "Salted__" at
// the start of the output) or read from the input's own header; none for
// -nosalt. As openssl enc does, a salt given with -S is neither written nor
// read.
void take_salt(EncOptions &opt, Source &in, Sink &out) {
    if (opt.nosalt || opt.have_salt) return;
    if (opt.encrypt) {
        opt.salt = random_salt();
        // With -P the salt is still drawn, since the printed key and IV depend on it, but there is
        // no output to put a header in.
        if (opt.print_key != 2) {
            out.write(reinterpret_cast<const uint8_t *>(kMagic), 8);
            out.write(opt.salt.data(), opt.salt.size());
        }
        return;
    }
    // 8 bytes of magic followed by 8 bytes of salt; reading exactly 16 leaves the ciphertext
    // untouched.
    uint8_t header[16];
    if (in.read_full(header, sizeof header) != sizeof header)
        throw Failure("the input is too short for its Salted__ header and salt");
    if (std::memcmp(header, kMagic, 8) != 0)
        throw Failure("bad magic number: the input does not start with Salted__ (-S or -nosalt?)");
    opt.salt.assign(header + 8, header + 16);
}

// Makes the key and IV from the password; -K and -iv, if given, win.
void derive(EncOptions &opt) {
    Secret key;
    Bytes iv;
    const CipherInfo &c = *opt.cipher;
    // A null salt stands for -nosalt. Key and IV are always derived together, even if one of them
    // is then replaced by -K or -iv. For a cipher with a range of key lengths, password_key_len
    // settles which one is used.
    derive_key_iv(opt.password, opt.nosalt ? nullptr : opt.salt.data(), opt.kdf, password_key_len(c),
                  c.iv_len, key, iv);
    if (!opt.have_key) opt.key = std::move(key);
    if (!opt.have_iv) opt.iv = iv;
    // The IV was copied above, so the local copy is cleared here.
    wipe(iv.data(), iv.size());
}

int run_enc(const char *command, const Words &args, bool encrypt) {
    EncOptions opt;
    opt.encrypt = encrypt;
    if (!parse_enc_options(command, args, opt)) return kExitOk;
    encrypt = opt.encrypt;
    if (opt.have_password && !opt.kdf.pbkdf2)
        report(command,
               "warning: the key derivation without -pbkdf2 is one round of a digest and "
               "weak; -pbkdf2 (or -iter N) is better");
    // A key given outright is checked before anything is opened; one from a
    // password has the length the cipher needs.
    std::unique_ptr<Engine> engine;
    if (!opt.have_password) engine = make_engine(*opt.cipher, opt.key.bytes(), opt.iv, opt.bits, encrypt);
    Input file_in(opt.in);
    std::unique_ptr<Base64Reader> b64_in;
    Source *in = &file_in;
    if (opt.base64 && !encrypt) {
        b64_in.reset(new Base64Reader(file_in, opt.one_line));
        in = b64_in.get();
    }
    // -P prints and stops: no output file is made.
    std::unique_ptr<Output> file_out(opt.print_key == 2 ? nullptr : new Output(opt.out));
    std::unique_ptr<Base64Writer> b64_out;
    struct NoSink : Sink {
        void write(const uint8_t *, size_t) override {}
    } none;
    Sink *out = file_out ? static_cast<Sink *>(file_out.get()) : &none;
    if (opt.base64 && encrypt) {
        b64_out.reset(new Base64Writer(*out, opt.one_line));
        out = b64_out.get();
    }
    if (opt.have_password) {
        take_salt(opt, *in, *out);
        derive(opt);
    }
    if (opt.print_key) {
        if (opt.have_password && !opt.nosalt) print_hex_line("salt=", opt.salt);
        print_hex_line("key=", opt.key.bytes());
        if (opt.cipher->iv_len) print_hex_line("iv =", opt.iv);
        std::fflush(stdout);
        if (opt.print_key == 2) return kExitOk;
    }
    if (!engine) engine = make_engine(*opt.cipher, opt.key.bytes(), opt.iv, opt.bits, encrypt);
    if (weak_des_key(*opt.cipher, opt.key.bytes())) report(command, "warning: the key is a weak DES key");
    transform(*engine, *opt.cipher, encrypt, opt.pad, opt.bufsize, *in, *out);
    if (b64_out) b64_out->finish();
    file_out->commit();
    return kExitOk;
}

}  // namespace

// The flag is only the starting direction, which -e or -d can change; the name is used in messages
// and help.
int cmd_enc(const Words &args) { return run_enc("enc", args, true); }
int cmd_dec(const Words &args) { return run_enc("dec", args, false); }

}  // namespace ktcrypt
