"""Per-call cost of the package against hashlib, hmac and cryptography (not
a test: run it by hand, python3 tests/bench_calls.py). Each figure is the
best of several timeit runs; the ratio is ktbcrypt's time over the peer's,
so at most 1.0 means no slower."""
import hashlib
import hmac
import threading
import time
import timeit
import tracemalloc
import warnings

import ktbcrypt

try:
    from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
except ImportError:  # pragma: no cover
    Cipher = None

REPEAT = 7


def best(fn, number):
    return min(timeit.repeat(fn, number=number, repeat=REPEAT)) / number


def row(label, ours, theirs, number=200_000):
    a, b = best(ours, number), best(theirs, number)
    print("%-44s %10.3f us %10.3f us %7.2fx" % (label, a * 1e6, b * 1e6, a / b))


def counter_during(work):
    """How far a Python thread counts while work() runs: about 0 when work
    keeps the GIL, many thousands when it lets the GIL go."""
    count, stop = [0], threading.Event()

    def spin():
        while not stop.is_set():
            count[0] += 1

    t = threading.Thread(target=spin)
    t.start()
    time.sleep(0.01)
    start = count[0]
    work()
    done = count[0]
    stop.set()
    t.join()
    return done - start


def main():
    d, key = bytes(range(64)), b"k" * 20
    print("%-44s %13s %13s %8s" % ("call (64-byte data unless noted)", "ktbcrypt", "peer", "ratio"))
    row("sha1(d).digest() / hashlib", lambda: ktbcrypt.sha1(d).digest(),
        lambda: hashlib.sha1(d).digest())
    row("md5(d).digest() / hashlib", lambda: ktbcrypt.md5(d).digest(),
        lambda: hashlib.md5(d).digest())
    ours, theirs = ktbcrypt.sha1(), hashlib.sha1()
    row("sha1 h.update(d) / hashlib", lambda: ours.update(d), lambda: theirs.update(d), 1_000_000)
    ours5, theirs5 = ktbcrypt.md5(), hashlib.md5()
    row("md5 h.update(d) / hashlib", lambda: ours5.update(d), lambda: theirs5.update(d),
        1_000_000)
    row("hmac_digest(k, d, 'sha1') / hmac.digest", lambda: ktbcrypt.hmac_digest(key, d, "sha1"),
        lambda: hmac.digest(key, d, "sha1"))
    row("hmac_digest(k, d, 'md5') / hmac.digest", lambda: ktbcrypt.hmac_digest(key, d, "md5"),
        lambda: hmac.digest(key, d, "md5"))
    row("HMAC(k, d, 'sha1').digest() / hmac.new", lambda: ktbcrypt.HMAC(key, d, "sha1").digest(),
        lambda: hmac.new(key, d, "sha1").digest())
    om, tm = ktbcrypt.HMAC(key, None, "sha1"), hmac.new(key, None, "sha1")
    row("HMAC .update(d) / hmac", lambda: om.update(d), lambda: tm.update(d), 1_000_000)
    if Cipher is not None:
        k16, iv = bytes(16), bytes(16)
        enc = ktbcrypt.AES(k16, iv).encryptor()
        peer = Cipher(algorithms.AES(k16), modes.CBC(iv)).encryptor()
        row("AES-CBC enc.encrypt(d) / cryptography update", lambda: enc.encrypt(d),
            lambda: peer.update(d), 500_000)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            des = ktbcrypt.TripleDES(bytes(range(24)), bytes(8)).encryptor()
            peer3 = Cipher(algorithms.TripleDES(bytes(range(24))), modes.CBC(bytes(8))).encryptor()
        row("3DES-CBC enc.encrypt(d) / cryptography update", lambda: des.encrypt(d),
            lambda: peer3.update(d), 200_000)

    big = bytes(1 << 20)
    row("sha1(1 MiB).digest() / hashlib", lambda: ktbcrypt.sha1(big).digest(),
        lambda: hashlib.sha1(big).digest(), 50)
    row("md5(1 MiB).digest() / hashlib", lambda: ktbcrypt.md5(big).digest(),
        lambda: hashlib.md5(big).digest(), 50)
    if Cipher is not None:
        enc = ktbcrypt.AES(bytes(16), bytes(16)).encryptor()
        peer = Cipher(algorithms.AES(bytes(16)), modes.CBC(bytes(16))).encryptor()
        row("AES-CBC encrypt(1 MiB) / cryptography update", lambda: enc.encrypt(big),
            lambda: peer.update(big), 50)

    huge = bytes(256 << 20)
    view = memoryview(huge)  # read-only
    tracemalloc.start()
    ktbcrypt.sha1(view).digest()
    peak = tracemalloc.get_traced_memory()[1]
    tracemalloc.stop()
    print("memory traced while hashing a 256 MiB read-only memoryview: %d KiB" % (peak // 1024))
    print("a Python thread's count during sha1 of 256 MiB: ktbcrypt %d, hashlib %d"
          % (counter_during(lambda: ktbcrypt.sha1(huge).digest()),
             counter_during(lambda: hashlib.sha1(huge).digest())))


if __name__ == "__main__":
    main()
