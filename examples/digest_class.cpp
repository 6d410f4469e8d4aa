// digest_class.cpp - the digest of a file through the exported class
// ktDigestContainer, in md5sum's or sha1sum's format.
//
//   digest_class md5|sha1 FILE
//
// The container owns one digest object; OK() says whether it was made. Its
// context is started at construction, so Init is needed only to start over.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include <ktbcrypt.h>

int main(int argc, char **argv) {
    if (argc != 3 || (std::strcmp(argv[1], "md5") != 0 && std::strcmp(argv[1], "sha1") != 0)) {
        std::fprintf(stderr, "usage: digest_class md5|sha1 FILE\n");
        return 2;
    }
    ktDigestContainer digest(std::strcmp(argv[1], "md5") == 0 ? JX_MD_MD5 : JX_MD_SHA1);
    if (!digest.OK()) return 1;
    std::ifstream in(argv[2], std::ios::binary);
    if (!in) {
        std::perror(argv[2]);
        return 1;
    }
    std::vector<char> buf(1 << 16);
    while (in.read(buf.data(), std::streamsize(buf.size())) || in.gcount() > 0)
        digest.Update(buf.data(), static_cast<unsigned int>(in.gcount()));
    if (in.bad()) return 1;
    unsigned char out[KT_SHA1_DIGEST_SIZE];
    digest.End(out);
    for (unsigned i = 0; i < digest.DigestSize(); ++i) std::printf("%02x", out[i]);
    std::printf("  %s\n", argv[2]);
    return 0;
}
