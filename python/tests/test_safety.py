"""What no caller can do: make the package read or write outside a buffer
(attributes are read-only, native sizes are the package's own), pass data
that is not bytes-like (TypeError naming the parameter, as hashlib raises),
or mix directions (an encryptor only encrypts, and nothing is used after
finalize)."""
import hashlib
import subprocess
import sys
import textwrap

import pytest

import ktbcrypt
from conftest import BLOCK_CIPHERS

# The assignments that once resized native buffers, each in a fresh
# interpreter: a crash shows as a signal, not as a failed assertion here.
CRASH_CASES = {
    "digest_size": """
        h = ktbcrypt.sha1(b"abc")
        expect_error(AttributeError, setattr, h, "digest_size", 1)
        assert h.digest() == hashlib.sha1(b"abc").digest()
    """,
    "aes_block_size_and_iv": """
        a = ktbcrypt.AES(bytes(16), bytes(16))
        expect_error(AttributeError, setattr, a, "block_size", 1 << 20)
        expect_error(AttributeError, setattr, a, "iv", bytes(1 << 20))
        e = a.encryptor()
        expect_error(AttributeError, setattr, e, "iv", bytes(1 << 20))
        assert len(e.encrypt(bytes(32))) == 32 and e.iv != bytes(16)
    """,
    "des_view_of_one_byte": """
        d = ktbcrypt.DES(b"8bytekey", bytes(8))
        expect_error(AttributeError, setattr, d, "block_size", 1)
        buf = bytearray(b"\\xee" * 16)
        expect_error(ValueError, d.encryptor().encrypt_into, memoryview(buf)[:1])
        expect_error(ValueError, d.ecb_encrypt_into, memoryview(buf)[:1])
        assert buf == bytearray(b"\\xee" * 16), buf
    """,
    "hmac_and_stream_attributes": """
        m = ktbcrypt.HMAC(b"k", b"m", "sha1")
        for attr in ("digest_size", "block_size", "name"):
            expect_error(AttributeError, setattr, m, attr, 1)
        assert m.digest() == hmac.digest(b"k", b"m", "sha1")
        r = ktbcrypt.RC4(b"key").encryptor()
        expect_error(AttributeError, setattr, r, "state", bytes(1))
        j = ktbcrypt.Jxz1(b"abcdef", b"ghijkl").encryptor()
        expect_error(AttributeError, setattr, j, "register", bytes(1 << 16))
        expect_error(AttributeError, setattr, j, "block_size", 1)
        assert len(r.encrypt(bytes(5))) == 5 and len(j.encrypt(bytes(12))) == 12
    """,
}

PRELUDE = """
import hashlib, hmac, ktbcrypt
def expect_error(kind, fn, *args):
    try:
        fn(*args)
    except kind:
        return
    raise AssertionError("%r%r did not raise %s" % (fn, args, kind.__name__))
"""


@pytest.mark.parametrize("case", sorted(CRASH_CASES))
def test_former_crash_cases_in_a_subprocess(case):
    code = PRELUDE + textwrap.dedent(CRASH_CASES[case]) + "print('ok')\n"
    r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert (r.returncode, r.stdout) == (0, "ok\n"), r.stderr


def all_objects():
    """(label, object) for every kind of object the package makes."""
    out = [("hash", ktbcrypt.md5()), ("hmac", ktbcrypt.HMAC(b"k", None, "md5"))]
    for cls, key_sizes, bs, _ in BLOCK_CIPHERS:
        c = cls(bytes(key_sizes[0]), bytes(bs))
        out += [(cls.__name__, c), (cls.__name__ + ".encryptor", c.encryptor()),
                (cls.__name__ + ".decryptor", c.decryptor())]
    for c in (ktbcrypt.RC4(b"key"), ktbcrypt.Jxz1(b"abcdef", b"ghijkl")):
        out += [(c.name, c), (c.name + ".encryptor", c.encryptor()),
                (c.name + ".decryptor", c.decryptor())]
    return out


DESCRIPTIVE = ("name", "digest_size", "block_size", "key_size", "iv", "effective_bits",
               "state", "register", "key_block", "finalized")


def test_every_descriptive_attribute_is_read_only():
    for label, obj in all_objects():
        present = [a for a in DESCRIPTIVE if hasattr(obj, a)]
        assert "name" in present and "block_size" in present, label
        for attr in present:
            before = getattr(obj, attr)
            with pytest.raises(AttributeError):
                setattr(obj, attr, 1 << 20)
            assert getattr(obj, attr) == before, (label, attr)
        with pytest.raises(AttributeError):
            obj.anything_new = 1  # no __dict__ to shadow a property with


NOT_BYTES = ["", "text", None, 0, 1, False, [], [1, 2], 1.5]


def calls_taking_data():
    """(label, call, the parameter's name) for every bytes-like parameter."""
    des = ktbcrypt.DES(bytes(8), bytes(8))
    calls = [
        ("sha1", ktbcrypt.sha1, "data"), ("md5", ktbcrypt.md5, "data"),
        ("md4", ktbcrypt.md4, "data"), ("new", lambda x: ktbcrypt.new("sha1", x), "data"),
        ("update", ktbcrypt.sha1().update, "data"),
        ("hmac_digest key", lambda x: ktbcrypt.hmac_digest(x, b"m", "sha1"), "key"),
        ("hmac_digest msg", lambda x: ktbcrypt.hmac_digest(b"k", x, "sha1"), "msg"),
        ("HMAC key", lambda x: ktbcrypt.HMAC(x, b"m", "sha1"), "key"),
        ("HMAC.update", ktbcrypt.HMAC(b"k", None, "md5").update, "msg"),
        ("keyed_digest", lambda x: ktbcrypt.keyed_digest(b"k", x, "md5"), "msg"),
        ("name_digest", ktbcrypt.name_digest, "name"),
        ("ecb_encrypt", des.ecb_encrypt, "data"), ("ecb_decrypt_into", des.ecb_decrypt_into, "buffer"),
        ("is_weak_key", ktbcrypt.DES.is_weak_key, "key"),
        ("encrypt_block", ktbcrypt.Twofish(bytes(16), bytes(16)).encrypt_block, "block"),
        ("RC4 key", ktbcrypt.RC4, "key"), ("RC4.from_state", ktbcrypt.RC4.from_state, "state"),
        ("Jxz1 key2", lambda x: ktbcrypt.Jxz1(b"abcdef", x), "key2"),
    ]
    for cls, key_sizes, bs, _ in BLOCK_CIPHERS:
        c = cls(bytes(key_sizes[0]), bytes(bs))
        calls += [(cls.__name__ + " key", lambda x, cls=cls, bs=bs: cls(x, bytes(bs)), "key"),
                  (cls.__name__ + " iv", lambda x, cls=cls, k=key_sizes[0]: cls(bytes(k), x), "iv"),
                  (cls.__name__ + ".encrypt", c.encryptor().encrypt, "data"),
                  (cls.__name__ + ".decrypt_into", c.decryptor().decrypt_into, "buffer")]
    for c in (ktbcrypt.RC4(b"key"), ktbcrypt.Jxz1(b"abcdef", b"ghijkl")):
        calls += [(c.name + ".encrypt", c.encryptor().encrypt, "data"),
                  (c.name + ".decrypt_into", c.decryptor().decrypt_into, "buffer")]
    return calls


def test_data_that_is_not_bytes_like_is_a_type_error_naming_the_parameter():
    for value in NOT_BYTES:
        with pytest.raises(TypeError):
            hashlib.sha1(value)  # the behaviour to match
        for label, call, param in calls_taking_data():
            with pytest.raises(TypeError, match="^%s " % param):
                call(value)


def test_read_only_buffers_are_refused_where_output_goes():
    view_of_bytes = memoryview(bytes(16))
    targets = [ktbcrypt.DES(bytes(8), bytes(8)).ecb_encrypt_into]
    for cls, key_sizes, bs, _ in BLOCK_CIPHERS:
        c = cls(bytes(key_sizes[0]), bytes(bs))
        targets += [c.encryptor().encrypt_into, c.decryptor().decrypt_into]
    targets += [ktbcrypt.RC4(b"k").encryptor().encrypt_into,
                ktbcrypt.Jxz1(b"abcdef", b"ghijkl").decryptor().decrypt_into]
    for into in targets:
        for ro in (bytes(48), view_of_bytes):
            with pytest.raises(TypeError, match="^buffer is read-only"):
                into(ro)
        with pytest.raises(BufferError):
            into(memoryview(bytearray(96))[::2])  # not contiguous


def test_hmac_and_digest_names():
    for bad in ("sha256", "md6", "sha11"):
        with pytest.raises(ValueError, match="unsupported digest"):
            ktbcrypt.hmac_digest(b"k", b"m", bad)
    for bad in (hashlib.sha1, 1, b"sha1"):
        with pytest.raises(TypeError, match="^digestmod must be"):
            ktbcrypt.HMAC(b"k", b"m", bad)
    for missing in ("", None):
        with pytest.raises(TypeError, match="missing required argument 'digestmod'"):
            ktbcrypt.HMAC(b"k", b"m", missing)
    with pytest.raises(TypeError, match="^name must be a str"):
        ktbcrypt.new(b"sha1")


def each_context():
    for cls, key_sizes, bs, _ in BLOCK_CIPHERS:
        c = cls(bytes(key_sizes[0]), bytes(bs))
        yield c.encryptor(), bs
        yield c.decryptor(), bs
    for c in (ktbcrypt.RC4(b"key"), ktbcrypt.Jxz1(b"abcdef", b"ghijkl")):
        yield c.encryptor(), c.block_size
        yield c.decryptor(), c.block_size


def test_encryptors_only_encrypt_and_decryptors_only_decrypt():
    for ctx, bs in each_context():
        forward = isinstance(ctx, (ktbcrypt.CbcEncryptor, ktbcrypt.RC4Encryptor,
                                   ktbcrypt.Jxz1Encryptor))
        own, other = ("encrypt", "decrypt") if forward else ("decrypt", "encrypt")
        assert hasattr(ctx, own) and hasattr(ctx, own + "_into")
        assert not hasattr(ctx, other) and not hasattr(ctx, other + "_into")


def test_nothing_is_used_after_finalize():
    for ctx, bs in each_context():
        own = "encrypt" if hasattr(ctx, "encrypt") else "decrypt"
        assert not ctx.finalized
        getattr(ctx, own)(bytes(bs))
        assert ctx.finalize() == b"" and ctx.finalized
        buf = bytearray(b"\xee" * bs)
        uses = [lambda: getattr(ctx, own)(bytes(bs)), lambda: getattr(ctx, own + "_into")(buf),
                ctx.finalize, ctx.copy]
        uses += [lambda a=a: getattr(ctx, a) for a in ("iv", "state", "register") if a in dir(ctx)]
        if hasattr(ctx, "fast_forward"):
            uses.append(lambda: ctx.fast_forward(1))
        for use in uses:
            with pytest.raises(ktbcrypt.AlreadyFinalized, match="finalized"):
                use()
        assert buf == bytearray(b"\xee" * bs)
    assert issubclass(ktbcrypt.AlreadyFinalized, ValueError)


def test_interleaved_directions_keep_their_own_chains():
    # One cipher object, an encryptor and a decryptor used turn about: each
    # has its own IV, so the round trip holds block for block.
    for cls, key_sizes, bs, _ in BLOCK_CIPHERS:
        c = cls(bytes(range(key_sizes[-1])), bytes(range(bs)))
        enc, dec = c.encryptor(), c.decryptor()
        for i in range(6):
            block = bytes([i]) * bs
            assert dec.decrypt(enc.encrypt(block)) == block, cls.__name__
        assert enc.iv == dec.iv != c.iv


# Every way into a cipher, at a view inside a larger buffer: valid lengths
# change exactly the view; invalid ones raise and change nothing.
def writers():
    for cls, key_sizes, bs, _ in BLOCK_CIPHERS:
        c = cls(bytes(range(key_sizes[0])), bytes(bs))
        yield cls.__name__ + ".encrypt_into", bs, lambda c=c: c.encryptor().encrypt_into
        yield cls.__name__ + ".decrypt_into", bs, lambda c=c: c.decryptor().decrypt_into
    for cls in (ktbcrypt.DES, ktbcrypt.TripleDES):
        c = cls(bytes(range(8 if cls is ktbcrypt.DES else 24)), bytes(8))
        yield cls.__name__ + ".ecb_encrypt_into", 8, lambda c=c: c.ecb_encrypt_into
        yield cls.__name__ + ".ecb_decrypt_into", 8, lambda c=c: c.ecb_decrypt_into
    rc4, jxz1 = ktbcrypt.RC4(b"key"), ktbcrypt.Jxz1(b"abcdef", b"ghijkl")
    yield "RC4.encrypt_into", 1, lambda: rc4.encryptor().encrypt_into
    yield "Jxz1.encrypt_into", 12, lambda: jxz1.encryptor().encrypt_into


@pytest.mark.parametrize("label,unit,make", list(writers()), ids=[w[0] for w in writers()])
def test_writes_stay_inside_the_view(label, unit, make):
    margin = 24
    for n in sorted({0, 1, unit - 1, unit, unit + 1, 3 * unit, 3 * unit + 1, 2048 + unit}):
        if n < 0:
            continue
        backing = bytearray(b"\xee" * (2 * margin + n))
        view = memoryview(backing)[margin:margin + n]
        if n % unit:
            with pytest.raises(ValueError, match="whole %d-byte blocks" % unit):
                make()(view)
            assert backing == bytearray(b"\xee" * len(backing)), (label, n)
        else:
            make()(view)
            assert backing[:margin] == backing[margin + n:] == b"\xee" * margin, (label, n)
            assert n == 0 or backing[margin:margin + n] != b"\xee" * n, (label, n)
