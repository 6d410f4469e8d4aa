// Digests against OpenSSL: MD4, MD5 and SHA-1 fed in random pieces from
// misaligned buffers with the pad operations mixed in (modelled from RFC
// 1320/1321 §3.1-3.2, FIPS 180-1 §4, and ktSHA1Pad's documented absorption),
// the generic operations by any algorithm number, and the digest objects with
// their copies. SHA-1 runs on a CPU path the recipe picks.
#define OPENSSL_SUPPRESS_DEPRECATED  // the one-call MD4, MD5 and SHA-1 of libcrypto
#include <openssl/opensslconf.h>
#include <openssl/md5.h>
#include <openssl/sha.h>
#ifndef OPENSSL_NO_MD4
#include <openssl/md4.h>
#endif

#include <climits>
#include <memory>

#include "fuzz_util.h"

namespace {

using fuzz::Buf;
using fuzz::Bytes;
using fuzz::Recipe;

constexpr size_t kMaxMessage = 9000;

struct Engine {
    uint32_t (*state_size)();
    size_t digest_len;
    bool big_endian_length;
    void (*init)(void *);
    void (*update)(void *, const void *, uint32_t);
    void (*pad)(void *);
    void (*final)(void *, void *);
    void (*oneshot)(const void *, uint32_t, void *);
};

const Engine kEngines[3] = {
    {ktMD4StateSize, 16, false, ktMD4Init, ktMD4Update, ktMD4Pad, ktMD4Final, ktMD4},
    {ktMD5StateSize, 16, false, ktMD5Init, ktMD5Update, ktMD5Pad, ktMD5Final, ktMD5},
    {ktSHA1StateSize, 20, true, ktSHA1Init, ktSHA1Update, ktSHA1Pad_new, ktSHA1Final, ktSHA1},
};

// The peer's digest by algorithm number; false where the peer lacks it.
bool peer_hash(int type, const Bytes &msg, uint8_t *out) {
    switch (type) {
#ifndef OPENSSL_NO_MD4
        case 0: MD4(msg.data(), msg.size(), out); return true;
#endif
        case 1: MD5(msg.data(), msg.size(), out); return true;
        case 2: SHA1(msg.data(), msg.size(), out); return true;
        default: return false;
    }
}

void expect_digest(int type, const Bytes &absorbed, const uint8_t *ours, const char *what) {
    uint8_t theirs[20];
    if (peer_hash(type, absorbed, theirs)) FUZZ_SAME(ours, theirs, kEngines[type].digest_len, what);
}

void append(Bytes &to, const Bytes &more) { to.insert(to.end(), more.begin(), more.end()); }

// The standard padding after |len| bytes: 0x80, zeros to 56 mod 64, the bit
// count (little-endian for MD4/MD5, big-endian for SHA-1).
Bytes standard_padding(size_t len, bool big_endian) {
    Bytes pad{0x80};
    while ((len + pad.size()) % 64 != 56) pad.push_back(0);
    const uint64_t bits = uint64_t(len) * 8;
    for (int i = 0; i < 8; ++i) pad.push_back(uint8_t(bits >> (big_endian ? 8 * (7 - i) : 8 * i)));
    return pad;
}

// What ktSHA1Pad absorbs: a copy of the pending tail with 0x80 and the bit
// count so far, after the tail (two blocks when the tail leaves no room for
// the count, the second block counting the first).
void absorb_sha1_pad(Bytes &absorbed) {
    const size_t n = absorbed.size() % 64;
    Bytes block(64, 0);
    std::copy(absorbed.end() - long(n), absorbed.end(), block.begin());
    block[n] = 0x80;
    if (n >= 56) {
        append(absorbed, block);
        block.assign(64, 0);
    }
    const uint64_t bits = uint64_t(absorbed.size()) * 8;
    for (int i = 0; i < 8; ++i) block[56 + i] = uint8_t(bits >> (8 * (7 - i)));
    append(absorbed, block);
}

void absorb_pad(int type, bool sha1_quirk, Bytes &absorbed) {
    if (type == 2 && sha1_quirk) absorb_sha1_pad(absorbed);
    else append(absorbed, standard_padding(absorbed.size(), type == 2));
}

// --- one engine's incremental interface ---------------------------------

void run_engine(Recipe &r) {
    const int type = r.u8() % 3;
    const Engine &e = kEngines[type];
    Buf ctx(e.state_size());
    std::memset(ctx.data(), 0xee, ctx.size());
    e.init(ctx.data());
    Bytes absorbed;
    for (unsigned op = 0, num_ops = r.u8() % 12; op < num_ops; ++op) {
        const uint8_t kind = r.u8() % 8;
        if (kind < 6) {
            const size_t n = r.length(kMaxMessage);
            const Bytes msg = r.bytes(n);
            Buf piece(msg, r.offset());
            e.update(ctx.data(), piece.data(), uint32_t(n));
            append(absorbed, msg);
        } else if (kind == 6) {
            const bool quirk = r.flag();
            (type == 2 && quirk ? ktSHA1Pad : e.pad)(ctx.data());
            absorb_pad(type, quirk, absorbed);
        } else if (type != 0) {  // MD5 and SHA-1 ignore a null context
            const Bytes msg = r.bytes(r.u8());
            e.update(nullptr, msg.data(), uint32_t(msg.size()));
            (type == 1 ? ktMD5Final : ktSHA1Final)(nullptr, ctx.data());
        }
    }
    Buf out(e.digest_len);
    e.final(ctx.data(), out.data());
    expect_digest(type, absorbed, out.data(), "incremental digest");
    if (type == 0) {  // MD4's Final clears the whole context
        const Bytes zero(ctx.size(), 0);
        FUZZ_SAME(ctx.data(), zero.data(), ctx.size(), "MD4 context after Final");
    }

    const size_t n = r.length(kMaxMessage);
    const Bytes msg = r.bytes(n);
    Buf whole(msg, r.offset()), out2(e.digest_len);
    e.oneshot(whole.data(), uint32_t(n), out2.data());
    expect_digest(type, msg, out2.data(), "one-shot digest");
}

// --- generic operations by algorithm number ------------------------------

int32_t pick_type(Recipe &r) {
    static const int32_t kTypes[] = {0, 1, 2, 0, 1, 2, 3, -1, INT32_MIN, INT32_MAX, 64};
    const uint8_t k = r.u8();
    return k < 250 ? kTypes[k % 11] : int32_t(r.u32());
}

// HMAC (RFC 2104) over the peer's hash.
void peer_hmac(int type, const Bytes &key, const Bytes &data, uint8_t *out) {
    Bytes inner(64, 0x36), outer(64, 0x5c);
    for (size_t i = 0; i < key.size(); ++i) {
        inner[i] ^= key[i];
        outer[i] ^= key[i];
    }
    append(inner, data);
    uint8_t mid[20];
    peer_hash(type, inner, mid);
    outer.insert(outer.end(), mid, mid + kEngines[type].digest_len);
    peer_hash(type, outer, out);
}

void run_generic(Recipe &r) {
    const uint8_t which = r.u8() % 3;  // hashbuf, keyed hash, HMAC
    const int32_t type = pick_type(r);
    const uint8_t nulls = r.u8();  // rarely null data, out or key
    const size_t data_len = r.length(kMaxMessage);
    const Bytes data = r.bytes(data_len);
    const size_t key_len = r.length(200);
    const Bytes key = r.bytes(key_len);
    const uint32_t out_len = r.u8() % 48;
    Buf data_buf(data, r.offset()), key_buf(key, r.offset()), out(out_len);
    std::memset(out.data(), 0x5a, out_len);
    const bool null_data = nulls == 1, null_out = nulls == 2, null_key = nulls == 3;
    const void *d = null_data ? nullptr : data_buf.data();
    const void *k = null_key ? nullptr : key_buf.data();
    void *o = null_out ? nullptr : out.data();
    const jx_md_type t = static_cast<jx_md_type>(type);

    int32_t got;
    if (which == 0) got = kt_md_hashbuf(d, uint32_t(data_len), o, out_len, t);
    else if (which == 1) got = kt_md_keyed_hash(d, uint32_t(data_len), k, uint32_t(key_len), o, out_len, t);
    else got = kt_md_hmac(d, uint32_t(data_len), k, uint32_t(key_len), o, out_len, t);

    const bool known = type >= 0 && type <= 2;
    const uint32_t digest_len = known ? uint32_t(kEngines[type].digest_len) : 0;
    int32_t expect = int32_t(digest_len);
    if (null_data || null_out || !known || out_len < digest_len || (which != 0 && (null_key || key_len == 0)))
        expect = KT_MD_EINVAL;
    else if (which == 2 && key_len > 64) expect = KT_MD_EKEYLEN;
    FUZZ_CHECK(got == expect);

    Bytes want(out_len, 0x5a);
    if (expect > 0) {
        uint8_t digest[20];
        if (!peer_hash(type, {}, digest)) return;  // no peer for this algorithm
        if (which == 0) {
            peer_hash(type, data, digest);
        } else if (which == 1) {  // key, the method's pad, data, key
            Bytes msg = key;
            absorb_pad(type, true, msg);
            append(msg, data);
            append(msg, key);
            peer_hash(type, msg, digest);
        } else {
            peer_hmac(type, key, data, digest);
        }
        std::memcpy(want.data(), digest, digest_len);
    }
    // Nothing is written on failure, and nothing past the digest on success.
    if (!null_out) FUZZ_SAME(out.data(), want.data(), out_len, "generic digest output");
}

// --- digest objects --------------------------------------------------------

// One object under test and the bytes its running context has absorbed.
struct Participant {
    ktDigest *handle = nullptr;              // the C interface (participant 0)
    std::unique_ptr<ktDigestContainer> box;  // or a container
    Bytes absorbed;

    void init() {
        handle ? ktDigestInit(handle) : box->Init();
        absorbed.clear();
    }
    void update(const uint8_t *p, uint32_t n) { handle ? ktDigestUpdate(handle, p, n) : box->Update(p, n); }
    void pad() { handle ? ktDigestPad(handle) : box->Pad(); }
    void end(uint8_t *out) { handle ? ktDigestEnd(handle, out) : box->End(out); }
    void hash(const uint8_t *p, uint32_t n, uint8_t *out) {
        handle ? ktDigestHash(handle, p, n, out) : box->Hash(p, n, out);
    }
};

void run_objects(Recipe &r) {
    const int32_t type = pick_type(r);
    const jx_md_type t = static_cast<jx_md_type>(type);
    ktDigest *handle = ktNewDigest(t);
    if (type != 1 && type != 2) {  // only MD5 and SHA-1 objects exist
        FUZZ_CHECK(handle == nullptr);
        ktDigestContainer none(t);
        FUZZ_CHECK(!none.OK() && none.Algorithm() == jx_md_type(-1) && none.DigestSize() == 0);
        ktDigestContainer copy(none);
        FUZZ_CHECK(!copy.OK() && copy.BlockSize() == 0);
        FUZZ_CHECK(ktDigestAlgorithm(nullptr) == jx_md_type(-1) && ktDigestDigestSize(nullptr) == 0);
        return;
    }
    FUZZ_CHECK(handle != nullptr);
    const uint32_t digest_len = type == 1 ? 16 : 20;
    FUZZ_CHECK(ktDigestAlgorithm(handle) == t && ktDigestDigestSize(handle) == digest_len &&
               ktDigestBlockSize(handle) == 64);

    std::vector<Participant> all(1);
    all[0].handle = handle;
    all[0].init();
    for (unsigned op = 0, num_ops = r.u8() % 16; op < num_ops; ++op) {
        const uint8_t kind = r.u8();
        Participant &p = all[r.u8() % all.size()];
        Buf out(digest_len);
        switch (kind % 8) {
            case 0:
            case 1:
            case 2: {
                const Bytes msg = r.bytes(r.length(kMaxMessage));
                Buf piece(msg, r.offset());
                p.update(piece.data(), uint32_t(msg.size()));
                append(p.absorbed, msg);
                break;
            }
            case 3:  // both objects pad in the standard way
                p.pad();
                absorb_pad(type, false, p.absorbed);
                break;
            case 4:
                p.end(out.data());
                expect_digest(type, p.absorbed, out.data(), "digest object End");
                p.init();
                break;
            case 5: {
                const Bytes msg = r.bytes(r.length(kMaxMessage));
                Buf whole(msg, r.offset());
                p.hash(whole.data(), uint32_t(msg.size()), out.data());
                expect_digest(type, msg, out.data(), "digest object Hash");
                p.init();
                break;
            }
            case 6:
            case 7: {  // a deep copy of the running context: constructed or assigned
                if (all.size() >= 4) break;
                Participant c;
                if (p.box) {
                    c.box.reset(kind & 8 ? new ktDigestContainer(*p.box) : new ktDigestContainer(t));
                    if (!(kind & 8)) *c.box = *p.box;
                } else {  // from the C handle: through a container fed the same bytes
                    c.box.reset(new ktDigestContainer(t));
                    c.box->Init();
                    c.box->Update(p.absorbed.data(), uint32_t(p.absorbed.size()));
                }
                FUZZ_CHECK(c.box->OK() && c.box->Algorithm() == t && c.box->DigestSize() == digest_len);
                c.absorbed = p.absorbed;
                all.push_back(std::move(c));
                break;
            }
        }
    }
    for (Participant &p : all) {
        Buf out(digest_len);
        p.end(out.data());
        expect_digest(type, p.absorbed, out.data(), "digest object at the end");
    }
    ktDeleteDigest(handle);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Recipe r(data, size);
    const uint8_t part = r.u8();
    fuzz::ScopedMask mask(fuzz::pick_mask(r, {0, kt::kCpuShani}));
    switch (part % 3) {
        case 0: run_engine(r); break;
        case 1: run_generic(r); break;
        default: run_objects(r); break;
    }
    return 0;
}
