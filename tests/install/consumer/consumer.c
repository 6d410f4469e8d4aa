/* consumer.c - a host program built against an installed ktbcrypt: it reads
 * the version record and hashes "abc" (FIPS 180-1, appendix A). */
#include <stdio.h>
#include <string.h>

#include <ktbcrypt.h>

int main(void) {
    static const unsigned char kAbc[20] = {0xa9, 0x99, 0x3e, 0x36, 0x47, 0x06, 0x81, 0x6a, 0xba, 0x3e,
                                           0x25, 0x71, 0x78, 0x50, 0xc2, 0x6c, 0x9c, 0xd0, 0xd8, 0x9d};
    const ktvi_record *r = __ktbcrypt_version_info;
    unsigned char digest[KT_SHA1_DIGEST_SIZE];
    if (!r || strcmp(r->name, "ktbcrypt") != 0 || r->format_version != 5) {
        fprintf(stderr, "consumer: unexpected version record\n");
        return 1;
    }
    ktSHA1("abc", 3, digest);
    if (memcmp(digest, kAbc, sizeof digest) != 0) {
        fprintf(stderr, "consumer: wrong SHA-1 of \"abc\"\n");
        return 1;
    }
    printf("%s %s: SHA-1 of \"abc\" ok\n", r->name, r->version_string);
    return 0;
}
