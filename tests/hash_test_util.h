// hash_test_util.h - what the hash engine tests share: a description of each
// engine's incremental interface, runners that feed one message whole, byte
// by byte, split at every offset and from unaligned buffers, and padding
// models written from the standards.
#ifndef KTBCRYPT_HASH_TEST_UTIL_H
#define KTBCRYPT_HASH_TEST_UTIL_H

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "test_util.h"

// OpenSSL's one-shot digest of |msg| with |md|: the peer of the hash tests.
inline Bytes openssl_digest(const EVP_MD *md, const Bytes &msg) {
    Bytes out(size_t(EVP_MD_get_size(md)));
    unsigned int n = 0;
    EVP_Digest(msg.data(), msg.size(), out.data(), &n, md, nullptr);
    return out;
}

struct HashEngine {
    const char *name;
    uint32_t (*state_size)();
    size_t digest_len;
    void (*init)(void *);
    void (*update)(void *, const void *, uint32_t);
    void (*final)(void *, void *);
    void (*oneshot)(const void *, uint32_t, void *);
};

inline const HashEngine kMD4Engine = {"MD4", ktMD4StateSize, 16, ktMD4Init, ktMD4Update, ktMD4Final, ktMD4};
inline const HashEngine kMD5Engine = {"MD5", ktMD5StateSize, 16, ktMD5Init, ktMD5Update, ktMD5Final, ktMD5};
inline const HashEngine kSHA1Engine = {"SHA-1",      ktSHA1StateSize, 20,    ktSHA1Init,
                                       ktSHA1Update, ktSHA1Final,     ktSHA1};

// A context on the heap at exactly the engine's size, so ASan sees overruns.
inline Bytes new_context(const HashEngine &e) { return Bytes(e.state_size(), 0xee); }

// Init, one Update per piece (pieces given as lengths; 0 is allowed), Final.
inline Bytes hash_pieces(const HashEngine &e, const uint8_t *msg, const std::vector<size_t> &pieces) {
    Bytes ctx = new_context(e), out(e.digest_len);
    e.init(ctx.data());
    size_t at = 0;
    for (size_t n : pieces) {
        e.update(ctx.data(), msg + at, static_cast<uint32_t>(n));
        at += n;
    }
    e.final(ctx.data(), out.data());
    return out;
}

inline Bytes hash_whole(const HashEngine &e, const Bytes &msg) {
    return hash_pieces(e, msg.data(), {msg.size()});
}

// Feeds |msg| every way that must give |expected_hex|: the one-shot, one
// Update, byte by byte, in two pieces split at each offset (with an empty
// Update at the split), and from buffers misaligned by 1 to 3 bytes.
inline void expect_digest_every_way(const HashEngine &e, const Bytes &msg, const std::string &expected_hex) {
    Bytes out(e.digest_len);
    e.oneshot(msg.data(), static_cast<uint32_t>(msg.size()), out.data());
    EXPECT_EQ(hex(out), expected_hex) << "one-shot";
    EXPECT_EQ(hex(hash_whole(e, msg)), expected_hex) << "one Update";
    EXPECT_EQ(hex(hash_pieces(e, msg.data(), std::vector<size_t>(msg.size(), 1))), expected_hex)
        << "byte by byte";
    for (size_t cut = 0; cut <= msg.size(); ++cut)
        EXPECT_EQ(hex(hash_pieces(e, msg.data(), {cut, 0, msg.size() - cut})), expected_hex)
            << "split at " << cut;
    for (size_t offset = 1; offset < 4; ++offset) {
        Bytes shifted(offset + msg.size());
        std::copy(msg.begin(), msg.end(), shifted.begin() + offset);
        EXPECT_EQ(hex(hash_pieces(e, shifted.data() + offset, {msg.size()})), expected_hex)
            << "at offset " << offset;
    }
}

// Random messages of every length up to 300 and a few long ones, each split
// at random points and placed at a random alignment, against |peer|.
inline void expect_agrees_with_peer(const HashEngine &e, const std::function<Bytes(const Bytes &)> &peer,
                                    unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 300; ++n) lengths.push_back(n);
    for (size_t n : {1000, 4095, 4096, 4097, 20000}) lengths.push_back(n);
    for (size_t len : lengths) {
        const size_t offset = rng() % 4;
        Bytes buf = random_bytes(rng, offset + len);
        const Bytes msg(buf.begin() + long(offset), buf.end());
        std::vector<size_t> pieces;
        for (size_t left = len; left > 0;) {
            const size_t n = std::min<size_t>(rng() % 3 == 0 ? 0 : rng() % 150, left);
            pieces.push_back(n);
            left -= n;
        }
        ASSERT_EQ(hex(hash_pieces(e, buf.data() + offset, pieces)), hex(peer(msg)))
            << e.name << " length " << len;
    }
}

// The standard MD4/MD5 (little-endian length) or SHA-1 (big-endian length)
// padding of a message of |len| bytes, from RFC 1320/1321 §3.1-3.2 and
// FIPS 180-1 §4.
inline Bytes standard_padding(size_t len, bool big_endian_length) {
    Bytes pad{0x80};
    while ((len + pad.size()) % 64 != 56) pad.push_back(0);
    const uint64_t bits = uint64_t(len) * 8;
    for (int i = 0; i < 8; ++i) pad.push_back(uint8_t(bits >> (big_endian_length ? 8 * (7 - i) : 8 * i)));
    return pad;
}

// The bytes a SHA-1 context has absorbed after |msg| and ktSHA1Pad: the
// pending tail of |msg| is copied into a block with 0x80 and the bit count,
// and that block is absorbed after the tail (twice when the tail leaves no
// room for the count, the second block counting the first).
inline Bytes sha1_pad_absorption(const Bytes &msg) {
    Bytes absorbed = msg;
    const size_t n = msg.size() % 64;
    Bytes block(64, 0);
    std::copy(msg.end() - long(n), msg.end(), block.begin());
    block[n] = 0x80;
    if (n >= 56) {
        absorbed.insert(absorbed.end(), block.begin(), block.end());
        block.assign(64, 0);
    }
    const uint64_t bits = uint64_t(absorbed.size()) * 8;
    for (int i = 0; i < 8; ++i) block[56 + i] = uint8_t(bits >> (8 * (7 - i)));
    absorbed.insert(absorbed.end(), block.begin(), block.end());
    return absorbed;
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline Bytes repeat(uint8_t b, size_t n) { return Bytes(n, b); }

// A message given as text, without its NUL.
inline Bytes text(const char *s) { return Bytes(s, s + std::strlen(s)); }

// The block buffer of the MD5 and SHA-1 contexts (sixteen host-order words
// at |buffer_offset|, bytes packed little- or big-endian): a block completed
// in the buffer stays there behind the pending bytes, whose word is zero past
// them; whole blocks passed straight from the caller never enter it; and
// Final leaves the last padded block there.
inline void expect_block_buffer_layout(const HashEngine &e, size_t buffer_offset, bool big_endian) {
    auto words = [big_endian](const uint8_t *block) {
        std::vector<uint32_t> w(16);
        for (int i = 0; i < 16; ++i) {
            const uint8_t *b = block + 4 * i;
            w[size_t(i)] = big_endian
                               ? uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]
                               : uint32_t(b[3]) << 24 | uint32_t(b[2]) << 16 | uint32_t(b[1]) << 8 | b[0];
        }
        return w;
    };
    struct Case {
        std::vector<size_t> pieces;
        int buffered_block;  // offset of the last block compressed from the buffer, -1 if none
    };
    const Case cases[] = {
        {{60, 11}, 0},         // 4 bytes complete the first block, 7 stay pending
        {{10, 123}, 0},        // then a whole block straight from the caller, 5 pending
        {{64, 3}, -1},         // the first block never enters the buffer
        {{5, 59, 64, 68}, 0},  // 4 pending: one whole word
        {{100, 20}, -1},       // 56 pending: Final needs a second block
    };
    std::mt19937 rng(1321);
    const Bytes msg = random_bytes(rng, 200);
    for (const Case &c : cases) {
        size_t len = 0;
        for (size_t n : c.pieces) len += n;
        SCOPED_TRACE(testing::Message() << "length " << len);
        Bytes ctx = new_context(e), out(e.digest_len);
        e.init(ctx.data());
        for (size_t at = 0, i = 0; i < c.pieces.size(); at += c.pieces[i++])
            e.update(ctx.data(), msg.data() + at, uint32_t(c.pieces[i]));
        Bytes image(64, 0);
        if (c.buffered_block >= 0) std::copy_n(msg.begin() + c.buffered_block, 64, image.begin());
        const size_t pending = len % 64;
        std::copy_n(msg.begin() + long(len - pending), pending, image.begin());
        std::fill(image.begin() + long(pending), image.begin() + long((pending + 3) / 4 * 4), 0);
        const auto buffer = [&] {  // host-order words
            std::vector<uint32_t> w(16);
            std::memcpy(w.data(), ctx.data() + buffer_offset, 64);
            return w;
        };
        EXPECT_EQ(buffer(), words(image.data())) << "after Update";

        e.final(ctx.data(), out.data());
        const Bytes padded =
            concat({Bytes(msg.begin(), msg.begin() + long(len)), standard_padding(len, big_endian)});
        EXPECT_EQ(buffer(), words(padded.data() + padded.size() - 64)) << "after Final";
    }
}

#endif
