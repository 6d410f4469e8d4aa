"""The library's ciphers as small objects. Each keeps its prockey and its
running state (the CBC IV, the RC4 state, the jxz1 register and key block)
in its own buffers and carries it from call to call, as the library does
when the same buffers are passed again, so a message may be processed in
pieces. Every size rule is checked here, before any library call, and a
breach raises ValueError: CBC and ECB data must be whole blocks (the library
would leave a trailing partial block untouched, or for DES zero-fill it past
the end), jxz1 data whole 12-byte blocks.
"""
from __future__ import annotations

import ctypes
import threading
from typing import Any, ClassVar, Tuple

from . import _library
from ._buffers import writable
from ._digests import _as_bytes

# Longest piece handed to one call (the library's lengths are signed 32-bit),
# rounded down to whole blocks. Tests lower it to see longer data split.
_MAX_PIECE = 2**31 - 1


def _fixed(value: Any, size: int, what: str) -> bytes:
    value = _as_bytes(value, what)
    if len(value) != size:
        raise ValueError("%s must be %d bytes, not %d" % (what, size, len(value)))
    return value


class _Transform:
    """Shared by every cipher: in-place runs over whole units, split into
    pieces the library's signed 32-bit lengths can hold, under a lock (the
    library's state buffers must not be used by two threads at once)."""

    name: ClassVar[str]
    _unit: ClassVar[int] = 1

    def _init_lock(self) -> None:
        self._lock = threading.Lock()
        self._lib = _library.library()

    def _run(self, fn: Any, buffer: Any) -> None:
        address, n, keep = writable(buffer)
        if n % self._unit:
            raise ValueError("%s works on whole %d-byte blocks: %d bytes is not a multiple "
                             "of %d (pad the data first)" % (self.name, self._unit, n, self._unit))
        piece = max(self._unit, _MAX_PIECE // self._unit * self._unit)
        with self._lock:
            for at in range(0, n, piece):
                fn(address + at, min(piece, n - at))
        del keep

    def _copied(self, fn: Any, data: Any) -> bytes:
        buf = bytearray(_as_bytes(data, "data"))
        self._run(fn, buf)
        return bytes(buf)

    def _clone(self, *buffers: str) -> Any:
        other = type(self).__new__(type(self))
        other.__dict__.update(self.__dict__)
        other._lock = threading.Lock()
        with self._lock:
            for b in buffers:
                setattr(other, b, ctypes.create_string_buffer(getattr(self, b).raw, len(getattr(self, b))))
        return other


class _CbcCipher(_Transform):
    """A block cipher in CBC mode (NIST SP 800-38A) over the library's CBC.

    ``encrypt(data)`` and ``decrypt(data)`` return new bytes; the ``_into``
    forms transform a writable buffer in place. Data must be a multiple of
    the block size (ValueError otherwise; an empty input does nothing).
    The IV is read at the start of each call and left holding the last
    ciphertext block, so consecutive calls continue one message; one object
    holds one IV, so use one object per message and direction.
    """

    block_size: ClassVar[int]
    key_sizes: ClassVar[Tuple[int, ...]]
    _size_query: ClassVar[str]

    def __init__(self, key: Any, iv: Any) -> None:
        self._init_lock()
        key = _as_bytes(key, "key")
        self._check_key(key)
        self.key_size = len(key)
        self._ks = ctypes.create_string_buffer(getattr(self._lib, self._size_query)())
        self._iv = ctypes.create_string_buffer(_fixed(iv, self.block_size, "the IV"), self.block_size)
        self._schedule(key)

    @property
    def _unit(self) -> int:  # type: ignore[override]
        return self.block_size

    def _check_key(self, key: bytes) -> None:
        if len(key) not in self.key_sizes:
            raise ValueError("%s keys are %s bytes, not %d" % (
                self.name, " or ".join(map(str, self.key_sizes)), len(key)))

    def _schedule(self, key: bytes) -> None:
        raise NotImplementedError

    def _cbc_encrypt(self, address: int, n: int) -> None:
        raise NotImplementedError

    def _cbc_decrypt(self, address: int, n: int) -> None:
        raise NotImplementedError

    @property
    def iv(self) -> bytes:
        """The current chaining block: the last ciphertext block so far."""
        with self._lock:
            return self._iv.raw

    @iv.setter
    def iv(self, value: Any) -> None:
        value = _fixed(value, self.block_size, "the IV")
        with self._lock:
            ctypes.memmove(self._iv, value, self.block_size)

    def encrypt(self, data: Any) -> bytes:
        return self._copied(self._cbc_encrypt, data)

    def decrypt(self, data: Any) -> bytes:
        return self._copied(self._cbc_decrypt, data)

    def encrypt_into(self, buffer: Any) -> None:
        self._run(self._cbc_encrypt, buffer)

    def decrypt_into(self, buffer: Any) -> None:
        self._run(self._cbc_decrypt, buffer)

    def copy(self) -> Any:
        """An independent object with the same key and current IV."""
        return self._clone("_ks", "_iv")


class DES(_CbcCipher):
    """DES (FIPS 46-3) in CBC, and ECB, with an 8-byte key; parity bits are
    ignored and weak keys are scheduled like any other (see is_weak_key)."""

    name, block_size, key_sizes, _size_query = "DES", 8, (8,), "ktdes_prockey_size"
    _prefix = "ktdes_"

    def _schedule(self, key: bytes) -> None:
        getattr(self._lib, self._prefix + "prockey")(key, self._ks)

    def _cbc_encrypt(self, address: int, n: int) -> None:
        getattr(self._lib, self._prefix + "cbc_encrypt")(address, n, self._ks, self._iv)

    def _cbc_decrypt(self, address: int, n: int) -> None:
        getattr(self._lib, self._prefix + "cbc_decrypt")(address, n, self._ks, self._iv)

    def _ecb_encrypt(self, address: int, n: int) -> None:
        getattr(self._lib, self._prefix + "ecb_encrypt")(address, n, self._ks)

    def _ecb_decrypt(self, address: int, n: int) -> None:
        getattr(self._lib, self._prefix + "ecb_decrypt")(address, n, self._ks)

    def ecb_encrypt(self, data: Any) -> bytes:
        """ECB over whole 8-byte blocks; the IV is not used."""
        return self._copied(self._ecb_encrypt, data)

    def ecb_decrypt(self, data: Any) -> bytes:
        return self._copied(self._ecb_decrypt, data)

    def ecb_encrypt_into(self, buffer: Any) -> None:
        self._run(self._ecb_encrypt, buffer)

    def ecb_decrypt_into(self, buffer: Any) -> None:
        self._run(self._ecb_decrypt, buffer)

    @classmethod
    def is_weak_key(cls, key: Any) -> bool:
        """True for the 64 weak, semi-weak and possibly-weak DES keys (for
        triple DES: if K1, K2 or K3 is one), parity bits ignored."""
        key = _fixed(key, cls.key_sizes[0], "the key")
        return bool(getattr(_library.library(), cls._prefix + "keyweak")(key))


class TripleDES(DES):
    """Three-key triple DES (EDE: E(K3, D(K2, E(K1, P)))) with a 24-byte key
    K1 || K2 || K3; for two-key triple DES pass K1 || K2 || K1."""

    name, key_sizes, _size_query = "3DES", (24,), "kt3des_prockey_size"
    _prefix = "kt3des_"


class AES(_CbcCipher):
    """AES (FIPS 197) in CBC with a 16-, 24- or 32-byte key, through the
    library's general AES interface."""

    name, block_size, key_sizes, _size_query = "AES", 16, (16, 24, 32), "rijndael_key_size"

    def _schedule(self, key: bytes) -> None:
        self._lib.rijndael_set_key(key, 8 * len(key), self._ks)

    def _cbc_encrypt(self, address: int, n: int) -> None:
        self._lib.rijndael_cbc_encrypt(address, n, self._iv, self._ks)

    def _cbc_decrypt(self, address: int, n: int) -> None:
        self._lib.rijndael_cbc_decrypt(address, n, self._iv, self._ks)


class AES128(_CbcCipher):
    """AES-128 in CBC through the library's separate AES-128 engine; the
    same bytes as AES with a 16-byte key."""

    name, block_size, key_sizes, _size_query = "AES-128", 16, (16,), "rijndael128_key_size"

    def _schedule(self, key: bytes) -> None:
        self._lib.rijndael128_set_key(key, 128, self._ks)

    def _cbc_encrypt(self, address: int, n: int) -> None:
        self._lib.rijndael128_cbc_encrypt(address, n, self._iv, self._ks)

    def _cbc_decrypt(self, address: int, n: int) -> None:
        self._lib.rijndael128_cbc_decrypt(address, n, self._iv, self._ks)


class Twofish(_CbcCipher):
    """Twofish in CBC with a 16-, 24- or 32-byte key, and single blocks."""

    name, block_size, key_sizes, _size_query = "Twofish", 16, (16, 24, 32), "kttwofish_prockey_size"

    def _schedule(self, key: bytes) -> None:
        self._lib.kttwofish_prockey(key, self._ks, 8 * len(key))

    def _cbc_encrypt(self, address: int, n: int) -> None:
        self._lib.kttwofish_cbc_encrypt(address, n, self._ks, self._iv)

    def _cbc_decrypt(self, address: int, n: int) -> None:
        self._lib.kttwofish_cbc_decrypt(address, n, self._ks, self._iv)

    def encrypt_block(self, block: Any) -> bytes:
        """One 16-byte block, without the IV (ECB of one block)."""
        buf = ctypes.create_string_buffer(_fixed(block, 16, "a Twofish block"), 16)
        self._lib.kttwofish_block_encrypt(buf, self._ks)
        return buf.raw

    def decrypt_block(self, block: Any) -> bytes:
        buf = ctypes.create_string_buffer(_fixed(block, 16, "a Twofish block"), 16)
        self._lib.kttwofish_block_decrypt(buf, self._ks)
        return buf.raw


class CAST128(_CbcCipher):
    """CAST-128 (RFC 2144) in CBC with a key of 1 to 16 bytes, zero-extended
    to 16; keys of 10 bytes or less run 12 rounds, longer ones 16."""

    name, block_size, key_sizes, _size_query = "CAST-128", 8, tuple(range(1, 17)), "ktcast_prockey_size"

    def _check_key(self, key: bytes) -> None:
        if not 1 <= len(key) <= 16:
            raise ValueError("CAST-128 keys are 1 to 16 bytes, not %d" % len(key))

    def _schedule(self, key: bytes) -> None:
        self._lib.ktcast_prockey(self._ks, key, len(key))

    def _cbc_encrypt(self, address: int, n: int) -> None:
        self._lib.ktcast_cbc_encrypt(address, n, self._ks, self._iv)

    def _cbc_decrypt(self, address: int, n: int) -> None:
        self._lib.ktcast_cbc_decrypt(address, n, self._ks, self._iv)


class RC2(_CbcCipher):
    """RC2 (RFC 2268) in CBC with a key of 1 to 128 bytes and 1 to 1024
    effective key bits (1024 unless given)."""

    name, block_size, key_sizes, _size_query = "RC2", 8, tuple(range(1, 129)), "ktrc2_prockey_size"

    def __init__(self, key: Any, iv: Any, effective_bits: int = 1024) -> None:
        if not isinstance(effective_bits, int) or not 1 <= effective_bits <= 1024:
            raise ValueError("RC2 effective key bits are 1 to 1024, not %r" % (effective_bits,))
        self.effective_bits = effective_bits
        super().__init__(key, iv)

    def _check_key(self, key: bytes) -> None:
        if not 1 <= len(key) <= 128:
            raise ValueError("RC2 keys are 1 to 128 bytes, not %d" % len(key))

    def _schedule(self, key: bytes) -> None:
        if self._lib.ktrc2_keyschedule(self._ks, key, len(key), self.effective_bits) != 128:
            raise ValueError("the library refused the RC2 key")

    def _cbc_encrypt(self, address: int, n: int) -> None:
        self._lib.ktrc2_cbc_encrypt(address, n, self._ks, self._iv)

    def _cbc_decrypt(self, address: int, n: int) -> None:
        self._lib.ktrc2_cbc_decrypt(address, n, self._ks, self._iv)


class _StreamCipher(_Transform):
    """Encryption and decryption are the same XOR of keystream; each call
    continues the keystream where the last one stopped."""

    def _apply(self, address: int, n: int) -> None:
        raise NotImplementedError

    def encrypt(self, data: Any) -> bytes:
        return self._copied(self._apply, data)

    def encrypt_into(self, buffer: Any) -> None:
        self._run(self._apply, buffer)

    decrypt = encrypt
    decrypt_into = encrypt_into


class RC4(_StreamCipher):
    """RC4 with a key of 1 to 255 bytes, any data length, and fast-forward."""

    name = "RC4"

    def __init__(self, key: Any) -> None:
        self._init_lock()
        key = _as_bytes(key, "key")
        if not 1 <= len(key) <= 255:
            raise ValueError("RC4 keys are 1 to 255 bytes, not %d" % len(key))
        self._ks = ctypes.create_string_buffer(self._lib.ktrc4_prockey_size())
        self._lib.ktrc4_prepare_key(key, len(key), self._ks)

    def _apply(self, address: int, n: int) -> None:
        self._lib.kt_rc4(address, n, self._ks)

    def fast_forward(self, count: int) -> None:
        """Discards count keystream bytes (count >= 0)."""
        if not isinstance(count, int) or count < 0:
            raise ValueError("the fast-forward count must be an int >= 0, not %r" % (count,))
        with self._lock:
            while count > 0:
                step = min(count, _MAX_PIECE)
                self._lib.ktrc4_fast_forward(step, self._ks)
                count -= step

    @property
    def state(self) -> bytes:
        """The running state (S, then the indices x and y), to resume with from_state."""
        with self._lock:
            return self._ks.raw

    @classmethod
    def from_state(cls, state: Any) -> "RC4":
        """An RC4 object that continues from a saved state."""
        other = cls.__new__(cls)
        other._init_lock()
        size = other._lib.ktrc4_prockey_size()
        other._ks = ctypes.create_string_buffer(_fixed(state, size, "an RC4 state"), size)
        return other

    def copy(self) -> "RC4":
        return self._clone("_ks")


class Jxz1(_StreamCipher):
    """The jxz1 keystream generator, keyed with two 6-byte keys, over whole
    12-byte blocks. The stream state is the 12-byte register (three words in
    the host's byte order) and the 16-byte key block."""

    name = "jxz1"
    _unit = 12
    REGISTER_SIZE, KEY_BLOCK_SIZE = 12, 16

    def __init__(self, key1: Any, key2: Any) -> None:
        self._init_lock()
        key1 = _fixed(key1, 6, "the first jxz1 key")
        key2 = _fixed(key2, 6, "the second jxz1 key")
        self._reg = ctypes.create_string_buffer(self.REGISTER_SIZE)
        self._kb = ctypes.create_string_buffer(self.KEY_BLOCK_SIZE)
        self._lib.jxz1_load_keys(key1, key2, self._reg, self._kb)

    def _apply(self, address: int, n: int) -> None:
        rest = self._lib.jxz1_genblocks(self._reg, self._kb, address, n)
        if rest != 0:
            raise RuntimeError("jxz1_genblocks left %d of %d bytes" % (rest, n))

    @property
    def register(self) -> bytes:
        with self._lock:
            return self._reg.raw

    @property
    def key_block(self) -> bytes:
        with self._lock:
            return self._kb.raw

    @classmethod
    def from_state(cls, register: Any, key_block: Any) -> "Jxz1":
        """A jxz1 object that resumes a stream from a saved register and key block."""
        other = cls.__new__(cls)
        other._init_lock()
        other._reg = ctypes.create_string_buffer(
            _fixed(register, cls.REGISTER_SIZE, "a jxz1 register"), cls.REGISTER_SIZE)
        other._kb = ctypes.create_string_buffer(
            _fixed(key_block, cls.KEY_BLOCK_SIZE, "a jxz1 key block"), cls.KEY_BLOCK_SIZE)
        return other

    def copy(self) -> "Jxz1":
        return self._clone("_reg", "_kb")
