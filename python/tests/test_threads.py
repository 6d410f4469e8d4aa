"""Objects shared between threads: calls of 2 KiB or more let go of the GIL
during the library call, so each object serialises its own calls, as
hashlib's objects do. A lost or torn call shows as a wrong digest or
keystream. The pieces mix short calls (under the GIL) and long ones."""
import hashlib
import hmac
import threading

import ktbcrypt

THREADS, CALLS = 8, 300


def run_threads(work):
    threads = [threading.Thread(target=work) for _ in range(THREADS)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()


def test_one_hash_object_many_threads():
    short, long = bytes(range(256)) * 4, bytes(range(256)) * 16
    for name in ("md5", "sha1"):
        # Equal counts of identical pieces per thread; each piece is 1 or 4
        # KiB of the same 256-byte period, so any order gives one message.
        h, m = ktbcrypt.new(name), ktbcrypt.HMAC(b"key", None, name)
        run_threads(lambda: [(x.update(short), x.update(long)) for _ in range(CALLS)
                             for x in (h, m)])
        expect = (short + long) * THREADS * CALLS
        assert h.digest() == hashlib.new(name, expect).digest()
        assert m.digest() == hmac.new(b"key", expect, name).digest()


def test_one_rc4_object_many_threads():
    for size in (16, 4096):
        c = ktbcrypt.RC4(b"shared state").encryptor()
        outputs, lock = [], threading.Lock()

        def work():
            for _ in range(CALLS // 3):
                out = c.encrypt(bytes(size))
                with lock:
                    outputs.append(out)

        run_threads(work)
        stream = ktbcrypt.RC4(b"shared state").encryptor().encrypt(bytes(len(outputs) * size))
        # Each call took a whole piece of the one keystream, in some order.
        assert sorted(outputs) == sorted(stream[i:i + size] for i in range(0, len(stream), size))
