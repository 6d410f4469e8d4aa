"""MD4, MD5 and SHA-1 in the shape of hashlib: MD5 and SHA-1 against hashlib
on random input in random pieces; MD4 against RFC 1320, and against hashlib
where OpenSSL 3's legacy provider gives it MD4 (cryptography has no MD4)."""
import array
import hashlib
import hmac

import pytest

import ktbcrypt
from conftest import piece_limits, pieces, random_bytes, rng

# RFC 1320, appendix A.5.
RFC1320 = [
    (b"", "31d6cfe0d16ae931b73c59d7e0c089c0"),
    (b"a", "bde52cb31de33e46245e05fbdbd6fb24"),
    (b"abc", "a448017aaf21d8525fc10ae87aa6729d"),
    (b"message digest", "d9130a8164549fe818874806e1c7014b"),
    (b"abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9"),
    (b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "043f8582f241db351ce627e153e7f0e4"),
    (b"1234567890" * 8, "e33b4ddc9c38f2199c3e7b164fcc0536"),
]

SHAPES = [("md4", ktbcrypt.md4, 16), ("md5", ktbcrypt.md5, 16), ("sha1", ktbcrypt.sha1, 20)]


try:
    # cryptography loads OpenSSL's legacy provider, which gives hashlib its
    # MD4 back in this process; without it the comparison below is skipped.
    import cryptography.hazmat.backends.openssl  # noqa: F401
except ImportError:  # pragma: no cover
    pass


def md4_peer():
    try:
        return hashlib.new("md4")
    except ValueError:
        return None


@pytest.mark.parametrize("name,ctor,size", SHAPES)
def test_attributes_match_hashlib_shape(name, ctor, size):
    h = ctor()
    assert (h.name, h.digest_size, h.block_size) == (name, size, 64)
    assert ktbcrypt.new(name.upper()).name == name
    assert ktbcrypt.algorithms_available == {"md4", "md5", "sha1"}


@pytest.mark.parametrize("msg,expect", RFC1320)
def test_md4_rfc1320_whole_bytewise_and_split(msg, expect):
    assert ktbcrypt.md4(msg).hexdigest() == expect
    h = ktbcrypt.md4()
    for b in msg:
        h.update(bytes([b]))
    assert h.hexdigest() == expect
    for at in range(len(msg) + 1):
        h = ktbcrypt.md4(msg[:at])
        h.update(msg[at:])
        assert h.hexdigest() == expect, at


def test_md4_against_hashlib_where_it_has_md4():
    if md4_peer() is None:
        pytest.skip("hashlib has no md4 here (OpenSSL 3 without the legacy provider); "
                    "MD4 is checked against RFC 1320 only")
    r = rng(1320)
    for n in (0, 55, 56, 64, 1000):
        msg = random_bytes(r, n)
        assert ktbcrypt.md4(msg).digest() == hashlib.new("md4", msg).digest()


@pytest.mark.parametrize("name", ["md5", "sha1"])
def test_agrees_with_hashlib_on_random_pieces(name):
    r = rng(1321)
    for trial in range(60):
        msg = random_bytes(r, r.randint(0, 700))
        ours, theirs = ktbcrypt.new(name), hashlib.new(name)
        at = 0
        for n in pieces(r, len(msg), 150):
            ours.update(msg[at:at + n])
            theirs.update(msg[at:at + n])
            at += n
            assert ours.digest() == theirs.digest()  # digest() leaves the object open
        assert ours.hexdigest() == theirs.hexdigest(), (trial, msg.hex())


@pytest.mark.parametrize("name,ctor,size", SHAPES)
def test_copy_is_independent(name, ctor, size):
    h = ctor(b"common prefix ")
    c = h.copy()
    h.update(b"one")
    c.update(b"two")
    assert h.digest() == ctor(b"common prefix one").digest()
    assert c.digest() == ctor(b"common prefix two").digest()


@pytest.mark.parametrize("name,ctor,size", SHAPES)
def test_every_buffer_kind_hashes_its_bytes(name, ctor, size):
    msg = bytes(range(200))
    expect = ctor(msg).digest()
    backing = bytearray(b"x" + msg)
    for data in (bytearray(msg), memoryview(msg), memoryview(backing)[1:],
                 array.array("B", msg), memoryview(array.array("I", msg[:200])).cast("B")):
        assert ctor(data).digest() == expect, type(data)


def test_bad_input_raises_like_hashlib():
    with pytest.raises(TypeError):
        ktbcrypt.sha1("text")
    with pytest.raises(TypeError):
        ktbcrypt.md5(42)
    with pytest.raises(BufferError):
        ktbcrypt.md5(memoryview(bytes(10))[::2])
    with pytest.raises(ValueError):
        ktbcrypt.new("sha256")


def test_long_input_is_fed_in_pieces():
    # The library's counts are 32-bit; input past a piece is split. A small
    # piece size shows the splitting without gigabytes of input; 3 KiB takes
    # the path that lets the GIL go.
    msg = bytes(range(256)) * 12
    with piece_limits(7, 0):
        for name in ("md5", "sha1"):
            assert ktbcrypt.new(name, msg).digest() == hashlib.new(name, msg).digest()
            assert ktbcrypt.hmac_new(b"k", msg, name).digest() == hmac.new(b"k", msg, name).digest()
        assert ktbcrypt.md4(b"1234567890" * 8).hexdigest() == RFC1320[-1][1]
