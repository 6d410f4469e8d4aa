#!/usr/bin/env python3
"""jxz1_poly.py - derives and checks the jxz1 feedback constant q and the key
fallback word F.

q is chosen without any freedom left to the chooser: for n = 0, 1, 2, ... take
the first 12 bytes of SHA-256("jxz1 feedback polynomial <n>") as a little-endian
96-bit number, set bit 0 (a polynomial without constant term is divisible by x),
and keep the first one for which P(x) = x^96 + q(x) is primitive over GF(2).
Bit k of q is the coefficient of x^k. F is the first four bytes of
SHA-256("jxz1 key fallback word"), read most significant byte first.

P is irreducible by Rabin's test for degree 96 = 2^5 * 3: x^(2^96) = x mod P,
and gcd(x^(2^48) - x, P) = gcd(x^(2^32) - x, P) = 1. It is then primitive when
x^((2^96 - 1) / p) != 1 mod P for each prime p dividing 2^96 - 1, whose
factorisation is checked here by multiplying it back and by trial division.

    tools/jxz1_poly.py                 print q, F and the check
    tools/jxz1_poly.py --source FILE   also check that FILE holds these constants
Exit status 0 only when every check passes.
"""
import hashlib
import re
import sys

DEGREE = 96
ORDER = (1 << DEGREE) - 1
# 2^96 - 1 = (2^48 - 1)(2^48 + 1)
#          = (2^12 - 1)(2^12 + 1)(2^8 + 1)(2^16 - 2^8 + 1)(2^16 + 1)(2^32 - 2^16 + 1)
ORDER_FACTORS = [(3, 2), (5, 1), (7, 1), (13, 1), (17, 1), (97, 1), (193, 1), (241, 1),
                 (257, 1), (673, 1), (65537, 1), (22253377, 1)]


def is_prime(n):
    if n < 2:
        return False
    d = 2
    while d * d <= n:
        if n % d == 0:
            return False
        d += 1
    return True


def check_factorisation():
    product = 1
    for p, e in ORDER_FACTORS:
        if not is_prime(p):
            raise SystemExit("factor %d is not prime" % p)
        product *= p ** e
    if product != ORDER:
        raise SystemExit("the factors multiply to %d, not 2^96 - 1" % product)


# GF(2)[x] polynomials as Python integers: bit k is the coefficient of x^k.
def pmod(a, m):
    dm = m.bit_length() - 1
    while a and a.bit_length() - 1 >= dm:
        a ^= m << (a.bit_length() - 1 - dm)
    return a


def pmulmod(a, b, m):
    r = 0
    while b:
        if b & 1:
            r ^= a
        b >>= 1
        a <<= 1
        if a >> (m.bit_length() - 1):
            a ^= m
    return pmod(r, m)


def ppowmod(a, e, m):
    r, a = 1, pmod(a, m)
    while e:
        if e & 1:
            r = pmulmod(r, a, m)
        a = pmulmod(a, a, m)
        e >>= 1
    return r


def pgcd(a, b):
    while b:
        a, b = b, pmod(a, b)
    return a


def x_pow_2k(k, m):
    """x^(2^k) mod m, by k squarings."""
    r = 2
    for _ in range(k):
        r = pmulmod(r, r, m)
    return r


def is_irreducible(p):
    n = p.bit_length() - 1
    if x_pow_2k(n, p) != 2:
        return False
    for r in (2, 3):  # the primes dividing 96
        if pgcd(x_pow_2k(n // r, p) ^ 2, p) != 1:
            return False
    return True


def is_primitive(p):
    if not is_irreducible(p):
        return False
    return all(ppowmod(2, ORDER // f, p) != 1 for f, _ in ORDER_FACTORS)


def derive_q():
    n = 0
    while True:
        h = hashlib.sha256(b"jxz1 feedback polynomial %d" % n).digest()
        q = int.from_bytes(h[:12], "little") | 1
        if is_primitive((1 << DEGREE) | q):
            return n, q
        n += 1


def derive_f():
    return int.from_bytes(hashlib.sha256(b"jxz1 key fallback word").digest()[:4], "big")


def words(q):
    return [(q >> (32 * k)) & 0xFFFFFFFF for k in range(3)]


def check_source(path, q, f):
    text = open(path).read()
    found = {}
    for name in ("kQ0", "kQ1", "kQ2", "kF"):
        m = re.search(r"\b%s\s*=\s*(0x[0-9a-fA-F]+)" % name, text)
        if not m:
            raise SystemExit("%s: no constant %s" % (path, name))
        found[name] = int(m.group(1), 16)
    want = dict(zip(("kQ0", "kQ1", "kQ2"), words(q)), kF=f)
    bad = [n for n in want if found[n] != want[n]]
    if bad:
        raise SystemExit("%s: %s differ from the derived values" % (path, ", ".join(bad)))
    print("%s holds these constants" % path)


def main(argv):
    check_factorisation()
    n, q = derive_q()
    f = derive_f()
    if f == 0:
        raise SystemExit("F is zero")
    q0, q1, q2 = words(q)
    print("q  = 0x%024x  (candidate %d, %d terms in P)" % (q, n, bin(q).count("1") + 1))
    print("Q0 = 0x%08x  Q1 = 0x%08x  Q2 = 0x%08x" % (q0, q1, q2))
    print("F  = 0x%08x" % f)
    print("P(x) = x^96 + q(x) is irreducible and primitive: %s" % is_primitive((1 << DEGREE) | q))
    if len(argv) == 3 and argv[1] == "--source":
        check_source(argv[2], q, f)
    elif len(argv) != 1:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
