"""Shared helpers. The tests run against whatever library ktbcrypt finds:
./test.sh points KTBCRYPT_LIBRARY at the fresh build."""
import os
import random
import sys

import pytest

import ktbcrypt

# The repository's tools/, for the slow jxz1 model, when the tests run from
# a checkout.
TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools")


@pytest.fixture(scope="session", autouse=True)
def loaded_library():
    lib = ktbcrypt.library()
    sys.stderr.write("ktbcrypt tests against %s (package %s)\n"
                     % (lib.path, os.path.dirname(ktbcrypt.__file__)))
    return lib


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
