/* sha1file.c - prints the SHA-1 of each file named, in sha1sum's format.
 *
 *   sha1file FILE...
 *
 * A context is a plain 96-byte buffer that the caller owns; ktSHA1Context
 * gives it the right size. Update takes 32-bit lengths, so a file is read
 * and absorbed in pieces. */
#include <stdio.h>

#include <ktbcrypt.h>

static int sha1_file(const char *path, unsigned char digest[KT_SHA1_DIGEST_SIZE]) {
    static unsigned char buf[1 << 16];
    ktSHA1Context ctx;
    size_t n;
    int failed;
    FILE *f = fopen(path, "rb");
    if (f == NULL) return -1;
    ktSHA1Init(&ctx);
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) ktSHA1Update(&ctx, buf, (uint32_t)n);
    failed = ferror(f);
    fclose(f);
    if (failed) return -1;
    ktSHA1Final(&ctx, digest);
    return 0;
}

int main(int argc, char **argv) {
    int i, status = 0;
    for (i = 1; i < argc; ++i) {
        unsigned char digest[KT_SHA1_DIGEST_SIZE];
        unsigned j;
        if (sha1_file(argv[i], digest) != 0) {
            perror(argv[i]);
            status = 1;
            continue;
        }
        for (j = 0; j < sizeof digest; ++j) printf("%02x", digest[j]);
        printf("  %s\n", argv[i]);
    }
    return status;
}
