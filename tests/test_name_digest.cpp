// bcrypt_get_ip_from_name: SHA-1 of the library's 16-character prefix and
// exactly name-length bytes of the name; the same digest on every call, on
// any thread, whatever the host did with rand() before, and a fixed rand()
// state after.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "name_digest.h"
#include "test_util.h"

namespace {

// Checks the name digest by rebuilding it: prefix() asks the library's builder for the prefix,
// openssl_sha1() hashes prefix and name, and name_digest() makes the library call, expecting 0 and
// intact guards. The prefix depends on the C runtime's rand(), so recorded values exist only for
// glibc and Windows, and the other tests compute theirs on the spot. That generator is
// process-wide state, which is why some tests reseed it before a call and read it straight
// afterwards. prefix() returns 17 characters including the NUL, so callers that hash it cut it to
// 16.
std::string prefix() {
    char p[kt::kNamePrefixLen + 1];
    // A non-zero fill, so that the NUL at the end must come from the builder.
    std::memset(p, 0x7f, sizeof p);
    kt::build_name_prefix(p);
    return std::string(p, sizeof p);
}

Bytes openssl_sha1(const std::string &msg) {
    Bytes out(20);
    unsigned int n = 0;
    EVP_Digest(msg.data(), msg.size(), out.data(), &n, EVP_sha1(), nullptr);
    return out;
}

std::string name_digest(const char *name, uint32_t len) {
    Guarded out(Bytes(20, 0));
    EXPECT_EQ(bcrypt_get_ip_from_name(name, len, out.data()), 0);
    EXPECT_TRUE(out.intact());
    return hex(out.payload());
}
std::string name_digest(const std::string &name) { return name_digest(name.c_str(), uint32_t(name.size())); }

// What this C runtime's generator makes of the builder's fixed values. The
// digests were computed once with OpenSSL over prefix || name; they are
// what hosts have stored, in any process.
struct KnownRuntime {
    const char *prefix;
    // What the first rand() after a digest call returns.
    int next_rand;
    struct {
        const char *name, *digest;
    } digests[3];
};
#if defined(__GLIBC__)
// These must match the runtime's rand() exactly; a change in how the prefix is built shows up here
// first.
constexpr KnownRuntime kRuntime = {"TT2m9FHJT9yC99Er",
                                   1105175734,
                                   {{"", "51dcc3ec37b14719c82dc17cbaee0d22975dd43f"},
                                    {"host.example", "119e29391c99ac96a9259a359242cbbb10e30451"},
                                    {"ktbcrypt", "52183e9387fcea723b429028de8315a94cdfbf7c"}}};
// With any other runtime neither this macro nor kRuntime exists, so each use of kRuntime has to
// sit inside an #ifdef.
#define KT_KNOWN_RUNTIME 1
#elif defined(_WIN32)
constexpr KnownRuntime kRuntime = {"9gL47NPy98ED78zH",
                                   24486,
                                   {{"", "32b5be6bd80ef99dbe63c8c32cf98cd3cf5c5366"},
                                    {"host.example", "7779ec38020e4f33dff73fef55a4366a2a2e877c"},
                                    {"ktbcrypt", "4efe3ee203540b04ade0e09e779d4dcea8ab8ad4"}}};
#define KT_KNOWN_RUNTIME 1
#endif

}  // namespace

TEST(NameDigest, PrefixIsSixteenLettersAndDigitsEveryTime) {
    const std::string p = prefix();
    ASSERT_EQ(p.size(), 17u);
    EXPECT_EQ(p[16], '\0');
    for (size_t i = 0; i < 16; ++i) {
        const char c = p[i];
        EXPECT_TRUE((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) << i;
    }
    // A different seed in between must not change the prefix.
    std::srand(42);
    EXPECT_EQ(prefix(), p);
}

TEST(NameDigest, KnownValuesOfThisRuntime) {
#ifdef KT_KNOWN_RUNTIME
    EXPECT_EQ(prefix().substr(0, 16), kRuntime.prefix);
    for (const auto &d : kRuntime.digests) EXPECT_EQ(name_digest(d.name), d.digest) << '"' << d.name << '"';
#else
    GTEST_SKIP() << "no recorded values for this C runtime";
#endif
}

TEST(NameDigest, IsSha1OfPrefixThenName) {
    const std::string p = prefix().substr(0, 16);
    std::mt19937 rng(1801);
    // With the 16-byte prefix, names of 47, 48 and 49 bytes make 63, 64 and 65 bytes of input,
    // just around SHA-1's 64-byte block.
    for (size_t len : {0, 1, 3, 47, 48, 49, 100, 300}) {
        std::string name;
        // Printable ASCII, from the space (32) to the tilde (126).
        for (size_t i = 0; i < len; ++i) name += char(' ' + rng() % 95);
        EXPECT_EQ(name_digest(name), hex(openssl_sha1(p + name))) << len;
    }
    EXPECT_EQ(name_digest(""), hex(openssl_sha1(p)));
}

TEST(NameDigest, DependsOnTheWholeNameAndThePrefix) {
    const std::string a = name_digest("server-01");
    EXPECT_EQ(name_digest("server-01"), a);
    EXPECT_NE(name_digest("server-02"), a);
    EXPECT_NE(name_digest("Server-01"), a);
    // The bare SHA-1 of the name must differ, which shows that the prefix goes in.
    EXPECT_NE(hex(openssl_sha1("server-01")), a);
}

TEST(NameDigest, HashesExactlyNameLengthBytes) {
    EXPECT_EQ(name_digest("alphabet", 5), name_digest("alpha"));
    // A name without a terminating NUL, on the heap at exactly its length:
    // ASan shows any read past it.
    const std::string text = "no terminator here";
    Bytes name(text.begin(), text.end());
    EXPECT_EQ(name_digest(reinterpret_cast<const char *>(name.data()), uint32_t(name.size())),
              name_digest(text));
    // A null name is accepted when its length is 0 and counts as the empty name.
    EXPECT_EQ(name_digest(nullptr, 0), name_digest(""));
}

TEST(NameDigest, HostRandAfterACallIsAlwaysTheSame) {
    std::srand(1);
    const std::string d1 = name_digest("host");
    // Has to be read directly after the call, since every rand() moves the generator on.
    const int after1 = std::rand();
    std::srand(987654321);
    (void)std::rand();
    const std::string d2 = name_digest("host");
    const int after2 = std::rand();
    EXPECT_EQ(d1, d2);
    EXPECT_EQ(after1, after2);
    (void)name_digest("another name");
    // A different name leaves the same state, so the state does not depend on the input.
    EXPECT_EQ(std::rand(), after1);
#ifdef KT_KNOWN_RUNTIME
    EXPECT_EQ(after1, kRuntime.next_rand);
#endif
}

TEST(NameDigest, ConcurrentCallsAllGiveTheRightDigest) {
    const std::string names[] = {"alpha", "beta.example", "", "a much longer name than the others"};
    std::string expected[4];
    // Computed before any thread starts, so the expected values come from calls that ran alone.
    for (int i = 0; i < 4; ++i) expected[i] = name_digest(names[i]);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // t is captured by value because the loop changes it while the threads run. The rest is
        // captured by reference and outlives them because of the join below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                // Starting at t makes the threads work on different names at the same time: thread
                // 0 begins with names[0], thread 5 with names[1].
                const std::string &name = names[(t + i) % 4];
                uint8_t out[20];
                if (bcrypt_get_ip_from_name(name.c_str(), uint32_t(name.size()), out) != 0 ||
                    hex(out, 20) != expected[(t + i) % 4])
                    ++wrong;
            }
        });
    }
    // Joining first makes the count final before it is read.
    for (std::thread &th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}
