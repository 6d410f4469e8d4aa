// cbc.h - the library's CBC mode (NIST SP 800-38A) for every block cipher
// but DES, written once over the block function a path offers. The scheme:
// in place, whole blocks only, the bytes after the last whole block
// untouched, a length below one block changes neither data nor IV, and the
// IV ends holding the last ciphertext block. Decryption walks from the end,
// a batch of blocks at a time, so that in place it needs to save only the
// last ciphertext block. Not installed; nothing here is exported.
#ifndef KTBCRYPT_CBC_H
#define KTBCRYPT_CBC_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "internal.h"

// The drivers are inlined into the path's function that calls them, so that
// they are compiled for that path's instruction set (a target attribute is
// not inherited by a function that is not inlined).
#if defined(__GNUC__)
#define KT_CBC_INLINE inline __attribute__((always_inline))
#else
#define KT_CBC_INLINE inline
#endif

// A path's chain or block may be a vector value, which the drivers pass
// around although they are not compiled for the vector unit themselves; on
// 32-bit x86 GCC warns that such a value changes the calling convention.
// No such call remains: the drivers are always inlined into the path.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace kt {
namespace cbc {

// Encryption. A path E offers
//   typename E::Chain                  what one block passes to the next;
//   Chain start(const uint8_t *iv, const uint8_t *first) const
//                                      the chain into block 0;
//   Chain step(Chain c, uint8_t *block, const uint8_t *next) const
//                                      encrypts |block| chained with |c| in
//                                      place and returns the chain into the
//                                      block at |next|, which it may already
//                                      fold in (the next plaintext block);
//   Last last(Chain c, uint8_t *block) const
//                                      the same for the last block; Last is
//                                      any type that holds its ciphertext
//                                      (Chain, where that does);
//   void store(uint8_t *iv, Last c) const
//                                      writes that ciphertext to |iv|.
//
// A path whose block code is large may instead declare
//   static constexpr bool kStepsToTheEnd = true;
// and take every block through step(), |next| null for the last one, whose
// returned chain store() then takes: its block code is compiled once rather
// than in step() and last() both. It needs no last().
namespace detail {
template <typename E, typename = void>
struct StepsToTheEnd {
    static constexpr bool value = false;
};
template <typename E>
struct StepsToTheEnd<E, decltype(void(E::kStepsToTheEnd))> {
    static constexpr bool value = E::kStepsToTheEnd;
};
}  // namespace detail

template <size_t N, typename E>
KT_CBC_INLINE void encrypt(uint8_t *data, int32_t len, uint8_t *iv, const E &e) {
    if (len < static_cast<int32_t>(N)) return;
    const size_t num_blocks = static_cast<size_t>(len) / N;
    typename E::Chain c = e.start(iv, data);
    uint8_t *p = data;
    if constexpr (detail::StepsToTheEnd<E>::value) {
        for (size_t left = num_blocks;; p += N) {  // the exit test is step's own, so the two merge
            const uint8_t *next = --left > 0 ? p + N : nullptr;
            c = e.step(c, p, next);
            if (next == nullptr) break;
        }
        e.store(iv, c);
    } else {
        for (size_t i = 1; i < num_blocks; ++i, p += N) c = e.step(c, p, p + N);
        e.store(iv, e.last(c, p));
    }
}

namespace detail {
// Blocks 0..n-1 are still ciphertext: decrypts batches of W from the end
// while W remain, and returns how many are left.
template <size_t N, size_t W, typename D>
KT_CBC_INLINE size_t decrypt_from_end(const D &d, uint8_t *data, size_t n, const uint8_t *iv) {
    for (; n >= W; n -= W) {
        uint8_t *p = data + N * (n - W);
        d.template batch<W>(p, n > W ? p - N : iv);
    }
    return n;
}

template <size_t...>
struct Widths;
template <size_t W>
struct Widths<W> {
    static constexpr bool ok = W == 1;
};
template <size_t W, size_t V, size_t... Rest>
struct Widths<W, V, Rest...> {
    static constexpr bool ok = W > V &&Widths<V, Rest...>::ok;
};
}  // namespace detail

// Decryption. A path D offers, for each width W in |Widths| (strictly
// decreasing, ending with 1),
//   void batch<W>(uint8_t *p, const uint8_t *prev) const
// which decrypts the W blocks at |p| in place and XORs block 0 with the W
// bytes at |prev| (the ciphertext block before |p|, or the IV) and block j
// with block j - 1 as it was on entry: it reads all its input before it
// writes the first byte, or stores from the last block back. The driver
// takes the widest batch while enough blocks remain, from the end. A batch
// that loads |prev| together with its own blocks asks adjacent() first.
template <size_t N, size_t... Widths, typename D>
KT_CBC_INLINE void decrypt(uint8_t *data, int32_t len, uint8_t *iv, const D &d) {
    static_assert(sizeof...(Widths) > 0 && detail::Widths<Widths...>::ok,
                  "batch widths strictly decreasing, the last one 1");
    if (len < static_cast<int32_t>(N)) return;
    size_t n = static_cast<size_t>(len) / N;
    uint8_t last[N];
    std::memcpy(last, data + N * (n - 1), N);
    ((n = detail::decrypt_from_end<N, Widths>(d, data, n, iv)), ...);
    std::memcpy(iv, last, N);
}

// Whether the N bytes at |prev| end where |p| starts: the ciphertext before
// a batch, or an IV that happens to lie there. Compared as integers, since
// p - N need not point into the caller's buffer.
template <size_t N>
inline bool adjacent(const uint8_t *prev, const uint8_t *p) {
    return reinterpret_cast<uintptr_t>(prev) + N == reinterpret_cast<uintptr_t>(p);
}

// ---------------------------------------------------------------------------
// A cipher whose only form is one block in place: Fn(uint8_t *block).

template <size_t N, typename Fn>
struct BlockEncrypt {
    using Chain = const uint8_t *;  // the ciphertext block before, or the IV
    Fn fn;
    KT_CBC_INLINE Chain start(const uint8_t *iv, const uint8_t *) const { return iv; }
    KT_CBC_INLINE Chain step(Chain c, uint8_t *block, const uint8_t *) const { return last(c, block); }
    KT_CBC_INLINE Chain last(Chain c, uint8_t *block) const {
        xor_into(block, c, N);
        fn(block);
        return block;
    }
    KT_CBC_INLINE void store(uint8_t *iv, Chain c) const { std::memcpy(iv, c, N); }
};

template <size_t N, typename Fn>
struct BlockDecrypt {
    Fn fn;
    template <size_t W>
    KT_CBC_INLINE void batch(uint8_t *p, const uint8_t *prev) const {
        static_assert(W == 1, "one block at a time");
        fn(p);
        xor_into(p, prev, N);
    }
};

}  // namespace cbc

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// CBC over a one-block function, |fn|(uint8_t *block) in place.
template <size_t N, typename Fn>
inline void cbc_encrypt(uint8_t *data, int32_t len, uint8_t *iv, Fn fn) {
    cbc::encrypt<N>(data, len, iv, cbc::BlockEncrypt<N, Fn>{fn});
}
template <size_t N, typename Fn>
inline void cbc_decrypt(uint8_t *data, int32_t len, uint8_t *iv, Fn fn) {
    cbc::decrypt<N, 1>(data, len, iv, cbc::BlockDecrypt<N, Fn>{fn});
}

}  // namespace kt

#endif  // KTBCRYPT_CBC_H
