/* aescbc.c - AES-256-CBC file encryption and decryption with PKCS#7
 * padding, the format of `openssl enc -aes-256-cbc -K KEYHEX -iv IVHEX`
 * (and of its -d).
 *
 *   aescbc enc|dec KEYHEX IVHEX IN OUT
 *
 * rijndael_cbc_encrypt and _decrypt work in place on whole 16-byte blocks
 * and leave the last ciphertext block in the IV, so one IV buffer carries
 * the chain from one call to the next. What is left over is carried to the
 * next read; at the end encryption pads (1 to 16 bytes of value n), and
 * decryption, which always holds the last block back, checks and strips
 * the padding. */
#include <stdio.h>
#include <string.h>

#include <ktbcrypt.h>

#define CHUNK (1 << 16) /* a multiple of 16 */

static int unhex(const char *s, unsigned char *out, size_t n) {
    size_t i;
    if (strlen(s) != 2 * n) return -1;
    for (i = 0; i < n; ++i) {
        unsigned v;
        if (sscanf(s + 2 * i, "%2x", &v) != 1) return -1;
        out[i] = (unsigned char)v;
    }
    return 0;
}

static int encrypt(FILE *in, FILE *out, const void *ks, unsigned char iv[16]) {
    static unsigned char buf[CHUNK + 16];
    size_t have = 0, n, whole, pad;
    while ((n = fread(buf + have, 1, CHUNK, in)) > 0) {
        have += n;
        whole = have / 16 * 16;
        rijndael_cbc_encrypt(buf, (int32_t)whole, iv, ks);
        if (fwrite(buf, 1, whole, out) != whole) return -1;
        memmove(buf, buf + whole, have - whole);
        have -= whole;
    }
    if (ferror(in)) return -1;
    pad = 16 - have;
    memset(buf + have, (int)pad, pad);
    rijndael_cbc_encrypt(buf, 16, iv, ks);
    return fwrite(buf, 1, 16, out) == 16 ? 0 : -1;
}

static int decrypt(FILE *in, FILE *out, const void *ks, unsigned char iv[16]) {
    static unsigned char buf[CHUNK + 16];
    size_t have = 0, n, whole, pad, i;
    while ((n = fread(buf + have, 1, CHUNK, in)) > 0) {
        have += n;
        /* Everything but the last 1 to 16 bytes: the final block waits. */
        whole = (have - 1) / 16 * 16;
        rijndael_cbc_decrypt(buf, (int32_t)whole, iv, ks);
        if (fwrite(buf, 1, whole, out) != whole) return -1;
        memmove(buf, buf + whole, have - whole);
        have -= whole;
    }
    if (ferror(in) || have != 16) return -1; /* not a whole number of blocks */
    rijndael_cbc_decrypt(buf, 16, iv, ks);
    pad = buf[15];
    if (pad < 1 || pad > 16) return -1;
    for (i = 16 - pad; i < 16; ++i)
        if (buf[i] != pad) return -1;
    return fwrite(buf, 1, 16 - pad, out) == 16 - pad ? 0 : -1;
}

int main(int argc, char **argv) {
    unsigned char key[32], iv[16], ks[KT_RIJNDAEL_KEY_SIZE];
    FILE *in, *out;
    int rc, enc;
    if (argc != 6 || (strcmp(argv[1], "enc") != 0 && strcmp(argv[1], "dec") != 0) ||
        unhex(argv[2], key, sizeof key) != 0 || unhex(argv[3], iv, sizeof iv) != 0) {
        fprintf(stderr, "usage: aescbc enc|dec KEYHEX(64) IVHEX(32) IN OUT\n");
        return 2;
    }
    enc = strcmp(argv[1], "enc") == 0;
    rijndael_set_key(key, 256, ks);
    in = fopen(argv[4], "rb");
    out = in != NULL ? fopen(argv[5], "wb") : NULL;
    if (in == NULL || out == NULL) {
        perror(in == NULL ? argv[4] : argv[5]);
        return 1;
    }
    rc = enc ? encrypt(in, out, ks, iv) : decrypt(in, out, ks, iv);
    fclose(in);
    if (fclose(out) != 0) rc = -1;
    memset(ks, 0, sizeof ks); /* a real program would use a wipe that is kept */
    memset(key, 0, sizeof key);
    if (rc != 0) {
        fprintf(stderr, "aescbc: %s failed%s\n", argv[1], enc ? "" : " (bad decrypt)");
        return 1;
    }
    return 0;
}
