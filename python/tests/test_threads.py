"""Objects shared between threads: ctypes lets go of the GIL during library
calls, so each object serialises its own calls, as hashlib's objects do. A
lost or torn call shows as a wrong digest or keystream."""
import hashlib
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
    chunk = bytes(range(256)) * 4  # identical pieces: the order cannot matter
    for name in ("md5", "sha1"):
        h = ktbcrypt.new(name)
        run_threads(lambda: [h.update(chunk) for _ in range(CALLS)])
        assert h.digest() == hashlib.new(name, chunk * THREADS * CALLS).digest()


def test_one_rc4_object_many_threads():
    c = ktbcrypt.RC4(b"shared state")
    outputs, lock = [], threading.Lock()

    def work():
        for _ in range(CALLS):
            out = c.encrypt(bytes(16))
            with lock:
                outputs.append(out)

    run_threads(work)
    stream = ktbcrypt.RC4(b"shared state").encrypt(bytes(16 * THREADS * CALLS))
    # Each call took a whole 16-byte piece of the one keystream, in some order.
    assert sorted(outputs) == sorted(stream[i:i + 16] for i in range(0, len(stream), 16))
