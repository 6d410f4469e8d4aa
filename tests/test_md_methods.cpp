// The operations by algorithm number: names, one-shot hashing, the keyed hash
// and HMAC, with their -1/-2 results that write nothing.
#include <openssl/evp.h>
#include <openssl/hmac.h>
#if KT_HAVE_NETTLE
#include <nettle/hmac.h>
#include <nettle/md4.h>
#endif

#include <climits>

#include "hash_test_util.h"

namespace {

// Runs each operation that takes an algorithm number against published vectors and against
// OpenSSL, with nettle standing in for MD4 where it is built in. Expected values come from the
// openssl_* helpers or the vector tables, while hmac() calls the library and returns the code, the
// bytes and the guard state together. Buffers are filled with 0x3c beforehand, so a test can tell
// a digest from bytes that were never written. Tests share no state, and the ones with random
// input seed their own generator, so a failure repeats.
jx_md_type md(int32_t n) { return static_cast<jx_md_type>(n); }

// Everything but MD5 maps to SHA-1, so MD4 must not be passed here: it would be compared with a
// SHA-1 result. MD4 is checked against nettle or fixed vectors instead.
const EVP_MD *openssl_md(jx_md_type type) { return type == JX_MD_MD5 ? EVP_md5() : EVP_sha1(); }

Bytes openssl_hash(jx_md_type type, const Bytes &msg) {
    Bytes out(EVP_MD_get_size(openssl_md(type)));
    unsigned int n = 0;
    EVP_Digest(msg.data(), msg.size(), out.data(), &n, openssl_md(type), nullptr);
    return out;
}

Bytes openssl_hmac(jx_md_type type, const Bytes &key, const Bytes &msg) {
    Bytes out(EVP_MD_get_size(openssl_md(type)));
    unsigned int n = 0;
    HMAC(openssl_md(type), key.data(), int(key.size()), msg.data(), msg.size(), out.data(), &n);
    return out;
}

// Calls kt_md_hmac into a canary-guarded buffer of |out_len| bytes.
struct Result {
    // The digest length on success, -1 for invalid arguments, -2 for a key longer than 64 bytes.
    int32_t rc;
    // The whole buffer as the call left it; bytes still 0x3c count as unwritten.
    Bytes out;
    bool intact;
};
Result hmac(jx_md_type type, const Bytes &key, const Bytes &msg, size_t out_len) {
    Guarded out(Bytes(out_len, 0x3c));
    static const uint8_t empty = 0;  // an empty message still needs a pointer
    // An empty vector's data() may be null, and null data is refused with -1 even at length 0, so
    // an empty message borrows the address of a static byte. The key gets no such substitute,
    // because an empty key is refused either way.
    const int32_t rc = kt_md_hmac(msg.empty() ? &empty : msg.data(), uint32_t(msg.size()), key.data(),
                                  uint32_t(key.size()), out.data(), uint32_t(out_len), type);
    return {rc, out.payload(), out.intact()};
}

struct HmacVector {
    jx_md_type type;
    Bytes key, data;
    const char *mac;  // nullptr: the key is longer than a block
};

// RFC 2202, sections 2 (HMAC-MD5) and 3 (HMAC-SHA-1), test cases 1 to 7.
// Case 5 is compared on the whole MAC, which the RFC also gives.
std::vector<HmacVector> rfc2202() {
    // Test case 4 uses the 25 bytes 0x01 to 0x19 as its key, for both algorithms.
    Bytes key25;
    for (uint8_t i = 1; i <= 25; ++i) key25.push_back(i);
    return {
        {JX_MD_MD5, repeat(0x0b, 16), text("Hi There"), "9294727a3638bb1c13f48ef8158bfc9d"},
        {JX_MD_MD5, text("Jefe"), text("what do ya want for nothing?"), "750c783e6ab0b503eaa86e310a5db738"},
        {JX_MD_MD5, repeat(0xaa, 16), repeat(0xdd, 50), "56be34521d144c88dbb8c733f0e8b3f6"},
        {JX_MD_MD5, key25, repeat(0xcd, 50), "697eaf0aca3a3aea3a75164746ffaa79"},
        {JX_MD_MD5, repeat(0x0c, 16), text("Test With Truncation"), "56461ef2342edc00f9bab995690efd4c"},
        {JX_MD_MD5, repeat(0xaa, 80), text("Test Using Larger Than Block-Size Key - Hash Key First"),
         nullptr},
        {JX_MD_MD5, repeat(0xaa, 80),
         text("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"), nullptr},
        {JX_MD_SHA1, repeat(0x0b, 20), text("Hi There"), "b617318655057264e28bc0b6fb378c8ef146be00"},
        {JX_MD_SHA1, text("Jefe"), text("what do ya want for nothing?"),
         "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {JX_MD_SHA1, repeat(0xaa, 20), repeat(0xdd, 50), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {JX_MD_SHA1, key25, repeat(0xcd, 50), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
        {JX_MD_SHA1, repeat(0x0c, 20), text("Test With Truncation"),
         "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
        {JX_MD_SHA1, repeat(0xaa, 80), text("Test Using Larger Than Block-Size Key - Hash Key First"),
         nullptr},
        {JX_MD_SHA1, repeat(0xaa, 80),
         text("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"), nullptr},
    };
}

struct HashVector {
    jx_md_type type;
    // The digest is in hex, so half its length is the digest size, which is also the expected
    // return value; the table needs no size field.
    const char *msg, *digest;
};
constexpr HashVector kHashVectors[] = {
    {JX_MD_MD4, "", "31d6cfe0d16ae931b73c59d7e0c089c0"},  // RFC 1320
    {JX_MD_MD4, "message digest", "d9130a8164549fe818874806e1c7014b"},
    {JX_MD_MD5, "", "d41d8cd98f00b204e9800998ecf8427e"},  // RFC 1321
    {JX_MD_MD5, "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {JX_MD_SHA1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},  // FIPS 180-1
    {JX_MD_SHA1, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
};

}  // namespace

TEST(MdMethods, Names) {
    EXPECT_STREQ(ktmd_get_name(JX_MD_MD4), "MD4");
    EXPECT_STREQ(ktmd_get_name(JX_MD_MD5), "MD5");
    EXPECT_STREQ(ktmd_get_name(JX_MD_SHA1), "SHA1");
    // Numbers just past the valid ones and both int32 extremes, so that a check bounding only one
    // side would show up. An unknown number gives a fixed string, not a null pointer.
    for (int32_t n : {3, -1, 4, 255, INT32_MAX, INT32_MIN})
        EXPECT_STREQ(ktmd_get_name(md(n)), "No such MD method") << n;
}

TEST(MdMethods, HashbufGivesTheStandardDigests) {
    for (const HashVector &v : kHashVectors) {
        SCOPED_TRACE(v.msg);
        const Bytes msg = text(v.msg);
        // 32 hex digits give 16 for MD4 and MD5, 40 give 20 for SHA-1.
        const size_t len = std::strlen(v.digest) / 2;
        // A larger buffer: only the first digest-size bytes are written.
        Guarded out(Bytes(len + 8, 0x3c));
        const uint8_t empty = 0;
        EXPECT_EQ(kt_md_hashbuf(msg.empty() ? &empty : msg.data(), uint32_t(msg.size()), out.data(),
                                uint32_t(len + 8), v.type),
                  int32_t(len));
        // The eight trailing 3c pairs are the 8 spare bytes: for MD5 the buffer holds 24 bytes, 16
        // of digest and 8 of untouched fill.
        EXPECT_EQ(hex(out.payload()), std::string(v.digest) + "3c3c3c3c3c3c3c3c");
        EXPECT_TRUE(out.intact());
    }
}

TEST(MdMethods, InvalidArgumentsReturnMinusOneAndWriteNothing) {
    const Bytes data = text("abc"), key = text("key");
    struct Case {
        const char *what;
        const void *data, *key;
        uint32_t key_len;
        bool null_out;
        uint32_t out_len;
        jx_md_type type;
    };
    // Each row breaks one argument and keeps the others valid, so -1 can only come from that one.
    // The unknown methods get an out_len of 64 so that a short buffer cannot be the reason, and
    // the short sizes stop one byte below the digest: 15 for 16, 19 for 20.
    const Case cases[] = {
        {"null data", nullptr, key.data(), 3, false, 20, JX_MD_SHA1},
        {"null out", data.data(), key.data(), 3, true, 20, JX_MD_SHA1},
        {"no such method 3", data.data(), key.data(), 3, false, 64, md(3)},
        {"no such method -1", data.data(), key.data(), 3, false, 64, md(-1)},
        {"MD5 out of 15", data.data(), key.data(), 3, false, 15, JX_MD_MD5},
        {"MD4 out of 15", data.data(), key.data(), 3, false, 15, JX_MD_MD4},
        {"SHA-1 out of 19", data.data(), key.data(), 3, false, 19, JX_MD_SHA1},
        {"SHA-1 out of 0", data.data(), key.data(), 3, false, 0, JX_MD_SHA1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Some rows state 64 bytes of room while the buffer has 20. That works only because a
        // refused call writes nothing, which the checks below confirm.
        Guarded out(Bytes(20, 0x3c));
        void *o = c.null_out ? nullptr : out.data();
        EXPECT_EQ(kt_md_hashbuf(c.data, 3, o, c.out_len, c.type), -1);
        EXPECT_EQ(kt_md_keyed_hash(c.data, 3, c.key, c.key_len, o, c.out_len, c.type), -1);
        EXPECT_EQ(kt_md_hmac(c.data, 3, c.key, c.key_len, o, c.out_len, c.type), -1);
        EXPECT_EQ(out.payload(), Bytes(20, 0x3c));
        EXPECT_TRUE(out.intact());
    }
    // Null data is refused whatever the length; a missing or empty key too.
    Guarded out(Bytes(20, 0x3c));
    EXPECT_EQ(kt_md_hashbuf(nullptr, 0, out.data(), 20, JX_MD_SHA1), -1);
    // A null key with a non-zero length and a real key with length 0 are tried separately, since
    // either one alone must be refused.
    for (jx_md_type t : {JX_MD_MD4, JX_MD_MD5, JX_MD_SHA1}) {
        EXPECT_EQ(kt_md_keyed_hash(data.data(), 3, nullptr, 3, out.data(), 20, t), -1);
        EXPECT_EQ(kt_md_keyed_hash(data.data(), 3, key.data(), 0, out.data(), 20, t), -1);
        EXPECT_EQ(kt_md_hmac(data.data(), 3, nullptr, 3, out.data(), 20, t), -1);
        EXPECT_EQ(kt_md_hmac(data.data(), 3, key.data(), 0, out.data(), 20, t), -1);
    }
    // Invalid arguments are reported before an over-long key.
    const Bytes long_key(80, 1);
    // The 80-byte key on its own would give -2, so -1 here fixes the order of the two checks.
    EXPECT_EQ(kt_md_hmac(nullptr, 3, long_key.data(), 80, out.data(), 20, JX_MD_SHA1), -1);
    // All the refused calls since the loop share this buffer, so one comparison covers them
    // together.
    EXPECT_EQ(out.payload(), Bytes(20, 0x3c));
    EXPECT_TRUE(out.intact());
}

// The byte behind the pointer must not be hashed: the result is the SHA-1 digest of the empty
// string.
TEST(MdMethods, EmptyMessageNeedsOnlyANonNullPointer) {
    const uint8_t byte = 0;
    uint8_t out[20];
    EXPECT_EQ(kt_md_hashbuf(&byte, 0, out, 20, JX_MD_SHA1), 20);
    EXPECT_EQ(hex(out, 20), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST(MdMethods, KeyedHashIsKeyPadDataKey) {
    std::mt19937 rng(1828);
    const Bytes data = random_bytes(rng, 100);
    // The lengths sit around the edges of the padding. A 55-byte key takes 9 bytes of standard
    // padding and ends exactly at 64; a 56-byte key no longer fits and takes 72, ending at 128; a
    // 64-byte key takes a whole extra block.
    for (size_t key_len : {1, 3, 16, 55, 56, 64, 65, 100}) {
        SCOPED_TRACE(key_len);
        const Bytes key = random_bytes(rng, key_len);
        uint8_t out[20];
        // MD5: RFC 1828, the key followed by its standard MD5 padding.
        ASSERT_EQ(kt_md_keyed_hash(data.data(), 100, key.data(), uint32_t(key_len), out, 16, JX_MD_MD5), 16);
        EXPECT_EQ(hex(out, 16),
                  hex(openssl_hash(JX_MD_MD5, concat({key, standard_padding(key_len, false), data, key}))));
        // SHA-1: the key followed by what ktSHA1Pad absorbs after it.
        ASSERT_EQ(kt_md_keyed_hash(data.data(), 100, key.data(), uint32_t(key_len), out, 20, JX_MD_SHA1), 20);
        EXPECT_EQ(hex(out, 20), hex(openssl_hash(JX_MD_SHA1, concat({sha1_pad_absorption(key), data, key}))));
        const std::string standard =
            hex(openssl_hash(JX_MD_SHA1, concat({key, standard_padding(key_len, true), data, key})));
        // Pins the SHA-1 key padding as it is. Only the 64-byte key in this list matches standard
        // padding; the other lengths must differ, so changing ktSHA1Pad to pad in the standard way
        // would alter these digests and fail here.
        if (key_len % 64 == 0) EXPECT_EQ(hex(out, 20), standard);
        else EXPECT_NE(hex(out, 20), standard);
#if KT_HAVE_NETTLE
        // The OpenSSL helpers cover MD5 and SHA-1 only, so nettle supplies the MD4 digest. MD4
        // pads the key exactly as MD5 does, hence the same padding call.
        md4_ctx peer;
        md4_init(&peer);
        const Bytes md4_msg = concat({key, standard_padding(key_len, false), data, key});
        md4_update(&peer, md4_msg.size(), md4_msg.data());
        uint8_t expect[16];
        md4_digest(&peer, 16, expect);
        ASSERT_EQ(kt_md_keyed_hash(data.data(), 100, key.data(), uint32_t(key_len), out, 16, JX_MD_MD4), 16);
        EXPECT_EQ(hex(out, 16), hex(expect, 16));
#endif
    }
}

// Cases 6 and 7 have 80-byte keys. The RFC hashes such a key down first, but kt_md_hmac refuses it
// with -2, so their vectors carry no MAC and the buffer must keep its fill.
TEST(MdMethods, HmacRfc2202) {
    for (const HmacVector &v : rfc2202()) {
        SCOPED_TRACE(std::string(ktmd_get_name(v.type)) + " key of " + std::to_string(v.key.size()));
        const size_t len = v.type == JX_MD_MD5 ? 16 : 20;
        const Result r = hmac(v.type, v.key, v.data, len);  // out of exactly the digest size
        EXPECT_TRUE(r.intact);
        if (v.mac == nullptr) {
            EXPECT_EQ(r.rc, -2);
            EXPECT_EQ(r.out, Bytes(len, 0x3c));
        } else {
            EXPECT_EQ(r.rc, int32_t(len));
            EXPECT_EQ(hex(r.out), v.mac);
        }
    }
}

// Both sides of the limit, which is 64 bytes for all three algorithms: 64 is accepted and 65 gives
// -2 with nothing written. The MAC values themselves are compared in the peer tests.
TEST(MdMethods, HmacAcceptsKeysUpToOneBlock) {
    std::mt19937 rng(2104);
    for (jx_md_type t : {JX_MD_MD4, JX_MD_MD5, JX_MD_SHA1}) {
        const Bytes msg = random_bytes(rng, 40);
        const size_t len = t == JX_MD_SHA1 ? 20 : 16;
        const Result at64 = hmac(t, random_bytes(rng, 64), msg, len);
        EXPECT_EQ(at64.rc, int32_t(len));
        const Result at65 = hmac(t, random_bytes(rng, 65), msg, len);
        EXPECT_EQ(at65.rc, -2);
        EXPECT_EQ(at65.out, Bytes(len, 0x3c));
        EXPECT_TRUE(at65.intact);
    }
}

// Covers every accepted key length, 1 to 64. MD4 is left out because openssl_md() would answer
// with SHA-1.
TEST(MdMethods, HmacAgreesWithOpenSSL) {
    std::mt19937 rng(2202);
    for (jx_md_type t : {JX_MD_MD5, JX_MD_SHA1}) {
        for (size_t key_len = 1; key_len <= 64; ++key_len) {
            // The key is drawn before the message, and messages run from 0 to 199 bytes, so an
            // empty one can occur; hmac() handles that.
            const Bytes key = random_bytes(rng, key_len), msg = random_bytes(rng, rng() % 200);
            const Result r = hmac(t, key, msg, t == JX_MD_SHA1 ? 20 : 16);
            ASSERT_EQ(r.rc, t == JX_MD_SHA1 ? 20 : 16);
            ASSERT_EQ(hex(r.out), hex(openssl_hmac(t, key, msg))) << ktmd_get_name(t) << " key " << hex(key);
        }
    }
}

#if KT_HAVE_NETTLE
TEST(MdMethods, HmacMd4AgreesWithNettle) {
    std::mt19937 rng(1320);
    for (size_t key_len = 1; key_len <= 64; ++key_len) {
        const Bytes key = random_bytes(rng, key_len), msg = random_bytes(rng, rng() % 200);
        md4_ctx outer, inner, state;
        // Sets up the outer and inner keyed states and starts the running state from the inner
        // one. It has to come before hmac_update, which touches only the running state;
        // hmac_digest then needs the outer one to finish.
        hmac_set_key(&outer, &inner, &state, &nettle_md4, key.size(), key.data());
        hmac_update(&state, &nettle_md4, msg.size(), msg.data());
        uint8_t expect[16];
        hmac_digest(&outer, &inner, &state, &nettle_md4, 16, expect);
        const Result r = hmac(JX_MD_MD4, key, msg, 16);
        ASSERT_EQ(r.rc, 16);
        ASSERT_EQ(hex(r.out), hex(expect, 16)) << "key " << hex(key);
    }
}
#endif

// A larger out buffer gets the digest in its first digest-size bytes and
// nothing after them, from every operation (HMAC's inner digest included).
TEST(MdMethods, LargerOutGetsOnlyTheDigest) {
    const Bytes data = text("what do ya want for nothing?"), key = text("Jefe");
    using Op = int32_t (*)(const Bytes &, const Bytes &, void *, uint32_t, jx_md_type);
    // Lambdas without captures convert to the plain function pointer Op, so three functions with
    // different parameters fit one table. The hashbuf entry ignores the key.
    const struct {
        const char *what;
        Op op;
    } ops[] = {
        {"hashbuf", [](const Bytes &d, const Bytes &, void *o, uint32_t n,
                       jx_md_type t) { return kt_md_hashbuf(d.data(), uint32_t(d.size()), o, n, t); }},
        {"keyed hash",
         [](const Bytes &d, const Bytes &k, void *o, uint32_t n, jx_md_type t) {
             return kt_md_keyed_hash(d.data(), uint32_t(d.size()), k.data(), uint32_t(k.size()), o, n, t);
         }},
        {"hmac",
         [](const Bytes &d, const Bytes &k, void *o, uint32_t n, jx_md_type t) {
             return kt_md_hmac(d.data(), uint32_t(d.size()), k.data(), uint32_t(k.size()), o, n, t);
         }},
    };
    for (const auto &c : ops) {
        for (jx_md_type t : {JX_MD_MD4, JX_MD_MD5, JX_MD_SHA1}) {
            SCOPED_TRACE(std::string(c.what) + " " + ktmd_get_name(t));
            const size_t len = t == JX_MD_SHA1 ? 20 : 16;
            Bytes exact(len);
            // A run with a buffer of exactly the digest size gives the reference for the larger
            // one, so this test needs no peer library and covers MD4 in every build.
            ASSERT_EQ(c.op(data, key, exact.data(), uint32_t(len), t), int32_t(len));
            Guarded out(Bytes(64, 0x3c));
            EXPECT_EQ(c.op(data, key, out.data(), 64, t), int32_t(len));
            // For SHA-1 that is 20 digest bytes and 44 of fill, for MD4 and MD5 16 and 48.
            EXPECT_EQ(out.payload(), concat({exact, Bytes(64 - len, 0x3c)}));
            EXPECT_TRUE(out.intact());
        }
    }
}

// SHA-1's 20 bytes are the maximum of 16, 16 and 20, so a buffer of this size holds the digest of
// any of the three methods.
TEST(MdMethods, LargestOutputIsTwentyBytes) { EXPECT_EQ(dllsafe_hash_output_len(), 20u); }
