// cbc_scheme_checks.h - the library's CBC scheme, checked once for every
// cipher that uses it: in place, whole blocks only, the tail after the last
// whole block untouched, nothing done below one block, the IV left holding the
// last ciphertext block, pieces chaining through a shared IV buffer, and the
// same bytes at any alignment. The expected bytes come from textbook CBC over
// a single-block function from an independent source.
#ifndef KTBCRYPT_CBC_SCHEME_CHECKS_H
#define KTBCRYPT_CBC_SCHEME_CHECKS_H

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <functional>
#include <random>
#include <string>

#include "cpu.h"
#include "test_util.h"

struct CbcCipher {
    std::string name;
    size_t block_len;
    // The library's CBC calls with the prockey bound: (data, len, iv).
    std::function<void(uint8_t *, int32_t, uint8_t *)> encrypt, decrypt;
    // One raw block, out of place: the reference the chaining is built on.
    std::function<void(const uint8_t *, uint8_t *)> reference_encrypt;
};

// Textbook CBC over the reference block function, whole blocks only.
inline Bytes reference_cbc_encrypt(const CbcCipher &c, const Bytes &plain, Bytes iv) {
    const size_t n = c.block_len;
    Bytes out = plain;
    for (size_t at = 0; at + n <= out.size(); at += n) {
        uint8_t block[16];
        for (size_t i = 0; i < n; ++i) block[i] = uint8_t(out[at + i] ^ iv[i]);
        c.reference_encrypt(block, out.data() + at);
        std::copy(out.begin() + at, out.begin() + at + n, iv.begin());
    }
    return out;
}

// Lengths with no whole block: zero, negative, and short of one block. Data
// (two blocks of it, so a call that ignored the length would show) and IV
// must stay exactly as they were, and nothing around them may be touched.
inline void check_cbc_short_lengths(const CbcCipher &c, std::mt19937 &rng) {
    const int32_t n = static_cast<int32_t>(c.block_len);
    for (int32_t len : {0, 1, n - 1, -1, -n, -2 * n, INT32_MIN}) {
        SCOPED_TRACE("length " + std::to_string(len));
        const Bytes plain = random_bytes(rng, 2 * c.block_len), iv0 = random_bytes(rng, c.block_len);
        for (bool enc : {true, false}) {
            Guarded data(plain), iv(iv0);
            (enc ? c.encrypt : c.decrypt)(data.data(), len, iv.data());
            EXPECT_EQ(hex(data.payload()), hex(plain)) << (enc ? "encrypt" : "decrypt");
            EXPECT_EQ(hex(iv.payload()), hex(iv0)) << (enc ? "encrypt" : "decrypt");
            EXPECT_TRUE(data.intact() && iv.intact());
        }
    }
}

// Whole blocks plus a partial tail, at every alignment of data and IV: the
// blocks match the reference, the tail is untouched, the IV ends on the last
// ciphertext block in both directions, and decryption with a fresh copy of
// the starting IV gives the plaintext back.
inline void check_cbc_against_reference(const CbcCipher &c, std::mt19937 &rng) {
    const size_t n = c.block_len;
    for (size_t blocks : {1, 2, 3, 7, 40}) {
        for (size_t tail : {size_t(0), size_t(1), n / 2, n - 1}) {
            const Bytes plain = random_bytes(rng, blocks * n + tail), iv0 = random_bytes(rng, n);
            const Bytes expect = reference_cbc_encrypt(c, plain, iv0);
            const std::string last_block = hex(expect.data() + (blocks - 1) * n, n);
            for (size_t data_off : {0, 1, 2, 3}) {
                for (size_t iv_off : {0, 1, 3}) {
                    SCOPED_TRACE(std::to_string(blocks) + " blocks + " + std::to_string(tail) +
                                 ", data at +" + std::to_string(data_off) + ", iv at +" +
                                 std::to_string(iv_off));
                    Guarded data(plain, data_off), iv(iv0, iv_off), iv_dec(iv0, iv_off);
                    if (data_off == 0 && iv_off == 0) {  // the word-wise XOR path really runs
                        ASSERT_EQ(reinterpret_cast<uintptr_t>(data.data()) & 3, 0u);
                        ASSERT_EQ(reinterpret_cast<uintptr_t>(iv.data()) & 3, 0u);
                    }
                    const int32_t len = static_cast<int32_t>(plain.size());
                    c.encrypt(data.data(), len, iv.data());
                    ASSERT_EQ(hex(data.payload()), hex(expect));  // includes the untouched tail
                    EXPECT_EQ(hex(iv.payload()), last_block);
                    c.decrypt(data.data(), len, iv_dec.data());
                    EXPECT_EQ(hex(data.payload()), hex(plain));
                    EXPECT_EQ(hex(iv_dec.payload()), last_block);
                    EXPECT_TRUE(data.intact() && iv.intact() && iv_dec.intact());
                }
            }
        }
    }
}

// One call over a message equals calls over its pieces (whole blocks each,
// the last with a tail) sharing one IV buffer, in both directions.
inline void check_cbc_pieces(const CbcCipher &c, std::mt19937 &rng) {
    const size_t n = c.block_len;
    for (int trial = 0; trial < 20; ++trial) {
        const size_t blocks = 1 + rng() % 24;
        const Bytes plain = random_bytes(rng, blocks * n + rng() % n), iv0 = random_bytes(rng, n);
        Bytes whole = plain, whole_iv = iv0;
        c.encrypt(whole.data(), static_cast<int32_t>(whole.size()), whole_iv.data());

        Bytes pieces = plain, iv = iv0;
        std::vector<size_t> cuts{0};  // piece boundaries, in bytes
        for (size_t at = 0; at < blocks;) {
            at = std::min(blocks, at + 1 + rng() % 5);
            cuts.push_back(at == blocks ? plain.size() : at * n);
        }
        for (size_t i = 1; i < cuts.size(); ++i)
            c.encrypt(pieces.data() + cuts[i - 1], static_cast<int32_t>(cuts[i] - cuts[i - 1]), iv.data());
        ASSERT_EQ(hex(pieces), hex(whole)) << "encrypt, " << cuts.size() - 1 << " pieces";
        ASSERT_EQ(hex(iv), hex(whole_iv));

        iv = iv0;
        for (size_t i = 1; i < cuts.size(); ++i)
            c.decrypt(pieces.data() + cuts[i - 1], static_cast<int32_t>(cuts[i] - cuts[i - 1]), iv.data());
        ASSERT_EQ(hex(pieces), hex(plain)) << "decrypt, " << cuts.size() - 1 << " pieces";
        ASSERT_EQ(hex(iv), hex(whole_iv));
    }
}

inline void check_cbc_scheme(const CbcCipher &c, uint32_t seed) {
    SCOPED_TRACE(c.name);
    std::mt19937 rng(seed);
    check_cbc_short_lengths(c, rng);
    check_cbc_against_reference(c, rng);
    check_cbc_pieces(c, rng);
}

// The calls a cipher makes by default (its fast or length-chosen paths) give
// the same data and IV bytes as the portable code (the CPU-feature hook at
// mask 0), over random lengths from none to |max_blocks| whole blocks plus a
// tail, at random alignments, in both directions.
inline void check_cbc_paths_agree(const CbcCipher &c, uint32_t seed, size_t max_blocks) {
    SCOPED_TRACE(c.name);
    std::mt19937 rng(seed);
    const size_t n = c.block_len;
    for (int trial = 0; trial < 200; ++trial) {
        const size_t len = trial < 40 ? trial * n / 2 : rng() % ((max_blocks + 1) * n);
        const size_t off = rng() % 4;
        const Bytes plain = random_bytes(rng, len + off), iv0 = random_bytes(rng, n);
        SCOPED_TRACE("length " + std::to_string(len) + " at +" + std::to_string(off));
        Bytes data[2] = {plain, plain}, iv[2] = {iv0, iv0};
        for (int portable = 0; portable < 2; ++portable) {
            kt::cpu_force_portable(portable == 1);
            c.encrypt(data[portable].data() + off, static_cast<int32_t>(len), iv[portable].data());
        }
        ASSERT_EQ(hex(data[0]), hex(data[1])) << "encrypt";
        ASSERT_EQ(hex(iv[0]), hex(iv[1])) << "encrypt";
        for (int portable = 0; portable < 2; ++portable) {
            kt::cpu_force_portable(portable == 1);
            iv[portable] = iv0;
            c.decrypt(data[portable].data() + off, static_cast<int32_t>(len), iv[portable].data());
        }
        kt::cpu_force_portable(false);
        ASSERT_EQ(hex(data[0]), hex(plain)) << "decrypt";
        ASSERT_EQ(hex(data[1]), hex(plain)) << "decrypt";
        ASSERT_EQ(hex(iv[0]), hex(iv[1])) << "decrypt";
    }
}

#endif  // KTBCRYPT_CBC_SCHEME_CHECKS_H
