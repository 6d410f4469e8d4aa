// password.cpp - password sources and the key derivations of openssl enc,
// over libcrypto's PKCS5_PBKDF2_HMAC, EVP_BytesToKey and RAND_bytes.
#include "password.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace ktcrypt {

namespace {

// The first line of |f| without its line feed; openssl reads at most 1023
// characters of it. A source that ends before any character (an empty file,
// standard input or a descriptor at its end) holds no password, as for
// openssl ("Error reading password"); an empty line is the empty password.
Secret first_line(std::FILE *f, const std::string &what) {
    Bytes line;
    int c = EOF;
    while (line.size() < 1023 && (c = std::getc(f)) != EOF && c != '\n')
        line.push_back(static_cast<uint8_t>(c));
    if (std::ferror(f)) {
        wipe(line.data(), line.size());
        throw Failure("cannot read the password from " + what + ": " + std::strerror(errno));
    }
    if (line.empty() && c == EOF)
        throw Failure("cannot read the password from " + what + ": it ends before its first line");
    return Secret(std::move(line));
}

Secret text_secret(const char *text) { return Secret(Bytes(text, text + std::strlen(text))); }

// Opens a stream on a duplicate of the descriptor, so closing the stream leaves the caller's own
// descriptor open. Null on failure.
std::FILE *open_fd(int fd) {
#if defined(_WIN32)
    return _fdopen(_dup(fd), "rb");
#else
    const int copy = dup(fd);
    std::FILE *f = copy < 0 ? nullptr : fdopen(copy, "rb");
    // fdopen takes over the copy only when it succeeds; otherwise the copy must be closed here or
    // it would leak.
    if (!f && copy >= 0) close(copy);
    return f;
#endif
}

struct FileCloser {
    void operator()(std::FILE *f) const { std::fclose(f); }
};

struct MdFree {
    void operator()(EVP_MD *md) const { EVP_MD_free(md); }
};

// Null when libcrypto has no digest of that name; both callers turn that into a UsageError. The
// pointer owns the fetched reference and frees it.
std::unique_ptr<EVP_MD, MdFree> fetch_digest(const std::string &name) {
    return std::unique_ptr<EVP_MD, MdFree>(EVP_MD_fetch(nullptr, name.c_str(), nullptr));
}

}  // namespace

Secret read_password(const std::string &source) {
    const size_t colon = source.find(':');
    const std::string kind = colon == std::string::npos ? source : source.substr(0, colon);
    const std::string arg = colon == std::string::npos ? "" : source.substr(colon + 1);
    if (source == "stdin") return first_line(stdin, "standard input");
    if (colon == std::string::npos)
        throw UsageError("-pass needs pass:TEXT, env:VAR, file:PATH, fd:N or stdin");
    if (kind == "pass") return text_secret(arg.c_str());
    if (kind == "env") {
        const char *value = std::getenv(arg.c_str());
        if (!value) throw Failure("-pass env:" + arg + ": no such variable");
        return text_secret(value);
    }
    if (kind == "file") {
        std::unique_ptr<std::FILE, FileCloser> f(std::fopen(arg.c_str(), "rb"));
        if (!f) throw FileError("open", arg, errno);
        return first_line(f.get(), quote_name(arg));
    }
    if (kind == "fd") {
        const int fd = static_cast<int>(parse_size(arg, "-pass fd:", 0, 1 << 20));
        std::unique_ptr<std::FILE, FileCloser> f(open_fd(fd));
        if (!f)
            throw Failure("cannot read the password from descriptor " + arg + ": " + std::strerror(errno));
        return first_line(f.get(), "descriptor " + arg);
    }
    throw UsageError("-pass needs pass:TEXT, env:VAR, file:PATH, fd:N or stdin, not " + kind + ":");
}

void check_digest(const std::string &name) {
    if (!fetch_digest(name)) throw UsageError("unknown digest for -md: '" + name + "'");
}

void derive_key_iv(const Secret &password, const uint8_t *salt, const KdfOptions &kdf, size_t key_len,
                   size_t iv_len, Secret &key, Bytes &iv) {
    const auto md = fetch_digest(kdf.digest);
    if (!md) throw UsageError("unknown digest for -md: '" + kdf.digest + "'");
    const char *pass = reinterpret_cast<const char *>(password.data());
    const int pass_len = static_cast<int>(password.size());
    Secret out(Bytes(key_len + iv_len));
    bool ok;
    if (kdf.pbkdf2) {
        ok = PKCS5_PBKDF2_HMAC(pass, pass_len, salt, salt ? static_cast<int>(kSaltLen) : 0, kdf.iter,
                               md.get(), static_cast<int>(out.size()), out.bytes().data()) == 1;
    } else {
        // EVP_BytesToKey makes one stream of bytes and cuts the key and then
        // the IV from its front; the cipher only gives the lengths. AES-256-CBC
        // asks for 48 bytes, as many as any cipher here needs, and the first
        // key_len + iv_len of them are those the cipher itself would get.
        Bytes stream(48);
        if (out.size() > stream.size()) throw std::logic_error("derived key and IV too long");
        ok = EVP_BytesToKey(EVP_aes_256_cbc(), md.get(), salt, password.data(), pass_len, 1, stream.data(),
                            stream.data() + 32) > 0;
        std::copy(stream.begin(), stream.begin() + static_cast<long>(out.size()), out.bytes().begin());
        wipe(stream.data(), stream.size());
    }
    if (!ok) throw Failure("the key derivation failed");
    key = Secret(Bytes(out.data(), out.data() + key_len));
    iv.assign(out.data() + key_len, out.data() + key_len + iv_len);
}

Bytes random_salt() {
    Bytes salt(kSaltLen);
    // RAND_bytes reports failure as 0 or -1, so anything but 1 is refused.
    if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1)
        throw Failure("cannot draw a random salt");
    return salt;
}

}  // namespace ktcrypt
