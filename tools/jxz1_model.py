#!/usr/bin/env python3
"""jxz1_model.py - a slow model of the jxz1 generator written from its
definition, bit by bit, sharing no code with the library: the register is a
96-bit integer V, a clock multiplies it by x one bit at a time eight times
modulo P(x) = x^96 + q(x), and the filter and key-block update work on the
register image. It prints the known-answer vectors of tests/test_jxz1.cpp.

    tools/jxz1_model.py     print the vectors as C++ table rows
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from jxz1_poly import derive_f, derive_q  # noqa: E402

Q = derive_q()[1]
F = derive_f()
P = (1 << 96) | Q
MASK32 = 0xFFFFFFFF


def times_x8(v):
    for _ in range(8):
        v <<= 1
        if v >> 96:
            v ^= P
    return v


def image(v):
    """The 12 register bytes: V little-endian, so byte 0 is A's top byte."""
    return v.to_bytes(12, "little")


def words(v):
    img = image(v)
    return [int.from_bytes(img[4 * i:4 * i + 4], "big") for i in range(3)]


def add_words(key_block, v):
    a, b, c = words(v)
    s = [int.from_bytes(key_block[4 * i:4 * i + 4], "big") for i in range(4)]
    s = [(s[0] + a) & MASK32, (s[1] + b) & MASK32, (s[2] + c) & MASK32,
         (s[3] + (a ^ b ^ c)) & MASK32]
    return b"".join(x.to_bytes(4, "big") for x in s)


def load_keys(k1, k2):
    img = bytearray((k1[i] + k2[i]) & 255 for i in range(6)) + bytearray(k2)
    if img[8:12] == b"\0\0\0\0":
        img[8:12] = F.to_bytes(4, "big")
    v = int.from_bytes(img, "little")
    key_block = bytes(16)
    for _ in range(10):
        v = times_x8(v)
        key_block = add_words(key_block, v)
    return v, key_block


def genblocks(v, key_block, data):
    out = bytearray(data)
    for at in range(0, len(data) - len(data) % 12, 12):
        img = image(v)
        for j in range(12):
            t = key_block[img[j] & 15]
            out[at + j] ^= img[j] ^ t ^ key_block[t & 15]
        v = times_x8(v)
        key_block = add_words(key_block, v)
    return v, key_block, bytes(out)


VECTORS = [
    ("000000000000", "000000000000", bytes(60)),
    ("010203040506", "0a0b0c0d0e0f", bytes(60)),
    ("ffffffffffff", "ffffffffffff", bytes(range(60))),
    ("6b6579206f6e", "2a2a00000000", b"jxz1 known-answer text, five blocks of twelve bytes each...."),
    ("f0e1d2c3b4a5", "96877869a5b4", bytes(range(255, 195, -1))),
]


def main():
    print("// q = 0x%024x, F = 0x%08x" % (Q, F))
    for k1, k2, data in VECTORS:
        assert len(data) == 60
        v, kb = load_keys(bytes.fromhex(k1), bytes.fromhex(k2))
        reg = "{0x%08x, 0x%08x, 0x%08x}" % tuple(words(v))
        v2, kb2, out = genblocks(v, kb, data)
        reg2 = "{0x%08x, 0x%08x, 0x%08x}" % tuple(words(v2))
        print('    {"%s", "%s", %s, "%s",\n     "%s",\n     "%s",\n     %s, "%s"},'
              % (k1, k2, reg, kb.hex(), data.hex(), out.hex(), reg2, kb2.hex()))


if __name__ == "__main__":
    main()
