/* first_use.c - eight threads that all make their first calls into the
 * library at the same moment, so that every once-only start-up (the CPU
 * features, the Twofish tables, the FIPS flag, the jxz1 feedback table) is
 * raced for. Run under helgrind or DRD with the library's suppression file
 * it must report nothing; each thread checks its results too.
 *
 * "first_use shared" adds a real race of the caller's: every thread also
 * updates one SHA-1 context, which the suppressions must leave reported. */
#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include <ktbcrypt.h>

#define NUM_THREADS 8

static pthread_barrier_t start;
static ktSHA1Context shared_ctx;
static int shared_mode;

static void *first_calls(void *arg) {
    unsigned char key[32] = {1, 2, 3}, block[16] = {0}, tf_ks[KT_TWOFISH_PROCKEY_SIZE];
    unsigned char aes_ks[KT_RIJNDAEL_KEY_SIZE], iv[16] = {0}, data[32] = {0}, digest[20];
    unsigned char reg[12], key_block[16], stream[24] = {0}, tf_data[256] = {0}, tf_iv[16] = {0};
    int *ok = (int *)arg;
    pthread_barrier_wait(&start);
    *ok = IsFIPS140() == 0 || IsFIPS140() == 1;
    kttwofish_prockey(key, tf_ks, 256);
    kttwofish_block_encrypt(block, tf_ks);
    kttwofish_block_decrypt(block, tf_ks);
    *ok &= block[0] == 0;
    kttwofish_cbc_encrypt(tf_data, sizeof tf_data, tf_ks, tf_iv);
    kttwofish_cbc_decrypt(tf_data, sizeof tf_data, tf_ks, tf_iv);
    rijndael_set_key(key, 256, aes_ks);
    rijndael_cbc_encrypt(data, sizeof data, iv, aes_ks);
    ktSHA1("abc", 3, digest);
    *ok &= digest[0] == 0xa9;
    if (shared_mode) ktSHA1Update(&shared_ctx, data, sizeof data);
    jxz1_load_keys(key, key + 6, reg, key_block);
    *ok &= jxz1_genblocks(reg, key_block, stream, sizeof stream) == 0;
    return NULL;
}

int main(int argc, char **argv) {
    pthread_t threads[NUM_THREADS];
    int ok[NUM_THREADS], i, all = 1;
    shared_mode = argc > 1 && strcmp(argv[1], "shared") == 0;
    ktSHA1Init(&shared_ctx);
    pthread_barrier_init(&start, NULL, NUM_THREADS);
    for (i = 0; i < NUM_THREADS; ++i) pthread_create(&threads[i], NULL, first_calls, &ok[i]);
    for (i = 0; i < NUM_THREADS; ++i) {
        pthread_join(threads[i], NULL);
        all &= ok[i];
    }
    pthread_barrier_destroy(&start);
    if (!all) fprintf(stderr, "first_use: a thread got a wrong result\n");
    return all ? 0 : 1;
}
