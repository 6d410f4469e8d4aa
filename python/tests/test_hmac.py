"""HMAC against Python's hmac (MD5 and SHA-1), RFC 2202, HMAC-MD4 against
Python's hmac construction over the library's RFC 1320-checked MD4, and the
keyed hash against its definition built with hashlib."""
import hashlib
import hmac
import struct

import pytest

import ktbcrypt
from conftest import pieces, random_bytes, rng

# RFC 2202: test cases 1 to 7 (key, data, HMAC-MD5, HMAC-SHA-1); case 5 is
# compared in full here (the RFC also lists its 96-bit truncation).
RFC2202 = [
    (b"\x0b" * 16, b"Hi There", "9294727a3638bb1c13f48ef8158bfc9d", None),
    (b"\x0b" * 20, b"Hi There", None, "b617318655057264e28bc0b6fb378c8ef146be00"),
    (b"Jefe", b"what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738",
     "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"),
    (b"\xaa" * 16, b"\xdd" * 50, "56be34521d144c88dbb8c733f0e8b3f6", None),
    (b"\xaa" * 20, b"\xdd" * 50, None, "125d7342b9ac11cd91a39af48aa17b4f63f175d3"),
    (bytes(range(1, 26)), b"\xcd" * 50, "697eaf0aca3a3aea3a75164746ffaa79",
     "4c9007f4026250c6bc8414f9bf50c86c2d7235da"),
    (b"\x0c" * 16, b"Test With Truncation", "56461ef2342edc00f9bab995690efd4c", None),
    (b"\x0c" * 20, b"Test With Truncation", None, "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"),
]
# Cases 6 and 7: 80-byte keys, which the library refuses (it never hashes a
# key down).
LONG_KEY_CASES = [
    (b"\xaa" * 80, b"Test Using Larger Than Block-Size Key - Hash Key First"),
    (b"\xaa" * 80, b"Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
]


@pytest.mark.parametrize("key,data,md5,sha1", RFC2202)
def test_rfc2202(key, data, md5, sha1):
    for name, mac in (("md5", md5), ("sha1", sha1)):
        if mac is not None:
            assert ktbcrypt.hmac_digest(key, data, name).hex() == mac
            assert ktbcrypt.hmac_new(key, data, name).hexdigest() == mac


@pytest.mark.parametrize("key,data", LONG_KEY_CASES)
def test_keys_over_one_block_raise(key, data):
    for name in ("md4", "md5", "sha1"):
        with pytest.raises(ValueError, match="1 to 64 bytes"):
            ktbcrypt.hmac_digest(key, data, name)
        with pytest.raises(ValueError, match="1 to 64 bytes"):
            ktbcrypt.HMAC(key, data, name)
    with pytest.raises(ValueError):
        ktbcrypt.hmac_digest(b"", b"data", "sha1")  # the library refuses an empty key too


@pytest.mark.parametrize("name", ["md5", "sha1"])
def test_agrees_with_python_hmac(name):
    r = rng(2104)
    for key_len in (1, 16, 20, 63, 64):
        key = random_bytes(r, key_len)
        msg = random_bytes(r, r.randint(0, 500))
        expect = hmac.digest(key, msg, name)
        assert ktbcrypt.hmac_digest(key, msg, name) == expect
        ours, theirs = ktbcrypt.HMAC(key, digestmod=name), hmac.new(key, digestmod=name)
        at = 0
        for n in pieces(r, len(msg), 90):
            ours.update(msg[at:at + n])
            theirs.update(msg[at:at + n])
            at += n
        fork = ours.copy()
        fork.update(b"more")
        assert ours.digest() == expect
        assert fork.digest() == hmac.new(key, msg + b"more", name).digest()
        assert (ours.name, ours.digest_size, ours.block_size) == (theirs.name, theirs.digest_size, 64)


def test_hmac_md4_matches_python_hmac_over_the_library_md4():
    r = rng(1320)
    for key_len in (1, 33, 64):
        key, msg = random_bytes(r, key_len), random_bytes(r, 300)
        expect = hmac.new(key, msg, digestmod=ktbcrypt.md4).digest()
        assert ktbcrypt.hmac_digest(key, msg, "md4") == expect
        assert ktbcrypt.hmac_digest(key, msg, ktbcrypt.md4) == expect
        assert ktbcrypt.HMAC(key, msg, "md4").digest() == expect


def standard_padding(n, big_endian):
    pad = b"\x80" + bytes((55 - n) % 64)
    return pad + struct.pack(">Q" if big_endian else "<Q", 8 * n)


def sha1_pad_absorption(msg):
    """What a SHA-1 context has absorbed after msg and the library's own pad:
    the pending tail copied into a block with 0x80 and the bit count, absorbed
    after the tail (twice when the tail leaves no room for the count)."""
    n = len(msg) % 64
    block = bytearray(64)
    block[:n] = msg[len(msg) - n:]
    block[n] = 0x80
    absorbed = bytearray(msg)
    if n >= 56:
        absorbed += block
        block = bytearray(64)
    block[56:] = struct.pack(">Q", 8 * (len(absorbed)))
    return bytes(absorbed + block)


def test_keyed_digest_is_key_pad_data_key():
    r = rng(1828)
    data = random_bytes(r, 100)
    for key_len in (1, 3, 16, 55, 56, 64, 65, 100):
        key = random_bytes(r, key_len)
        # MD5: RFC 1828, the key followed by its standard MD5 padding.
        assert ktbcrypt.keyed_digest(key, data, "md5") == \
            hashlib.md5(key + standard_padding(key_len, False) + data + key).digest()
        sha = ktbcrypt.keyed_digest(key, data, "sha1")
        assert sha == hashlib.sha1(sha1_pad_absorption(key) + data + key).digest()
        standard = hashlib.sha1(key + standard_padding(key_len, True) + data + key).digest()
        assert (sha == standard) == (key_len % 64 == 0)
        assert ktbcrypt.keyed_digest(key, data, "md4") == \
            ktbcrypt.md4(key + standard_padding(key_len, False) + data + key).digest()
    with pytest.raises(ValueError):
        ktbcrypt.keyed_digest(b"", data, "md5")


def test_digest_names_and_errors():
    with pytest.raises(ValueError, match="unsupported digest"):
        ktbcrypt.hmac_digest(b"k", b"m", "sha256")
    with pytest.raises(TypeError):
        ktbcrypt.hmac_digest(b"k", b"m", hashlib.sha1)
    with pytest.raises(TypeError):
        ktbcrypt.HMAC(b"k", b"m")  # digestmod is required, as for hmac.new
    with pytest.raises(TypeError):
        ktbcrypt.hmac_digest("key", b"m", "md5")
    assert ktbcrypt.hmac_digest(b"k", b"m", "SHA-1") == hmac.digest(b"k", b"m", "sha1")
    assert ktbcrypt.compare_digest(ktbcrypt.hmac_digest(b"k", b"m", "md5"), hmac.digest(b"k", b"m", "md5"))
