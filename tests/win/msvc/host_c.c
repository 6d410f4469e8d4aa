/* host_c.c - every C family of ktbcrypt.dll once, as a host sees them
 * through the import library: each result is printed ("name hex"), and
 * those with a published known answer are checked against it. The test
 * builds this file in the MSVC ABI and with mingw-w64 and requires the two
 * programs to print the same lines and to fail no check. */
#include "ktbcrypt.h"
#include "host_io.h"

/* Prockeys and buffers in static storage: no stack frame needs a probe. */
static union {
    /* The uint64_t member is there only to give the byte array its alignment. Both schedules are
       shared by all the ciphers, so each function must prepare its key before using them. */
    uint8_t b[1536];
    uint64_t align;
} ks, ks2;
/* Shared scratch space: each function fills the bytes it needs first and must stay within 256. */
static uint8_t buf[256], buf2[256];

static void digests(void) {
    /* Sized for SHA-1, the longest digest here; the MD4 and MD5 lines print only the first 16
       bytes. */
    uint8_t d[20];
    static union {
        ktSHA1Context c;
        uint64_t align;
    } sha1;
    ktMD5("abc", 3, d);
    out_line_hex("md5(abc)", d, 16);
    check(equals_hex(d, 16, "900150983cd24fb0d6963f7d28e17f72"), "MD5 of abc (RFC 1321)");
    ktMD4("abc", 3, d);
    out_line_hex("md4(abc)", d, 16);
    check(equals_hex(d, 16, "a448017aaf21d8525fc10ae87aa6729d"), "MD4 of abc (RFC 1320)");
    ktSHA1Init(&sha1);
    /* The message is split 2 + 1 so that the context has to carry a partly filled block from one
       call to the next. */
    ktSHA1Update(&sha1, "ab", 2);
    ktSHA1Update(&sha1, "c", 1);
    ktSHA1Final(&sha1, d);
    out_line_hex("sha1(abc)", d, 20);
    check(equals_hex(d, 20, "a9993e364706816aba3e25717850c26c9cd0d89d"), "SHA-1 of abc (FIPS 180-1)");
    out_line_int("sha1 state size", (int32_t)ktSHA1StateSize());
    out_line_int("hashbuf md5", kt_md_hashbuf("abc", 3, d, sizeof d, JX_MD_MD5));
    out_line_hex("hashbuf md5(abc)", d, 16);
    /* No expected value is checked for the keyed hash or the name digest below; their lines matter
       through the comparison of the two programs' output. */
    out_line_int("keyed sha1", kt_md_keyed_hash("abc", 3, "key", 3, d, sizeof d, JX_MD_SHA1));
    out_line_hex("keyed sha1(abc)", d, 20);
    out_text("md name 2 ");
    out_text(ktmd_get_name(JX_MD_SHA1));
    out_text("\n");
    out_line_int("name digest", bcrypt_get_ip_from_name("host", 4, d));
    out_line_hex("name digest(host)", d, 20);
}

static void hmac(void) {
    static const char data[] = "what do ya want for nothing?";
    uint8_t d[20];
    /* 28 is the length of the text without its terminating zero; sizeof data would be 29 and give
       another MAC. */
    out_line_int("hmac sha1", kt_md_hmac(data, 28, "Jefe", 4, d, sizeof d, JX_MD_SHA1));
    out_line_hex("hmac sha1(jefe)", d, 20);
    check(equals_hex(d, 20, "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"), "HMAC-SHA-1, RFC 2202 case 2");
    kt_md_hmac(data, 28, "Jefe", 4, d, sizeof d, JX_MD_MD5);
    out_line_hex("hmac md5(jefe)", d, 16);
    check(equals_hex(d, 16, "750c783e6ab0b503eaa86e310a5db738"), "HMAC-MD5, RFC 2202 case 2");
}

static void des(void) {
    uint8_t key[24], iv[8];
    /* Single DES fills only the first 8 of the 24 bytes; the rest stay unset until the 3DES key is
       read. */
    from_hex("0123456789abcdef", key, 8);
    from_hex("4e6f772069732074", buf, 8); /* "Now is t" */
    out_line_int("des prockey", (int32_t)ktdes_prockey(key, ks.b));
    ktdes_ecb_encrypt(buf, 8, ks.b);
    out_line_hex("des ecb", buf, 8);
    check(equals_hex(buf, 8, "3fa40e8a984d4815"), "DES, the classic \"Now is t\" block");
    /* Has to run before the 3DES key overwrites these 8 bytes. */
    out_line_int("des keyweak", ktdes_keyweak(key));
    /* Three 8-byte DES keys in a row, the second starting at 23456789 and the third at 456789ab. */
    from_hex("0123456789abcdef23456789abcdef01456789abcdef0123", key, 24);
    kt3des_prockey(key, ks.b);
    memset(iv, 0x5a, 8);
    memset(buf, 0x11, 32);
    kt3des_cbc_encrypt(buf, 32, ks.b, iv);
    out_line_hex("3des cbc", buf, 32);
    out_line_hex("3des iv", iv, 8);
    /* Decryption must start from the vector that encryption started from, whatever the call above
       left in iv. */
    memset(iv, 0x5a, 8);
    kt3des_cbc_decrypt(buf, 32, ks.b, iv);
    memset(buf2, 0x11, 32);
    check(memcmp(buf, buf2, 32) == 0, "3DES CBC decrypts what it encrypted");
    out_line_int("des selftest", ktDESTest());
    out_line_int("3des selftest", kt3DESTest());
}

static void aes(void) {
    uint8_t key[32], iv[16];
    from_hex("000102030405060708090a0b0c0d0e0f", key, 16);
    /* One CBC block under a zero IV is one ECB block: FIPS 197 C.1. */
    rijndael_set_key(key, 128, ks.b);
    memset(iv, 0, 16);
    from_hex("00112233445566778899aabbccddeeff", buf, 16);
    rijndael_cbc_encrypt(buf, 16, iv, ks.b);
    out_line_hex("aes cbc", buf, 16);
    check(equals_hex(buf, 16, "69c4e0d86a7b0430d8cdb78070b4c55a"), "AES-128, FIPS 197 C.1");
    /* Uses ks2 and buf2 so that buf still holds the general interface's ciphertext for the
       comparison below. */
    out_line_int("aes128 set key", rijndael128_set_key(key, 128, ks2.b));
    memset(iv, 0, 16);
    from_hex("00112233445566778899aabbccddeeff", buf2, 16);
    out_line_int("aes128 cbc", rijndael128_cbc_encrypt(buf2, 16, iv, ks2.b));
    check(memcmp(buf, buf2, 16) == 0, "the AES-128 engine agrees with the general interface");
    /* With the IV back at zero, the decrypted line should show the plaintext 00112233... again. */
    memset(iv, 0, 16);
    rijndael128_cbc_decrypt(buf2, 16, iv, ks2.b);
    out_line_hex("aes128 decrypt", buf2, 16);
    from_hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", key, 32);
    rijndael_set_key(key, 256, ks.b);
    memset(iv, 0x33, 16);
    /* Three equal plaintext blocks: under CBC the chaining makes their ciphertext blocks differ. */
    memset(buf, 0x44, 48);
    rijndael_cbc_encrypt(buf, 48, iv, ks.b);
    out_line_hex("aes256 cbc", buf, 48);
    out_line_int("aes selftest", ktAESTest());
}

static void twofish_cast_rc2(void) {
    uint8_t key[16], iv[8], iv16[16];
    memset(key, 0, 16);
    /* The calls differ in form: Twofish takes the key first and its length in bits (128), CAST
       below takes the schedule first and the length in bytes (16). */
    kttwofish_prockey(key, ks.b, 128);
    memset(buf, 0, 16);
    kttwofish_block_encrypt(buf, ks.b);
    out_line_hex("twofish block", buf, 16);
    check(equals_hex(buf, 16, "9f589f5cf6122c32b6bfec2f2ae8c35a"), "Twofish, the zero-key vector");
    memset(iv16, 0x21, 16);
    memset(buf, 0x42, 32);
    kttwofish_cbc_encrypt(buf, 32, ks.b, iv16);
    out_line_hex("twofish cbc", buf, 32);

    from_hex("0123456712345678234567893456789a", key, 16);
    ktcast_prockey(ks.b, key, 16);
    /* A zero IV again turns one CBC block into one ECB block, which is what the published vectors
       for CAST and, below, RC2 give. */
    memset(iv, 0, 8);
    from_hex("0123456789abcdef", buf, 8);
    ktcast_cbc_encrypt(buf, 8, ks.b, iv);
    out_line_hex("cast cbc", buf, 8);
    check(equals_hex(buf, 8, "238b4fe5847e44b2"), "CAST-128, RFC 2144 B.1, 128-bit key");

    memset(key, 0, 8);
    /* The key is 8 bytes long, and 63 is the number of its effective bits. */
    out_line_int("rc2 schedule", (int32_t)ktrc2_keyschedule(ks.b, key, 8, 63));
    memset(iv, 0, 8);
    memset(buf, 0, 8);
    ktrc2_cbc_encrypt(buf, 8, ks.b, iv);
    out_line_hex("rc2 cbc", buf, 8);
    check(equals_hex(buf, 8, "ebb773f993278eff"), "RC2, RFC 2268, 63 effective bits");
}

static void rc4_jxz1(void) {
    uint8_t reg[12], key_block[16];
    /* Drawing keystream advances the state kept in the schedule, so the key is prepared again
       before every new stream. */
    ktrc4_prepare_key("Key", 3, ks.b);
    memcpy(buf, "Plaintext", 9);
    kt_rc4(buf, 9, ks.b);
    out_line_hex("rc4", buf, 9);
    check(equals_hex(buf, 9, "bbf316e8d940af0ad3"), "RC4, the \"Key\"/\"Plaintext\" vector");
    /* Fast-forward by 1000 bytes is the tail of 1016 bytes of keystream. */
    ktrc4_prepare_key("Key", 3, ks.b);
    ktrc4_fast_forward(1000, ks.b);
    /* Encrypting zeros yields the keystream itself, here its bytes 1000 to 1015. */
    memset(buf, 0, 16);
    kt_rc4(buf, 16, ks.b);
    out_line_hex("rc4 after 1000", buf, 16);
    ktrc4_prepare_key("Key", 3, ks2.b);
    {
        int i;
        /* Five passes of 200 bytes draw the 1000 bytes to be skipped, in pieces that fit buf2. */
        for (i = 0; i < 1000 / 200; ++i) {
            memset(buf2, 0, 200);
            kt_rc4(buf2, 200, ks2.b);
        }
    }
    memset(buf2, 0, 16);
    kt_rc4(buf2, 16, ks2.b);
    check(memcmp(buf, buf2, 16) == 0, "RC4 fast-forward skips the keystream it says");

    jxz1_init();
    jxz1_load_keys("\x01\x02\x03\x04\x05\x06", "\x0a\x0b\x0c\x0d\x0e\x0f", reg, key_block);
    /* Both arrays are printed whole, so the load must fill all 12 and 16 bytes for the lines to be
       repeatable. */
    out_line_hex("jxz1 register", reg, 12);
    out_line_hex("jxz1 key block", key_block, 16);
    memset(buf, 0, 40);
    out_line_int("jxz1 left", jxz1_genblocks(reg, key_block, buf, 40));
    out_line_hex("jxz1 stream", buf, 40);
}

static void selftests_fips_version(void) {
    const ktvi_record *v = __ktbcrypt_version_info;
    out_line_int("sha1 selftest", ktSHA1Test());
    out_line_int("hmac selftest", ktSHA1HmacTest());
    /* The chain stops at the first self-test that does not return 1; the separate selftest lines
       show which one it was. */
    check(ktSHA1Test() == 1 && ktSHA1HmacTest() == 1 && ktDESTest() == 1 && kt3DESTest() == 1 &&
              ktAESTest() == 1,
          "every self-test passes");
    /* Printed without a check, since the answer depends on whether FIPS mode is on. */
    out_line_int("fips", IsFIPS140());
    check(v != NULL, "the version record pointer is set");
    /* check() only counts a failure and returns, so the null pointer has to be stopped here. */
    if (!v) return;
    out_line_int("version format", (int32_t)v->format_version);
    out_text("version name ");
    out_text(v->name);
    out_text("\nversion configuration ");
    out_text(v->configuration);
    out_text("\nversion string ");
    out_text(v->version_string);
    out_text("\n");
    check(v->format_version == 5 && v->major_release_number == 5, "the version record's numbers");
    /* Nine bytes take in the terminating zero, so a longer name that merely begins with "ktbcrypt"
       fails. */
    check(memcmp(v->name, "ktbcrypt", 9) == 0, "the version record's name");
}

/* The order of the calls sets the order of the output lines, which are compared between the two
   builds. The failure count comes last so that it covers every check. */
static void run(void) {
    digests();
    hmac();
    des();
    aes();
    twofish_cast_rc2();
    rc4_jxz1();
    selftests_fips_version();
    out_line_int("failures", host_failures);
}

/* Expands to a whole function definition, main or host_entry depending on the compiler, so no
   semicolon follows. */
HOST_MAIN(run)
