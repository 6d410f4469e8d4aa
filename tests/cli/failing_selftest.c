/* failing_selftest.c - preloaded into ktcrypt by the basics test: stands in
 * for the library's AES self-test with one that fails, to show that the
 * selftest command reports a failure and exits 1. */
int ktAESTest(void) { return 0; }
