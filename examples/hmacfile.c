/* hmacfile.c - a streaming HMAC (RFC 2104) of a file, over the hash
 * contexts, printed as hex.
 *
 *   hmacfile md5|sha1 KEY FILE
 *
 * kt_md_hmac does the same in one call for data that is in memory, and
 * refuses keys longer than the 64-byte block; here a long key is hashed
 * first, as RFC 2104 says, and the file is absorbed piece by piece:
 *   inner = H((K ^ ipad) || message), HMAC = H((K ^ opad) || inner). */
#include <stdio.h>
#include <string.h>

#include <ktbcrypt.h>

struct method {
    void (*init)(void *ctx);
    void (*update)(void *ctx, const void *data, uint32_t len);
    void (*final)(void *ctx, void *digest);
    unsigned digest_size;
};

static const struct method kMd5 = {ktMD5Init, ktMD5Update, ktMD5Final, KT_MD5_DIGEST_SIZE};
static const struct method kSha1 = {ktSHA1Init, ktSHA1Update, ktSHA1Final, KT_SHA1_DIGEST_SIZE};

/* Room for either context. */
typedef union {
    ktMD5Context md5;
    ktSHA1Context sha1;
} context;

int main(int argc, char **argv) {
    static unsigned char buf[1 << 16];
    const struct method *m;
    unsigned char block[64] = {0}, pad[64], digest[KT_SHA1_DIGEST_SIZE];
    context inner, outer;
    size_t key_len, n;
    unsigned i;
    FILE *f;

    if (argc != 4 || (strcmp(argv[1], "md5") != 0 && strcmp(argv[1], "sha1") != 0)) {
        fprintf(stderr, "usage: hmacfile md5|sha1 KEY FILE\n");
        return 2;
    }
    m = strcmp(argv[1], "md5") == 0 ? &kMd5 : &kSha1;
    key_len = strlen(argv[2]);
    if (key_len > sizeof block) { /* a long key is replaced by its digest */
        m->init(&inner);
        m->update(&inner, argv[2], (uint32_t)key_len);
        m->final(&inner, block);
    } else {
        memcpy(block, argv[2], key_len);
    }
    for (i = 0; i < 64; ++i) pad[i] = (unsigned char)(block[i] ^ 0x36);
    m->init(&inner);
    m->update(&inner, pad, 64);
    for (i = 0; i < 64; ++i) pad[i] = (unsigned char)(block[i] ^ 0x5c);
    m->init(&outer);
    m->update(&outer, pad, 64);

    f = fopen(argv[3], "rb");
    if (f == NULL) {
        perror(argv[3]);
        return 1;
    }
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) m->update(&inner, buf, (uint32_t)n);
    if (ferror(f)) {
        perror(argv[3]);
        fclose(f);
        return 1;
    }
    fclose(f);
    m->final(&inner, digest);
    m->update(&outer, digest, m->digest_size);
    m->final(&outer, digest);
    for (i = 0; i < m->digest_size; ++i) printf("%02x", digest[i]);
    printf("\n");
    return 0;
}
