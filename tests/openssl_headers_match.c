/* The OpenSSL headers a cross build compiles against must belong to the
 * libcrypto it links: the cross compilers also search /usr/include, where
 * the build host's own OpenSSL headers are. */
#include <openssl/crypto.h>
#include <openssl/opensslv.h>
#include <stdio.h>
#include <string.h>

int main(void) {
    const char *lib = OpenSSL_version(OPENSSL_VERSION);
    printf("headers: %s\nlibcrypto: %s\n", OPENSSL_VERSION_TEXT, lib);
    return strcmp(OPENSSL_VERSION_TEXT, lib) != 0 || OPENSSL_VERSION_NUMBER != OpenSSL_version_num();
}
