"""The name digest: SHA-1 of the library's 16-character prefix and the name,
with the values recorded for glibc's rand() (hosts on glibc store these)."""
import ctypes
import hashlib
import platform

import pytest

import ktbcrypt

GLIBC = platform.libc_ver()[0] == "glibc"
# The prefix and digests this C runtime gives, and its rand() after a call.
GLIBC_PREFIX = b"TT2m9FHJT9yC99Er"
GLIBC_NEXT_RAND = 1105175734
GLIBC_DIGESTS = [
    (b"", "51dcc3ec37b14719c82dc17cbaee0d22975dd43f"),
    (b"host.example", "119e29391c99ac96a9259a359242cbbb10e30451"),
    (b"ktbcrypt", "52183e9387fcea723b429028de8315a94cdfbf7c"),
]


@pytest.mark.skipif(not GLIBC, reason="values recorded for glibc's rand() only")
def test_glibc_values_and_prefix():
    for name, digest in GLIBC_DIGESTS:
        assert ktbcrypt.name_digest(name).hex() == digest
    for name in (b"server-01", b"a\x00b", bytes(range(1, 200))):
        assert ktbcrypt.name_digest(name) == hashlib.sha1(GLIBC_PREFIX + name).digest()
    libc = ctypes.CDLL(None)
    libc.srand(7)
    ktbcrypt.name_digest(b"x")
    assert libc.rand() == GLIBC_NEXT_RAND  # reseeded: the same after every call


def test_same_name_same_digest_and_buffer_kinds():
    d = ktbcrypt.name_digest(b"server-01")
    assert len(d) == ktbcrypt.NAME_DIGEST_SIZE == 20
    assert ktbcrypt.name_digest(bytearray(b"server-01")) == d
    assert ktbcrypt.name_digest(memoryview(b"xserver-01")[1:]) == d
    assert ktbcrypt.name_digest(b"server-02") != d
    assert d != hashlib.sha1(b"server-01").digest()
    with pytest.raises(TypeError):
        ktbcrypt.name_digest("server-01")
