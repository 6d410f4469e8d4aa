"""Shared helpers. The tests run against the installed package and the
library its extension is linked with."""
import contextlib
import os
import random
import sys

import pytest

import ktbcrypt
from ktbcrypt import _native

# The repository's tools/, for the slow jxz1 model, when the tests run from
# a checkout.
TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools")

# (class, key sizes, block size, the cryptography peer's name or None)
BLOCK_CIPHERS = [
    (ktbcrypt.AES, (16, 24, 32), 16, "AES"),
    (ktbcrypt.AES128, (16,), 16, "AES"),
    (ktbcrypt.DES, (8,), 8, "DES"),          # TripleDES with one 8-byte key is single DES
    (ktbcrypt.TripleDES, (24,), 8, "3DES"),
    (ktbcrypt.CAST128, (5, 10, 11, 16), 8, "CAST-128"),
    (ktbcrypt.Twofish, (16, 24, 32), 16, None),
    (ktbcrypt.RC2, (1, 8, 16, 128), 8, None),
]


@pytest.fixture(scope="session", autouse=True)
def linked_library():
    sys.stderr.write("ktbcrypt tests against %s (package %s)\n"
                     % (ktbcrypt.library_path(), os.path.dirname(ktbcrypt.__file__)))


def encrypt(cipher, data):
    """One whole message through a fresh encryptor."""
    enc = cipher.encryptor()
    return enc.encrypt(data) + enc.finalize()


def decrypt(cipher, data):
    dec = cipher.decryptor()
    return dec.decrypt(data) + dec.finalize()


@contextlib.contextmanager
def piece_limits(digest, cipher):
    """Lowers the longest piece of one library call (0: unchanged), so that
    splitting shows without gigabytes of input."""
    _native._set_piece_limits(digest, cipher)
    try:
        yield
    finally:
        _native._set_piece_limits(0, 0)


def rng(seed):
    return random.Random(seed)  # fixed seed: a failure reproduces


def random_bytes(r, n):
    return bytes(r.getrandbits(8) for _ in range(n))


def pieces(r, total, most):
    """Random piece lengths summing to total."""
    out = []
    while total:
        n = min(total, r.randint(0, most))
        out.append(n)
        total -= n
    return out
