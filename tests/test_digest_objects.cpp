// Digest objects: creation and release, the C functions, the slot order of
// the virtual operations, ktDigestContainer with its deep copies, and what a
// failed allocation gives.
#include <openssl/evp.h>

#include <climits>
#include <new>

#include "hash_test_util.h"

namespace {

// While set on a thread, nothrow allocations on it fail. The replacement
// below otherwise does what the standard one does.
thread_local bool fail_nothrow_new = false;

// Holds the flag for one scope. The destructor clears it instead of restoring an earlier value, so
// scopes must not nest: the inner one would end the failures for the outer one too.
struct FailNothrowNew {
    FailNothrowNew() { fail_nothrow_new = true; }
    ~FailNothrowNew() { fail_nothrow_new = false; }
};

}  // namespace

void *operator new(std::size_t n, const std::nothrow_t &) noexcept {
    if (fail_nothrow_new) return nullptr;
    try {
        return ::operator new(n);
    } catch (...) { return nullptr; }
}

namespace {

// Lets a test pass numbers that name no algorithm, such as -1 or INT32_MIN, where the interface
// takes the enum.
jx_md_type md(int32_t n) { return static_cast<jx_md_type>(n); }

// The independent reference value. Every type other than MD5 is hashed as SHA-1, so callers must
// pass one of the two in kTypes.
Bytes openssl_hash(jx_md_type type, const Bytes &msg) {
    const EVP_MD *m = type == JX_MD_MD5 ? EVP_md5() : EVP_sha1();
    Bytes out(EVP_MD_get_size(m));
    unsigned int n = 0;
    EVP_Digest(msg.data(), msg.size(), out.data(), &n, m, nullptr);
    return out;
}

size_t digest_len(jx_md_type type) { return type == JX_MD_MD5 ? 16 : 20; }

const jx_md_type kTypes[] = {JX_MD_MD5, JX_MD_SHA1};

}  // namespace

namespace host_abi {

// The operations as a host compiled against the interface sees them, in slot
// order. Calling through it on a library object shows the slots line up. It
// has external linkage so that the compiler cannot conclude that no class
// implements it.
struct HostView {
    virtual void Init() = 0;
    virtual void Update(const void *, uint32_t) = 0;
    virtual void End(void *) = 0;
    virtual void Hash(const void *, uint32_t, void *) = 0;
    virtual void Pad() = 0;
    virtual jx_md_type Algorithm() = 0;
    virtual uint32_t DigestSize() = 0;
    virtual uint32_t BlockSize() = 0;
};

// The cast to an unrelated class is the point here, so the sanitizer's
// dynamic-type check is off for this one function.
__attribute__((no_sanitize("vptr"))) void run_through_slots(ktDigest *d, const Bytes &msg, Bytes &via_end,
                                                            Bytes &via_hash, Bytes &info) {
    // The pointer value does not change, so each call below indexes the object's own virtual table
    // by the position of the declaration in HostView. Reordering or inserting a declaration there
    // would call a different operation.
    HostView *v = reinterpret_cast<HostView *>(d);
    info = {uint8_t(v->Algorithm()), uint8_t(v->DigestSize()), uint8_t(v->BlockSize())};
    via_end.assign(v->DigestSize(), 0);
    via_hash.assign(v->DigestSize(), 0);
    v->Init();
    v->Update(msg.data(), uint32_t(msg.size()));
    // Pad before End makes the padding part of the hashed data: the 14-byte message used below
    // grows to 64 bytes, and End then pads that once more. The expected value has to include the
    // first padding.
    v->Pad();
    v->End(via_end.data());
    v->Hash(msg.data(), uint32_t(msg.size()), via_hash.data());
}

}  // namespace host_abi

using host_abi::run_through_slots;

TEST(DigestObjects, OnlyMd5AndSha1HaveObjects) {
    // Zero, small numbers on both sides of it and the two ends of the range: each must give a null
    // object, and a container that reports the failure through OK() instead of throwing.
    for (int32_t n : {0, 3, -1, 4, INT32_MAX, INT32_MIN}) {
        EXPECT_EQ(ktNewDigest(md(n)), nullptr) << n;
        ktDigestContainer c(md(n));
        EXPECT_EQ(c.OK(), 0) << n;
    }
    // There is no result to check; returning normally from a null pointer is the test.
    ktDeleteDigest(nullptr);
}

// No Init is called here, so the three queries must not depend on a started digest. The container
// is const to show that its queries and OK() can be called on one.
TEST(DigestObjects, SizesAndAlgorithmBeforeInit) {
    for (jx_md_type t : kTypes) {
        ktDigest *d = ktNewDigest(t);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(ktDigestAlgorithm(d), t);
        EXPECT_EQ(ktDigestDigestSize(d), digest_len(t));
        EXPECT_EQ(ktDigestBlockSize(d), 64u);
        ktDeleteDigest(d);

        const ktDigestContainer c(t);
        ASSERT_EQ(c.OK(), 1);
        EXPECT_EQ(c.Algorithm(), t);
        EXPECT_EQ(c.DigestSize(), digest_len(t));
        EXPECT_EQ(c.BlockSize(), 64u);
    }
}

TEST(DigestObjects, AbcThroughEndAndHash) {
    const struct {
        jx_md_type type;
        const char *digest;
    } cases[] = {
        {JX_MD_MD5, "900150983cd24fb0d6963f7d28e17f72"},           // RFC 1321
        {JX_MD_SHA1, "a9993e364706816aba3e25717850c26c9cd0d89d"},  // FIPS 180-1
    };
    for (const auto &c : cases) {
        ktDigest *d = ktNewDigest(c.type);
        ASSERT_NE(d, nullptr);
        Bytes out(digest_len(c.type));
        ktDigestInit(d);
        ktDigestUpdate(d, "abc", 3);
        ktDigestEnd(d, out.data());
        EXPECT_EQ(hex(out), c.digest);
        // Hash starts over, whatever came before, also twice in a row.
        ktDigestUpdate(d, "junk", 4);
        for (int i = 0; i < 2; ++i) {
            std::fill(out.begin(), out.end(), 0);
            ktDigestHash(d, "abc", 3, out.data());
            EXPECT_EQ(hex(out), c.digest);
        }
        ktDeleteDigest(d);
    }
}

// A new object's context is started: without Init, Update and End (and
// Pad, End) give the right digest, through the C functions and the class,
// and a copy of a fresh container is started too.
TEST(DigestObjects, UsableWithoutInit) {
    const Bytes msg = text("abc");
    for (jx_md_type t : kTypes) {
        SCOPED_TRACE(ktmd_get_name(t));
        const std::string expected = hex(openssl_hash(t, msg));
        Bytes out(digest_len(t));

        ktDigest *d = ktNewDigest(t);
        ASSERT_NE(d, nullptr);
        ktDigestUpdate(d, msg.data(), uint32_t(msg.size()));
        ktDigestEnd(d, out.data());
        EXPECT_EQ(hex(out), expected);
        ktDeleteDigest(d);

        d = ktNewDigest(t);
        ASSERT_NE(d, nullptr);
        ktDigestEnd(d, out.data());  // nothing updated: the digest of the empty message
        EXPECT_EQ(hex(out), hex(openssl_hash(t, Bytes())));
        ktDeleteDigest(d);

        ktDigestContainer c(t);
        ASSERT_EQ(c.OK(), 1);
        ktDigestContainer copy(c);
        ASSERT_EQ(copy.OK(), 1);
        c.Update(msg.data(), unsigned(msg.size()));
        c.End(out.data());
        EXPECT_EQ(hex(out), expected);
        copy.Update("ab", 2);
        copy.Update("c", 1);
        copy.End(out.data());
        EXPECT_EQ(hex(out), expected);
    }
}

TEST(DigestObjects, PiecesAgreeWithOpenSSL) {
    std::mt19937 rng(1321);
    for (jx_md_type t : kTypes) {
        for (int trial = 0; trial < 20; ++trial) {
            const Bytes msg = random_bytes(rng, rng() % 500);
            ktDigest *d = ktNewDigest(t);
            ASSERT_NE(d, nullptr);
            ktDigestInit(d);
            for (size_t at = 0; at < msg.size();) {
                // At least a third of the steps are empty Updates, which must change nothing. The
                // others take up to 129 bytes, enough to cross two 64-byte block boundaries, cut
                // to what is left: at 90 of 100 bytes, a draw of 57 becomes 10. An empty message
                // skips the loop and goes straight to End.
                const size_t n = std::min<size_t>(rng() % 3 == 0 ? 0 : rng() % 130, msg.size() - at);
                ktDigestUpdate(d, msg.data() + at, uint32_t(n));
                at += n;
            }
            Bytes out(digest_len(t));
            ktDigestEnd(d, out.data());
            EXPECT_EQ(hex(out), hex(openssl_hash(t, msg))) << ktmd_get_name(t) << " length " << msg.size();
            ktDeleteDigest(d);
        }
    }
}

TEST(DigestObjects, PadIsTheStandardPadding) {
    const Bytes abc = text("abc");
    ktDigest *sha = ktNewDigest(JX_MD_SHA1), *md5 = ktNewDigest(JX_MD_MD5);
    ASSERT_NE(sha, nullptr);
    ASSERT_NE(md5, nullptr);
    Bytes out20(20), out16(16);
    ktDigestInit(sha);
    ktDigestUpdate(sha, abc.data(), 3);
    ktDigestPad(sha);
    ktDigestEnd(sha, out20.data());
    // The flag is true for SHA-1, which stores the message length big-endian, and false for MD5,
    // which stores it little-endian.
    EXPECT_EQ(hex(out20), hex(openssl_hash(JX_MD_SHA1, concat({abc, standard_padding(3, true)}))));
    EXPECT_NE(hex(out20), hex(openssl_hash(JX_MD_SHA1, sha1_pad_absorption(abc))));  // not ktSHA1Pad

    ktDigestInit(md5);
    ktDigestUpdate(md5, abc.data(), 3);
    ktDigestPad(md5);
    ktDigestEnd(md5, out16.data());
    EXPECT_EQ(hex(out16), hex(openssl_hash(JX_MD_MD5, concat({abc, standard_padding(3, false)}))));
    ktDeleteDigest(sha);
    ktDeleteDigest(md5);
}

TEST(DigestObjects, VirtualSlotsAreInInterfaceOrder) {
    const Bytes msg = text("message digest");
    for (jx_md_type t : kTypes) {
        ktDigest *d = ktNewDigest(t);
        ASSERT_NE(d, nullptr);
        Bytes via_end, via_hash, info;
        run_through_slots(d, msg, via_end, via_hash, info);
        EXPECT_EQ(info, Bytes({uint8_t(t), uint8_t(digest_len(t)), 64}));
        EXPECT_EQ(hex(via_end),
                  hex(openssl_hash(t, concat({msg, standard_padding(msg.size(), t == JX_MD_SHA1)}))));
        EXPECT_EQ(hex(via_hash), hex(openssl_hash(t, msg)));
        ktDeleteDigest(d);
    }
}

TEST(DigestObjects, ContainerAndCFunctionsAgree) {
    std::mt19937 rng(2104);
    for (jx_md_type t : kTypes) {
        for (int trial = 0; trial < 10; ++trial) {
            ktDigestContainer c(t);
            ktDigest *d = ktNewDigest(t);
            ASSERT_EQ(c.OK(), 1);
            ASSERT_NE(d, nullptr);
            Bytes a(digest_len(t)), b(digest_len(t));
            c.Init();
            ktDigestInit(d);
            for (int op = 0; op < 8; ++op) {
                // Drawn before the choice and given to both objects, so they see the same
                // operations. A Pad may fall between Updates, and the later pieces then continue
                // the same running message.
                const Bytes piece = random_bytes(rng, rng() % 100);
                if (rng() % 4 == 0) {
                    c.Pad();
                    ktDigestPad(d);
                } else {
                    c.Update(piece.data(), unsigned(piece.size()));
                    ktDigestUpdate(d, piece.data(), uint32_t(piece.size()));
                }
            }
            c.End(a.data());
            ktDigestEnd(d, b.data());
            EXPECT_EQ(hex(a), hex(b));
            const Bytes msg = random_bytes(rng, 77);
            // Hash follows End without an Init, so it must start over by itself. Its 77 bytes fill
            // one block and leave 13 over.
            c.Hash(msg.data(), unsigned(msg.size()), a.data());
            ktDigestHash(d, msg.data(), uint32_t(msg.size()), b.data());
            EXPECT_EQ(hex(a), hex(b));
            EXPECT_EQ(hex(a), hex(openssl_hash(t, msg)));
            ktDeleteDigest(d);
        }
    }
}

// Copies carry the running context and are independent afterwards; run
// under ASan, this also shows each object is released exactly once.
TEST(DigestObjects, ContainerCopiesAreDeep) {
    for (jx_md_type t : kTypes) {
        SCOPED_TRACE(ktmd_get_name(t));
        ktDigestContainer original(t);
        ASSERT_EQ(original.OK(), 1);
        original.Init();
        original.Update("ab", 2);

        ktDigestContainer copy(original);
        // Starting from the other algorithm forces the assignment to replace the object, as
        // copying only the context would leave the wrong algorithm and digest size.
        ktDigestContainer assigned(t == JX_MD_MD5 ? JX_MD_SHA1 : JX_MD_MD5);  // the other algorithm
        assigned = original;
        ASSERT_EQ(copy.OK(), 1);
        ASSERT_EQ(assigned.OK(), 1);
        EXPECT_EQ(assigned.Algorithm(), t);
        EXPECT_EQ(assigned.DigestSize(), digest_len(t));

        // Each container gets a different ending after the shared "ab". If two of them shared a
        // context, one would absorb the other's bytes and miss its expected "abc", "abx" or
        // "abyz".
        original.Update("c", 1);
        copy.Update("x", 1);
        assigned.Update("yz", 2);
        assigned = assigned;  // self-assignment keeps the object and its state
        ASSERT_EQ(assigned.OK(), 1);

        Bytes a(digest_len(t)), b(digest_len(t)), c(digest_len(t));
        original.End(a.data());
        copy.End(b.data());
        assigned.End(c.data());
        EXPECT_EQ(hex(a), hex(openssl_hash(t, text("abc"))));
        EXPECT_EQ(hex(b), hex(openssl_hash(t, text("abx"))));
        EXPECT_EQ(hex(c), hex(openssl_hash(t, text("abyz"))));
    }
}

TEST(DigestObjects, CopiesOfAnEmptyContainerAreEmpty) {
    const ktDigestContainer empty(JX_MD_MD4);
    ASSERT_EQ(empty.OK(), 0);
    ktDigestContainer copy(empty);
    EXPECT_EQ(copy.OK(), 0);
    ktDigestContainer target(JX_MD_SHA1);
    ASSERT_EQ(target.OK(), 1);
    target = empty;  // the target's object is released, not leaked
    EXPECT_EQ(target.OK(), 0);
    // The temporary is gone after this statement, so the checks below need an object that target
    // itself owns.
    target = ktDigestContainer(JX_MD_MD5);
    EXPECT_EQ(target.OK(), 1);
    EXPECT_EQ(target.Algorithm(), JX_MD_MD5);
}

TEST(DigestObjects, FailedAllocationGivesNoObject) {
    ktDigestContainer source(JX_MD_SHA1);
    ASSERT_EQ(source.OK(), 1);
    source.Init();
    source.Update("abc", 3);
    // Built before the failures start, so that it has an object to lose in the assignment below.
    ktDigestContainer target(JX_MD_MD5);
    {
        FailNothrowNew failing;
        for (jx_md_type t : kTypes) {
            EXPECT_EQ(ktNewDigest(t), nullptr);
            ktDigestContainer c(t);
            EXPECT_EQ(c.OK(), 0);
        }
        ktDigestContainer copy(source);
        EXPECT_EQ(copy.OK(), 0);
        // A failed copy leaves the target empty; it does not keep its earlier MD5 object. Callers
        // must check OK() after an assignment too.
        target = source;
        EXPECT_EQ(target.OK(), 0);
    }
    Bytes out(20);
    source.End(out.data());  // the source is untouched
    EXPECT_EQ(hex(out), "a9993e364706816aba3e25717850c26c9cd0d89d");
}
