"""jxz1: the library's known answers (written by tools/jxz1_model.py, a slow
model from the definition), and the model itself on random keys, data and
pieces when the tests run from a checkout. No other peer exists."""
import struct
import sys

import pytest

import ktbcrypt
from conftest import TOOLS, encrypt, piece_limits, pieces, random_bytes, rng

# (key1, key2, register words after load, key block, data, out, register
# words after, key block after); five blocks of data each.
VECTORS = [
    ("000000000000", "000000000000", (0xd921df35, 0xef16b055, 0xf9bbe729),
     "15c71ab35da6ad75a3a8325da19958d1", "00" * 60,
     "d293c93ef922035ef27f3422c8dd6dbcda8adce2a2280a67a3e3d3559b8fcbe6779a4a63f2622f9a3583627bf56b"
     "6f2534abd70a0b8bd7038ac49af7",
     (0xfda9858f, 0x79e49793, 0x6f146751), "c9ad5bd4e84a47b361b2bc8c9301b99b"),
    ("010203040506", "0a0b0c0d0e0f", (0x5f0b5826, 0x691757e0, 0xb6fd480c),
     "912917c816aea47212fc38626bc1651e", "00" * 60,
     "247e5d94fe72325804154d05b073890123e3587bfb3f83803a0a68fa10e16eca60aa1ef09a4219ac0db0f0f73d83"
     "910abf87ad5f11b48425b144e2c4",
     (0x851a1aef, 0x0faa7ea4, 0x3c608e92), "9fadae551c864cf75cc5a39552bcd44f"),
    ("ffffffffffff", "ffffffffffff", (0x8400c41e, 0xa02e939a, 0x0d2a623a),
     "0df2d4dc3eb6160f7e99fd67cea25b5c", bytes(range(60)).hex(),
     "e1aea3210b1787c2737c826eb756146b4bbb7ab4433abfff4a82a6160bdccc504a486ecaea23f31a5d241590c74f"
     "6c8263ea1bb157548fa58d62f132",
     (0x7e368ed1, 0x9019a0db, 0x0219b877), "8a7e10d32f5b305e267305664971376d"),
    ("6b6579206f6e", "2a2a00000000", (0x209da7d9, 0x2c540f43, 0xb8c8b09c),
     "f010e1c57ad78334851c749727b6eec2",
     b"jxz1 known-answer text, five blocks of twelve bytes each....".hex(),
     "4ad093d31f31423e9df49dee0789db34b44c94dcd4eef4fca2d71f2637213bd89f8824e54975ee3a27d7cd77bff3"
     "e3b8cad46526c75a87ba885f356f",
     (0xbc1cd363, 0xbf711d8e, 0x1b9b4030), "e2c2fb7407bcaf6fddc893f50c2674c0"),
    ("f0e1d2c3b4a5", "96877869a5b4", (0x35274a9d, 0xbbd801ff, 0x611de000),
     "c7e8f4a2a5541db0ce19377a8ec0fc24", bytes(range(255, 195, -1)).hex(),
     "3bae30660d10de86b0ec6283f60779e00a5a482d144b8c0d0b6553e8b5b715e52a02a859a3e3eeb496be954415a4"
     "2dc1a19c9789ce24f08ea5b05be2",
     (0x4d809bc5, 0xed8dd831, 0xf71d8538), "f81c89387a19cd79ec06cd87e142825a"),
]


def register(words):
    return struct.pack("=3I", *words)  # three words in the host's byte order


@pytest.mark.parametrize("v", VECTORS, ids=[v[0] + "/" + v[1] for v in VECTORS])
def test_known_answers(v):
    k1, k2, reg, kb, data, out, reg_after, kb_after = v
    cipher = ktbcrypt.Jxz1(bytes.fromhex(k1), bytes.fromhex(k2))
    assert cipher.register == register(reg)
    assert cipher.key_block.hex() == kb
    c = cipher.encryptor()
    assert c.encrypt(bytes.fromhex(data)).hex() == out
    assert (c.register, c.key_block.hex()) == (register(reg_after), kb_after)
    assert (cipher.register, cipher.key_block.hex()) == (register(reg), kb)
    # Resumed from the saved state, in pieces of whole blocks, in place.
    r = ktbcrypt.Jxz1.from_state(register(reg), bytes.fromhex(kb)).decryptor()
    buf = bytearray.fromhex(data)
    for at, n in ((0, 24), (24, 12), (36, 0), (36, 24)):
        r.decrypt_into(memoryview(buf)[at:at + n])
    assert buf.hex() == out
    assert r.register == register(reg_after)


def test_agrees_with_the_slow_model():
    sys.path.insert(0, TOOLS)
    try:
        import jxz1_model
    except ImportError:
        pytest.skip("tools/jxz1_model.py is not beside these tests (not a checkout); "
                    "the known answers above still ran")
    finally:
        sys.path.remove(TOOLS)
    r = rng(96)
    for trial in range(30):
        k1, k2 = random_bytes(r, 6), random_bytes(r, 6)
        if trial % 5 == 0:
            k2 = k2[:2] + bytes(4)  # C falls back to F
        data = random_bytes(r, 12 * r.randint(0, 12))
        _, _, expect = jxz1_model.genblocks(*jxz1_model.load_keys(k1, k2), data)
        c, got, at = ktbcrypt.Jxz1(k1, k2).encryptor(), b"", 0
        for n in pieces(r, len(data) // 12, 4):
            got += c.encrypt(data[at:at + 12 * n])
            at += 12 * n
        assert got == expect, (k1.hex(), k2.hex())


def test_size_rules_and_copies():
    for a, b, which in ((bytes(5), bytes(6), "key1"), (bytes(6), bytes(7), "key2"),
                        (b"", bytes(6), "key1")):
        with pytest.raises(ValueError, match="^%s must be 6 bytes" % which):
            ktbcrypt.Jxz1(a, b)
    c = ktbcrypt.Jxz1(b"abcdef", b"ghijkl").encryptor()
    state = (c.register, c.key_block)
    for n in (1, 11, 13, 25):
        buf = bytearray(n)
        with pytest.raises(ValueError, match="whole 12-byte blocks"):
            c.encrypt_into(buf)
        assert buf == bytearray(n)
    assert (c.register, c.key_block) == state
    with pytest.raises(ValueError, match="key_block must be 16 bytes"):
        ktbcrypt.Jxz1.from_state(bytes(12), bytes(15))
    fork = c.copy()
    expect = c.encrypt(bytes(120))
    with piece_limits(0, 30):  # pieces of two blocks
        assert fork.encrypt(bytes(120)) == expect
    assert encrypt(ktbcrypt.Jxz1(b"abcdef", b"ghijkl"), bytes(120)) == expect
