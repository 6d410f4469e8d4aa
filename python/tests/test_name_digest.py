"""The name digest: SHA-1 of the library's 16-character prefix and the name.
The prefix follows the C runtime's rand(), so the recorded values (what hosts
on that runtime store) are per runtime: glibc, and msvcrt for the Windows DLL."""
import ctypes
import hashlib
import platform
import sys

import pytest

import ktbcrypt

# runtime: (how to reach its rand(), prefix, rand() after a call, digests)
RUNTIMES = {
    "glibc": (lambda: ctypes.CDLL(None), b"TT2m9FHJT9yC99Er", 1105175734, [
        (b"", "51dcc3ec37b14719c82dc17cbaee0d22975dd43f"),
        (b"host.example", "119e29391c99ac96a9259a359242cbbb10e30451"),
        (b"ktbcrypt", "52183e9387fcea723b429028de8315a94cdfbf7c")]),
    "msvcrt": (lambda: ctypes.cdll.msvcrt, b"9gL47NPy98ED78zH", 24486, [
        (b"", "32b5be6bd80ef99dbe63c8c32cf98cd3cf5c5366"),
        (b"host.example", "7779ec38020e4f33dff73fef55a4366a2a2e877c"),
        (b"ktbcrypt", "4efe3ee203540b04ade0e09e779d4dcea8ab8ad4")]),
}
RUNTIME = "msvcrt" if sys.platform == "win32" else platform.libc_ver()[0]


@pytest.mark.skipif(RUNTIME not in RUNTIMES, reason="no values recorded for this C runtime")
def test_recorded_values_of_this_runtime():
    runtime, prefix, next_rand, digests = RUNTIMES[RUNTIME]
    for name, digest in digests:
        assert ktbcrypt.name_digest(name).hex() == digest
    for name in (b"server-01", b"a\x00b", bytes(range(1, 200))):
        assert ktbcrypt.name_digest(name) == hashlib.sha1(prefix + name).digest()
    crt = runtime()
    crt.srand(7)
    ktbcrypt.name_digest(b"x")
    assert crt.rand() == next_rand  # reseeded: the same after every call


def test_same_name_same_digest_and_buffer_kinds():
    d = ktbcrypt.name_digest(b"server-01")
    assert len(d) == ktbcrypt.NAME_DIGEST_SIZE == 20
    assert ktbcrypt.name_digest(bytearray(b"server-01")) == d
    assert ktbcrypt.name_digest(memoryview(b"xserver-01")[1:]) == d
    assert ktbcrypt.name_digest(b"server-02") != d
    assert d != hashlib.sha1(b"server-01").digest()
    with pytest.raises(TypeError):
        ktbcrypt.name_digest("server-01")
