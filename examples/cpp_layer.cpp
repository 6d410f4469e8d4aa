// cpp_layer.cpp - the three tasks of the C examples through the C++17 layer
// ktbcrypt.hpp: the SHA-1 of a file, a streaming HMAC of a file, and
// AES-256-CBC file encryption with PKCS#7 as `openssl enc` does it.
//
//   cpp_layer sha1 FILE
//   cpp_layer hmac-sha1 KEY FILE
//   cpp_layer enc|dec KEYHEX IVHEX IN OUT
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <type_traits>
#include <vector>

#include <ktbcrypt.hpp>

namespace {

bool unhex(const std::string &s, unsigned char *out, std::size_t n) {
    if (s.size() != 2 * n) return false;
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<unsigned char>(std::stoul(s.substr(2 * i, 2), nullptr, 16));
    return true;
}

// Calls f(data, n) for each piece of the file; false if it cannot be read.
template <class F>
bool each_piece(const char *path, F f) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::vector<char> buf(1 << 16);
    while (in.read(buf.data(), std::streamsize(buf.size())) || in.gcount() > 0)
        f(buf.data(), std::size_t(in.gcount()));
    return !in.bad();
}

template <std::size_t N>
void print_hex(const std::array<std::uint8_t, N> &d) {
    for (std::uint8_t b : d) std::printf("%02x", b);
}

// Encrypts or decrypts IN into OUT with a streaming CBC object.
template <class Stream>
bool crypt_file(Stream &s, const char *in_path, const char *out_path) {
    std::ofstream out(out_path, std::ios::binary);
    std::vector<unsigned char> room((1 << 16) + 16);
    bool ok = each_piece(in_path, [&](const char *p, std::size_t n) {
        const std::size_t w = s.update(p, n, room.data());
        out.write(reinterpret_cast<const char *>(room.data()), std::streamsize(w));
    });
    unsigned char last[16];
    const auto tail = s.final(last);
    if constexpr (std::is_same_v<decltype(tail), const std::size_t>) {
        out.write(reinterpret_cast<const char *>(last), std::streamsize(tail));
    } else {
        ok = ok && tail.has_value();
        if (tail) out.write(reinterpret_cast<const char *>(last), std::streamsize(*tail));
    }
    return ok && bool(out.flush());
}

}  // namespace

int main(int argc, char **argv) {
    const std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "sha1" && argc == 3) {
        ktbcrypt::Sha1 h;
        if (!each_piece(argv[2], [&](const char *p, std::size_t n) { h.update(p, n); })) return 1;
        print_hex(h.final());
        std::printf("  %s\n", argv[2]);
        return 0;
    }
    if (cmd == "hmac-sha1" && argc == 4) {
        ktbcrypt::Hmac<ktbcrypt::Sha1> mac(argv[2], std::strlen(argv[2]));
        if (!each_piece(argv[3], [&](const char *p, std::size_t n) { mac.update(p, n); })) return 1;
        print_hex(mac.final());
        std::printf("\n");
        return 0;
    }
    unsigned char key[32], iv[16];
    if ((cmd == "enc" || cmd == "dec") && argc == 6 && unhex(argv[2], key, 32) && unhex(argv[3], iv, 16)) {
        const ktbcrypt::Aes aes(key, sizeof key);
        ktbcrypt::wipe(key, sizeof key);
        bool ok;
        if (cmd == "enc") {
            ktbcrypt::CbcEncryptor<ktbcrypt::Aes> enc(aes, iv);
            ok = crypt_file(enc, argv[4], argv[5]);
        } else {
            ktbcrypt::CbcDecryptor<ktbcrypt::Aes> dec(aes, iv);
            ok = crypt_file(dec, argv[4], argv[5]);
        }
        if (!ok) std::fprintf(stderr, "cpp_layer: %s failed\n", cmd.c_str());
        return ok ? 0 : 1;
    }
    std::fprintf(stderr, "usage: cpp_layer sha1 FILE | hmac-sha1 KEY FILE | enc|dec KEYHEX IVHEX IN OUT\n");
    return 2;
}
