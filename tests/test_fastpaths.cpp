// The x86 fast paths against the portable code: CPU detection, AES CBC over
// both interfaces (AES-NI, VAES on 256- and 512-bit registers) and SHA-1 on
// random input with each fast path and the portable code side by side,
// and calls from a stack aligned as a 32-bit Windows caller may leave it.
// The published vectors run on each path in test_rijndael.cpp and
// test_sha1.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cpu_paths.h"
#include "test_util.h"

namespace {

using CbcFn = void (*)(void *, int32_t, void *, const void *);

void rijndael128_encrypt_checked(void *d, int32_t n, void *iv, const void *ks) {
    EXPECT_EQ(rijndael128_cbc_encrypt(d, n, iv, ks), 1);
}

struct AesEngine {
    const char *name;
    size_t ks_size;
    CbcFn encrypt, decrypt;
};
const AesEngine kGeneral = {"general", 516, rijndael_cbc_encrypt, rijndael_cbc_decrypt};
const AesEngine kAes128 = {"aes128", 524, rijndael128_encrypt_checked, rijndael128_cbc_decrypt};

// A prockey on the heap at an odd address, ending where its allocation ends
// so that ASan sees a read past it.
class HeapKey {
  public:
    HeapKey(size_t size, size_t offset) : buf_(new uint8_t[offset + size]()), p_(buf_.get() + offset) {}
    uint8_t *data() { return p_; }

  private:
    std::unique_ptr<uint8_t[]> buf_;
    uint8_t *p_;
};

// Nk values for a general prockey filled at random: the three real ones,
// the neighbours the round-count tests separate, and extremes that
// rijndael_set_key stores for odd key lengths.
constexpr uint32_t kOddNk[] = {0, 1, 3, 4, 5, 6, 7, 8, 9, 64, 0x8000000u, 0xffffffffu};

// Fills |ks| from a random key of a valid length or, one time in four, with
// random bytes (the CBC calls read nothing but Nk and the schedules), for
// the general interface with one of those Nk. Only a key set up from a key
// decrypts what it encrypted.
struct Prockey {
    std::string what;
    bool from_key;
};
Prockey fill_prockey(const AesEngine &e, uint8_t *ks, std::mt19937 &rng) {
    if (rng() % 4 == 0) {
        const Bytes raw = random_bytes(rng, e.ks_size);
        std::copy(raw.begin(), raw.end(), ks);
        if (&e != &kGeneral) return {"random prockey", false};
        const uint32_t nk = kOddNk[rng() % std::size(kOddNk)];
        std::memcpy(ks, &nk, 4);  // a host-order word
        return {"random prockey, Nk " + std::to_string(nk), false};
    }
    const uint32_t bits = &e == &kGeneral ? 128 + 64 * (rng() % 3) : 128;
    const Bytes key = random_bytes(rng, bits / 8);
    if (&e == &kGeneral) rijndael_set_key(key.data(), bits, ks);
    else EXPECT_EQ(rijndael128_set_key(key.data(), bits, ks), 1);
    return {"key " + hex(key), true};
}

// Piece lengths over |len| bytes: whole blocks, now and then a length that
// must do nothing (negative, zero, below one block), the tail in the last.
std::vector<int32_t> random_pieces(size_t len, std::mt19937 &rng) {
    static const int32_t kIdle[] = {INT32_MIN, -17, -16, -1, 0, 1, 15};
    std::vector<int32_t> pieces;
    for (size_t left = len; left > 0;) {
        if (rng() % 6 == 0) pieces.push_back(kIdle[rng() % std::size(kIdle)]);
        const size_t n = left < 16 || rng() % 4 == 0 ? left : std::min(left, 16 * (1 + size_t(rng() % 12)));
        pieces.push_back(int32_t(n));
        left -= n;
    }
    return pieces;
}

// Runs the same CBC calls on each path, each over its own copy of the
// message and IV, and compares every byte after each call, canaries included.
void expect_paths_agree(uint32_t fast_mask, CbcFn fn, const std::vector<int32_t> &pieces, Guarded &data_p,
                        Guarded &iv_p, Guarded &data_f, Guarded &iv_f, const uint8_t *ks_p,
                        const uint8_t *ks_f) {
    size_t at = 0;
    for (int32_t n : pieces) {
        SCOPED_TRACE("piece of " + std::to_string(n) + " at " + std::to_string(at));
        {
            ScopedCpuPath path(CpuPath::Portable);
            fn(data_p.data() + at, n, iv_p.data(), ks_p);
        }
        {
            ScopedCpuMask path(fast_mask);
            fn(data_f.data() + at, n, iv_f.data(), ks_f);
        }
        ASSERT_EQ(hex(data_f.payload()), hex(data_p.payload()));
        ASSERT_EQ(hex(iv_f.payload()), hex(iv_p.payload()));
        ASSERT_TRUE(data_p.intact() && iv_p.intact() && data_f.intact() && iv_f.intact());
        if (n >= 16) at += size_t(n);  // shorter pieces do nothing; a tail comes last
    }
}

// The AES fast paths, each reported as skipped where the CPU lacks it.
class AesFastPath : public CpuPathTest<AesPath> {
  protected:
    void SetUp() override {
        if (!cpu_has(GetParam().mask)) GTEST_SKIP() << kNoFastPath;
    }
    uint32_t mask() const { return GetParam().mask; }
};
INSTANTIATE_TEST_SUITE_P(Paths, AesFastPath,
                         ::testing::ValuesIn(std::begin(kAesPaths) + 1, std::end(kAesPaths)),
                         [](const auto &param_info) { return std::string(param_info.param.name); });

// Random prockeys (set up or random, any Nk), message lengths from one byte to
// a few hundred blocks with tails, alignments of data, IV and prockey,
// pieces chaining through the IV: both paths give the same bytes, and
// decryption in other pieces restores the message where a key was set up.
TEST_P(AesFastPath, AgreesWithThePortableCode) {
    std::mt19937 rng(0xae5);
    for (const AesEngine *e : {&kGeneral, &kAes128}) {
        SCOPED_TRACE(e->name);
        for (int trial = 0; trial < 300; ++trial) {
            HeapKey ks_p(e->ks_size, rng() % 16), ks_f(e->ks_size, rng() % 16);
            const Prockey filled = fill_prockey(*e, ks_p.data(), rng);
            SCOPED_TRACE(filled.what);
            std::memcpy(ks_f.data(), ks_p.data(), e->ks_size);
            // Up to 41 blocks, which covers every mix of batches, or now and then 400.
            const size_t len = 1 + rng() % (trial % 10 == 0 ? 6400 : 660);
            const Bytes plain = random_bytes(rng, len), iv0 = random_bytes(rng, 16);
            const size_t data_off = rng() % 16, iv_off = rng() % 16;
            SCOPED_TRACE(std::to_string(plain.size()) + " bytes at +" + std::to_string(data_off) +
                         ", IV at +" + std::to_string(iv_off));
            Guarded data_p(plain, data_off), data_f(plain, data_off);
            Guarded iv_p(iv0, iv_off), iv_f(iv0, iv_off);
            ASSERT_NO_FATAL_FAILURE(expect_paths_agree(mask(), e->encrypt, random_pieces(plain.size(), rng),
                                                       data_p, iv_p, data_f, iv_f, ks_p.data(), ks_f.data()));
            Guarded div_p(iv0, iv_off), div_f(iv0, iv_off);
            ASSERT_NO_FATAL_FAILURE(expect_paths_agree(mask(), e->decrypt, random_pieces(plain.size(), rng),
                                                       data_p, div_p, data_f, div_f, ks_p.data(),
                                                       ks_f.data()));
            if (filled.from_key) { ASSERT_EQ(hex(data_f.payload()), hex(plain)); }
            ASSERT_EQ(hex(div_f.payload()),
                      hex(iv_p.payload()));  // both IVs end on the last ciphertext block
        }
    }
}

// The IV stored just before the data in one buffer, as a caller that keeps
// IV and message together would: a batch that reads its predecessor along
// with its own blocks reads the IV that way at the start. Every block count
// up to two of the widest batches, both directions, against the portable
// code.
TEST_P(AesFastPath, IvJustBeforeTheData) {
    std::mt19937 rng(0x1f);
    for (const AesEngine *e : {&kGeneral, &kAes128}) {
        HeapKey ks(e->ks_size, 0);
        SCOPED_TRACE(fill_prockey(*e, ks.data(), rng).what);
        for (size_t num_blocks = 1; num_blocks <= 64; ++num_blocks) {
            SCOPED_TRACE(std::string(e->name) + ", " + std::to_string(num_blocks) + " blocks");
            const Bytes buf = random_bytes(rng, 16 + 16 * num_blocks);
            for (CbcFn fn : {e->encrypt, e->decrypt}) {
                Guarded p(buf), f(buf);
                {
                    ScopedCpuPath path(CpuPath::Portable);
                    fn(p.data() + 16, int32_t(16 * num_blocks), p.data(), ks.data());
                }
                {
                    ScopedCpuMask path(mask());
                    fn(f.data() + 16, int32_t(16 * num_blocks), f.data(), ks.data());
                }
                ASSERT_EQ(hex(f.payload()), hex(p.payload()));
                ASSERT_TRUE(p.intact() && f.intact());
            }
        }
    }
}

// Every block count up to three times the widest batch (32 blocks), so each
// mix of full batches, single registers and a masked or single tail occurs,
// with a partial block after the data: one call on each path, both
// directions, every key length.
TEST_P(AesFastPath, EveryBlockCountInOneCall) {
    std::mt19937 rng(96);
    for (const AesEngine *e : {&kGeneral, &kAes128}) {
        for (uint32_t bits : {128u, 192u, 256u}) {
            if (e == &kAes128 && bits != 128) continue;
            const Bytes key = random_bytes(rng, bits / 8);
            Bytes ks(e->ks_size);
            if (e == &kGeneral) rijndael_set_key(key.data(), bits, ks.data());
            else rijndael128_set_key(key.data(), bits, ks.data());
            for (size_t num_blocks = 1; num_blocks <= 96; ++num_blocks) {
                SCOPED_TRACE(std::string(e->name) + ", " + std::to_string(bits) + " bits, " +
                             std::to_string(num_blocks) + " blocks");
                const size_t tail = num_blocks % 16, offset = num_blocks % 13;
                const Bytes plain = random_bytes(rng, 16 * num_blocks + tail), iv0 = random_bytes(rng, 16);
                Guarded data_p(plain, offset), data_f(plain, offset), iv_p(iv0), iv_f(iv0);
                const std::vector<int32_t> one_call = {int32_t(plain.size())};
                ASSERT_NO_FATAL_FAILURE(expect_paths_agree(mask(), e->encrypt, one_call, data_p, iv_p, data_f,
                                                           iv_f, ks.data(), ks.data()));
                Guarded div_p(iv0), div_f(iv0);
                ASSERT_NO_FATAL_FAILURE(expect_paths_agree(mask(), e->decrypt, one_call, data_p, div_p,
                                                           data_f, div_f, ks.data(), ks.data()));
                ASSERT_EQ(hex(data_f.payload()), hex(plain));
            }
        }
    }
}

// Random operations on two contexts, one per path: Updates of random
// lengths from random alignments, Pads, Pad_news and Finals, from the
// initial chaining words or random ones. All 96 context bytes and every
// digest agree after each call.
TEST(Sha1FastPath, AgreesWithThePortableCodeOnEveryContextByte) {
    if (!kt::cpu_has_shani()) GTEST_SKIP() << kNoFastPath;
    std::mt19937 rng(0x5a1);
    for (int trial = 0; trial < 80; ++trial) {
        Bytes ctx_p(ktSHA1StateSize()), ctx_f(ctx_p.size());  // exact size: ASan sees overruns
        ktSHA1Init(ctx_p.data());
        if (trial % 2) {
            const Bytes words = random_bytes(rng, 20);  // random H0..H4
            std::copy(words.begin(), words.end(), ctx_p.begin());
        }
        ctx_f = ctx_p;
        for (int op = 0; op < 24; ++op) {
            const unsigned kind = rng() % 10;
            const size_t len = rng() % 3 == 0 ? rng() % 2000 : rng() % 130, offset = rng() % 8;
            const Bytes buf = random_bytes(rng, offset + len);
            uint8_t digest_p[20], digest_f[20];
            auto run = [&](Bytes &ctx, uint8_t *digest) {
                if (kind < 7) ktSHA1Update(ctx.data(), buf.data() + offset, uint32_t(len));
                else if (kind == 7) ktSHA1Pad(ctx.data());
                else if (kind == 8) ktSHA1Pad_new(ctx.data());
                else ktSHA1Final(ctx.data(), digest);
            };
            {
                ScopedCpuPath path(CpuPath::Portable);
                run(ctx_p, digest_p);
            }
            {
                ScopedCpuPath path(CpuPath::Fast);
                run(ctx_f, digest_f);
            }
            ASSERT_EQ(hex(ctx_f), hex(ctx_p))
                << "trial " << trial << ", operation " << op << " of kind " << kind;
            if (kind == 9) { ASSERT_EQ(hex(digest_f, 20), hex(digest_p, 20)); }
        }
    }
}

// The first use may come from several threads at once (ctest runs each test
// in a process of its own, so it does here): all wait for the one CPUID
// reading and get the same bytes as the portable code. TSan sees a race.
TEST(CpuFeatures, FirstUseFromManyThreads) {
    std::mt19937 rng(8);
    const Bytes key = random_bytes(rng, 32), iv0 = random_bytes(rng, 16), plain = random_bytes(rng, 16 * 9);
    Bytes ks(516);
    rijndael_set_key(key.data(), 256, ks.data());
    constexpr int kThreads = 8;
    std::vector<Bytes> cipher(kThreads, plain), digest(kThreads, Bytes(20));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            Bytes iv = iv0;
            rijndael_cbc_encrypt(cipher[t].data(), int32_t(plain.size()), iv.data(), ks.data());
            ktSHA1(plain.data(), uint32_t(plain.size()), digest[t].data());
        });
    for (std::thread &th : threads) th.join();
    ScopedCpuPath portable(CpuPath::Portable);
    Bytes expect = plain, iv = iv0, expect_digest(20);
    rijndael_cbc_encrypt(expect.data(), int32_t(expect.size()), iv.data(), ks.data());
    ktSHA1(plain.data(), uint32_t(plain.size()), expect_digest.data());
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(hex(cipher[t]), hex(expect)) << "thread " << t;
        EXPECT_EQ(hex(digest[t]), hex(expect_digest)) << "thread " << t;
    }
}

// kCpuPlain, the plain-C fast paths, is there on every CPU, and only mask 0
// takes it away: any other mask, whatever instruction sets it names, keeps
// it, so that mask 0 alone means the reference code throughout.
TEST(CpuFeatures, OnlyMaskZeroWithdrawsThePlainPaths) {
    EXPECT_NE(kt::cpu_features() & kt::kCpuPlain, 0u);
    EXPECT_TRUE(kt::cpu_use(kt::kCpuPlain));
    for (uint32_t mask : {uint32_t(kt::kCpuSsse3), uint32_t(kt::kCpuAesni | kt::kCpuVaes512), 1u << 29}) {
        ScopedCpuMask scoped(mask);
        EXPECT_TRUE(kt::cpu_use(kt::kCpuPlain)) << mask;
        EXPECT_FALSE(kt::cpu_portable_only()) << mask;
    }
    {
        ScopedCpuMask scoped(0);
        EXPECT_FALSE(kt::cpu_use(kt::kCpuPlain));
        EXPECT_TRUE(kt::cpu_portable_only());
        EXPECT_EQ(kt::cpu_usable(), 0u);
    }
    EXPECT_TRUE(kt::cpu_use(kt::kCpuPlain));
}

#if KT_X86_FAST_PATHS
// The library's CPUID reading against the compiler's own, so that the Fast
// runs of the other tests really take the fast paths where the CPU has them.
TEST(CpuFeatures, AgreeWithTheCompilersDetection) {
    __builtin_cpu_init();
    const bool sse2 = __builtin_cpu_supports("sse2");
    EXPECT_EQ(kt::cpu_has_aesni(), sse2 && __builtin_cpu_supports("aes"));
    EXPECT_EQ(kt::cpu_has_shani(), sse2 && __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("sha"));
    EXPECT_EQ(kt::cpu_use_aesni(), kt::cpu_has_aesni());
    EXPECT_EQ(kt::cpu_use_shani(), kt::cpu_has_shani());
    // The compiler's runtime also checks XCR0 for the AVX-class features.
    const uint32_t f = kt::cpu_features();
    const bool avx2 = __builtin_cpu_supports("avx2");
    const bool vaes = __builtin_cpu_supports("vaes") && __builtin_cpu_supports("aes");
    EXPECT_EQ((f & kt::kCpuSsse3) != 0, sse2 && __builtin_cpu_supports("ssse3"));
    EXPECT_EQ((f & kt::kCpuAvx2) != 0, avx2);
    EXPECT_EQ((f & kt::kCpuVaes256) != 0, vaes && avx2);
    EXPECT_EQ((f & kt::kCpuVaes512) != 0, vaes && avx2 && __builtin_cpu_supports("avx512f") &&
                                              __builtin_cpu_supports("avx512bw") &&
                                              __builtin_cpu_supports("avx512vl"));
    {
        ScopedCpuPath portable(CpuPath::Portable);
        EXPECT_FALSE(kt::cpu_use_aesni());
        EXPECT_FALSE(kt::cpu_use_shani());
        EXPECT_TRUE(kt::cpu_use(0));  // the portable code needs nothing
    }
    // A mask lets a path through only with every feature it names.
    const uint32_t old = kt::cpu_set_allowed(kt::kCpuSsse3);
    EXPECT_EQ(old, uint32_t(kt::kCpuAll));
    EXPECT_EQ(kt::cpu_use(kt::kCpuSsse3), (f & kt::kCpuSsse3) != 0);
    EXPECT_FALSE(kt::cpu_use(kt::kCpuSsse3 | kt::kCpuAesni));
    kt::cpu_set_allowed(kt::kCpuAll);
}
#endif

#if defined(__i386__) && defined(__GNUC__)
// A 32-bit Windows caller guarantees only a 4-byte aligned stack, while
// code built for SSE keeps 16-byte values on it. Calls |fn| with four word
// arguments and the stack pointer |offset| bytes below a 16-byte boundary at
// the call (0 is the aligned case).
struct WordCall {
    const void *fn;
    uint32_t args[4];
};

__attribute__((noinline)) void call_with_stack_offset(const WordCall &call, uint32_t offset) {
    const WordCall *p = &call;
    asm volatile(
        "movl %%esp, %%esi\n\t"
        "andl $-16, %%esp\n\t"
        "subl %1, %%esp\n\t"
        "pushl 16(%0)\n\t"
        "pushl 12(%0)\n\t"
        "pushl 8(%0)\n\t"
        "pushl 4(%0)\n\t"
        "call *(%0)\n\t"
        "movl %%esi, %%esp\n\t"
        : "+a"(p), "+c"(offset)
        :
        : "edx", "esi", "memory", "cc"
#ifdef __SSE__
          ,
          "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7"
#endif
    );
}

uint32_t word(const void *p) { return uint32_t(reinterpret_cast<uintptr_t>(p)); }

TEST(FastPathsOn32BitX86, WorkFromAStackAlignedToFourBytes) {
    std::mt19937 rng(4);
    const Bytes key = random_bytes(rng, 32), iv0 = random_bytes(rng, 16), plain = random_bytes(rng, 16 * 21);
    Bytes ks(516), ks128(524);
    rijndael_set_key(key.data(), 256, ks.data());
    rijndael128_set_key(key.data(), 128, ks128.data());
    const struct {
        const char *name;
        const void *fn;
        const uint8_t *ks;
    } kCalls[] = {
        {"rijndael_cbc_encrypt", reinterpret_cast<const void *>(rijndael_cbc_encrypt), ks.data()},
        {"rijndael_cbc_decrypt", reinterpret_cast<const void *>(rijndael_cbc_decrypt), ks.data()},
        {"rijndael128_cbc_encrypt", reinterpret_cast<const void *>(rijndael128_cbc_encrypt), ks128.data()},
        {"rijndael128_cbc_decrypt", reinterpret_cast<const void *>(rijndael128_cbc_decrypt), ks128.data()},
    };
    for (const auto &c : kCalls) {
        Bytes expect = plain, expect_iv = iv0;
        {
            ScopedCpuMask portable(0);
            reinterpret_cast<CbcFn>(c.fn)(expect.data(), int32_t(expect.size()), expect_iv.data(), c.ks);
        }
        for (const AesPath &path : kAesPaths) {
            if (!cpu_has(path.mask)) continue;
            ScopedCpuMask use(path.mask);
            for (uint32_t offset : {0u, 4u, 8u, 12u}) {
                SCOPED_TRACE(std::string(c.name) + " on " + path.name + ", stack " + std::to_string(offset) +
                             " below 16");
                Bytes data = plain, iv = iv0;
                call_with_stack_offset(
                    {c.fn, {word(data.data()), uint32_t(data.size()), word(iv.data()), word(c.ks)}}, offset);
                EXPECT_EQ(hex(data), hex(expect));
                EXPECT_EQ(hex(iv), hex(expect_iv));
            }
        }
    }
    uint8_t expect[20];
    ktSHA1(plain.data(), uint32_t(plain.size()), expect);
    for (uint32_t offset : {0u, 4u, 8u, 12u}) {
        uint8_t digest[20];
        call_with_stack_offset({reinterpret_cast<const void *>(ktSHA1),
                                {word(plain.data()), uint32_t(plain.size()), word(digest), 0}},
                               offset);
        EXPECT_EQ(hex(digest, 20), hex(expect, 20)) << "ktSHA1, stack " << offset << " below 16";
    }
}
#endif  // __i386__

}  // namespace
