"""MD4, MD5 and SHA-1 in the shape of hashlib, HMAC in the shape of hmac,
the keyed hash and the name digest, all computed by the library."""
from __future__ import annotations

import ctypes
import threading
from typing import Any, Callable, Union

from . import _library
from ._buffers import readable

# Longest piece handed to one call: the byte counts are unsigned 32-bit.
# Tests lower it to see longer input split.
_MAX_PIECE = 1 << 30

# hashlib name -> (library algorithm number, export prefix, digest size)
_ALGORITHMS = {
    "md4": (0, "ktMD4", 16),
    "md5": (1, "ktMD5", 16),
    "sha1": (2, "ktSHA1", 20),
}
_BLOCK_SIZE = 64
_HMAC_MAX_KEY = 64


class _Hash:
    """A running digest over a library context (the hashlib interface).

    Objects are safe to share between threads: each call holds the object's
    lock, as hashlib's objects do.
    """

    name: str
    digest_size: int
    block_size = _BLOCK_SIZE

    def __init__(self, data: Any = b"", *, usedforsecurity: bool = True) -> None:
        lib = _library.library()
        prefix = _ALGORITHMS[self.name][1]
        self._lib = lib
        self._update_fn = getattr(lib, prefix + "Update")
        self._final_fn = getattr(lib, prefix + "Final")
        self._size = getattr(lib, prefix + "StateSize")()
        self._ctx = ctypes.create_string_buffer(self._size)
        self._lock = threading.Lock()
        getattr(lib, prefix + "Init")(self._ctx)
        if data:
            self.update(data)

    def update(self, data: Any) -> None:
        """Absorbs a bytes-like object."""
        address, n, keep = readable(data)
        with self._lock:
            for at in range(0, n, _MAX_PIECE):
                self._update_fn(self._ctx, address + at, min(_MAX_PIECE, n - at))
        del keep

    def digest(self) -> bytes:
        """The digest of everything absorbed so far; the object stays open."""
        work = ctypes.create_string_buffer(self._size)
        out = ctypes.create_string_buffer(self.digest_size)
        with self._lock:
            ctypes.memmove(work, self._ctx, self._size)
        self._final_fn(work, out)
        ctypes.memset(work, 0, self._size)
        return out.raw

    def hexdigest(self) -> str:
        return self.digest().hex()

    def copy(self) -> "_Hash":
        """An independent object with the same running state (the context
        holds no pointers, so a byte copy is a full copy)."""
        other = type(self).__new__(type(self))
        other.__dict__.update(self.__dict__)
        other._ctx = ctypes.create_string_buffer(self._size)
        other._lock = threading.Lock()
        with self._lock:
            ctypes.memmove(other._ctx, self._ctx, self._size)
        return other

    def __repr__(self) -> str:
        return "<ktbcrypt %s object @ %#x>" % (self.name, id(self))


class _MD4(_Hash):
    name, digest_size = "md4", 16


class _MD5(_Hash):
    name, digest_size = "md5", 16


class _SHA1(_Hash):
    name, digest_size = "sha1", 20


def md4(data: Any = b"", *, usedforsecurity: bool = True) -> _Hash:
    """A new MD4 (RFC 1320) object, like hashlib's constructors."""
    return _MD4(data)


def md5(data: Any = b"", *, usedforsecurity: bool = True) -> _Hash:
    """A new MD5 (RFC 1321) object."""
    return _MD5(data)


def sha1(data: Any = b"", *, usedforsecurity: bool = True) -> _Hash:
    """A new SHA-1 (FIPS 180-1) object."""
    return _SHA1(data)


_CONSTRUCTORS = {"md4": md4, "md5": md5, "sha1": sha1}
algorithms_available = frozenset(_ALGORITHMS)

DigestMod = Union[str, Callable[..., _Hash]]


def new(name: str, data: Any = b"", *, usedforsecurity: bool = True) -> _Hash:
    """A new digest object by name ("md4", "md5" or "sha1", any case; the
    library's own "SHA1" and "SHA-1" are accepted too), like hashlib.new."""
    return _CONSTRUCTORS[_algorithm(name)](data)


def _algorithm(digestmod: Any) -> str:
    if isinstance(digestmod, str):
        key = digestmod.lower().replace("-", "")
        if key in _ALGORITHMS:
            return key
        raise ValueError("unsupported digest %r: ktbcrypt has md4, md5 and sha1" % digestmod)
    for key, ctor in _CONSTRUCTORS.items():
        if digestmod is ctor:
            return key
    raise TypeError("digest must be a name or ktbcrypt.md4/md5/sha1, not %r" % (digestmod,))


def _as_bytes(data: Any, what: str) -> bytes:
    if isinstance(data, bytes):
        return data
    if isinstance(data, str):
        raise TypeError("%s must be bytes-like, not str: encode it first" % what)
    return memoryview(data).cast("B").tobytes()


def _check_hmac_key(key: Any) -> bytes:
    key = _as_bytes(key, "key")
    if not 1 <= len(key) <= _HMAC_MAX_KEY:
        raise ValueError("HMAC keys are 1 to %d bytes (one block), not %d: the library "
                         "never hashes a longer key down" % (_HMAC_MAX_KEY, len(key)))
    return key


def _check_len(n: int, what: str) -> None:
    if n > 0xFFFFFFFF:
        raise ValueError("%s of %d bytes is longer than the library's 32-bit count" % (what, n))


def _by_number(fn_name: str, digestmod: Any, *args: Any) -> bytes:
    name = _algorithm(digestmod)
    number, _, size = _ALGORITHMS[name]
    out = ctypes.create_string_buffer(size)
    rc = getattr(_library.library(), fn_name)(*args, out, size, number)
    if rc != size:  # the arguments were checked: only a broken library gets here
        raise RuntimeError("%s returned %d for %s" % (fn_name, rc, name))
    return out.raw


def hmac_digest(key: Any, msg: Any, digest: DigestMod) -> bytes:
    """The RFC 2104 HMAC of msg under key, like hmac.digest. The key is 1 to
    64 bytes (ValueError otherwise). Messages up to 4 GiB - 1 go to the
    library's one-shot HMAC, longer ones through :class:`HMAC`."""
    key = _check_hmac_key(key)
    address, n, keep = readable(msg, "msg")
    if n > 0xFFFFFFFF:
        return HMAC(key, msg, digest).digest()
    k_address, k_len, k_keep = readable(key, "key")
    return _by_number("kt_md_hmac", digest, address, n, k_address, k_len)


def keyed_digest(key: Any, msg: Any, digest: DigestMod) -> bytes:
    """The library's keyed hash H(key || pad || msg || key), where pad is what
    the algorithm's pad operation absorbs after the key (RFC 1828 for MD5;
    for SHA-1 the library's own padding, standard only when the key length
    is a multiple of 64). The key must not be empty; key and message are at
    most 4 GiB - 1 bytes."""
    k_address, k_len, k_keep = readable(key, "key")
    if k_len == 0:
        raise ValueError("the keyed hash needs a key of at least one byte")
    address, n, keep = readable(msg, "msg")
    _check_len(k_len, "a key")
    _check_len(n, "a message")
    return _by_number("kt_md_keyed_hash", digest, address, n, k_address, k_len)


class HMAC:
    """An incremental RFC 2104 HMAC in the shape of hmac.HMAC, over the
    library's digest contexts; it gives the same bytes as the library's
    kt_md_hmac. Keys are 1 to 64 bytes."""

    block_size = _BLOCK_SIZE

    def __init__(self, key: Any, msg: Any = None, digestmod: DigestMod = "") -> None:
        if digestmod == "" or digestmod is None:
            raise TypeError("missing required argument 'digestmod'")
        name = _algorithm(digestmod)
        key = _check_hmac_key(key)
        self._inner = new(name, bytes(k ^ 0x36 for k in key.ljust(_BLOCK_SIZE, b"\0")))
        self._outer = new(name, bytes(k ^ 0x5C for k in key.ljust(_BLOCK_SIZE, b"\0")))
        self.digest_size = self._inner.digest_size
        self.name = "hmac-" + name
        if msg is not None:
            self.update(msg)

    def update(self, msg: Any) -> None:
        self._inner.update(msg)

    def copy(self) -> "HMAC":
        other = HMAC.__new__(HMAC)
        other.__dict__.update(self.__dict__)
        other._inner = self._inner.copy()
        other._outer = self._outer.copy()
        return other

    def digest(self) -> bytes:
        outer = self._outer.copy()
        outer.update(self._inner.digest())
        return outer.digest()

    def hexdigest(self) -> str:
        return self.digest().hex()


def hmac_new(key: Any, msg: Any = None, digestmod: DigestMod = "") -> HMAC:
    """A new :class:`HMAC` object, like hmac.new."""
    return HMAC(key, msg, digestmod)


NAME_DIGEST_SIZE = 20


def name_digest(name: Any) -> bytes:
    """The library's digest of a name: SHA-1 of its fixed 16-character
    prefix followed by exactly the bytes of name (20 bytes).

    The prefix follows the C runtime's random generator (glibc's on Linux,
    msvcrt's on Windows), so the value is that of hosts on the same runtime.
    The call reseeds the C runtime's rand(); Python's random is untouched.
    """
    if isinstance(name, str):
        raise TypeError("name must be bytes-like, not str: encode it first")
    # bytes always carry a NUL after their end, as a C text does.
    data = _as_bytes(name, "name")
    if len(data) > 0xFFFFFFFF - 17:
        raise ValueError("a name of %d bytes is longer than the library takes" % len(data))
    out = ctypes.create_string_buffer(NAME_DIGEST_SIZE)
    _library.library().bcrypt_get_ip_from_name(data, len(data), out)
    return out.raw
