"""The self-tests, the FIPS 140 query and the version record."""
from __future__ import annotations

import ctypes
from dataclasses import dataclass
from typing import Dict, Tuple

from . import _library

_SELF_TESTS = (
    ("SHA1", "ktSHA1Test"),
    ("HMAC-SHA1", "ktSHA1HmacTest"),
    ("DES", "ktDESTest"),
    ("3DES", "kt3DESTest"),
    ("AES", "ktAESTest"),
)


def self_test() -> Dict[str, bool]:
    """Runs the library's known-answer self-tests: {"SHA1", "HMAC-SHA1",
    "DES", "3DES", "AES"} -> passed."""
    lib = _library.library()
    return {name: getattr(lib, fn)() == 1 for name, fn in _SELF_TESTS}


def fips_mode() -> bool:
    """Whether the host is configured for FIPS 140 operation, as the library
    reads it once per process (the registry value on Windows, the kernel's
    switch on Linux)."""
    return _library.library().IsFIPS140() == 1


class _Dependency(ctypes.Structure):
    _fields_ = [(n, ctypes.c_char_p) for n in ("name", "kind", "release", "reserved1", "reserved2")]


# ktvi_record of ktbcrypt.h: ctypes lays the fields out as the C compiler
# does, with 32-bit pointers and no padding on 32-bit hosts, native pointers
# and natural alignment on 64-bit ones.
class _Record(ctypes.Structure):
    _fields_ = [
        ("format_version", ctypes.c_uint32), ("magic", ctypes.c_char * 12),
        ("name", ctypes.c_char_p), ("type", ctypes.c_uint32),
        ("module_name", ctypes.c_char_p), ("build_number", ctypes.c_uint32),
        ("major_release", ctypes.c_char_p), ("interface_version", ctypes.c_uint32),
        ("comments", ctypes.c_char_p), ("company_name", ctypes.c_char_p),
        ("legal_notice", ctypes.c_char_p), ("internal_name", ctypes.c_char_p),
        ("configuration", ctypes.c_char_p), ("dependent_libraries", ctypes.c_char_p),
        ("minor_release", ctypes.c_char_p),
        ("dependent_libraries_info", ctypes.POINTER(_Dependency)),
        ("major_release_number", ctypes.c_uint32), ("minor_release_number", ctypes.c_uint32),
        ("option_pack_number", ctypes.c_uint32), ("version_string", ctypes.c_char_p),
    ]


RECORD_MAGIC = b"-\x01K\x02t\x03V\x04i%.\x00"
RECORD_FORMAT = 5


@dataclass(frozen=True)
class Dependency:
    """One library the build depends on."""
    name: str
    kind: str
    release: str


@dataclass(frozen=True)
class VersionInfo:
    """The library's exported version record (format 5)."""
    format_version: int
    name: str
    type: int
    module_name: str
    build_number: int
    major_release: str
    interface_version: int
    comments: str
    company_name: str
    legal_notice: str
    internal_name: str
    configuration: str
    dependent_libraries: str
    minor_release: str
    dependencies: Tuple[Dependency, ...]
    major_release_number: int
    minor_release_number: int
    option_pack_number: int
    version_string: str


def _text(p: "bytes | None") -> str:
    return "" if p is None else p.decode("latin-1")


def version_info() -> VersionInfo:
    """The version record, read through __ktbcrypt_version_info. Raises
    ValueError if the record has another format or signature."""
    address = _library.library().version_slot.value
    if not address:
        raise ValueError("__ktbcrypt_version_info is a null pointer")
    # The format and signature come first in every format: check them before
    # reading the pointers of a layout that might be another.
    head = ctypes.string_at(address, 16)
    fmt = ctypes.c_uint32.from_buffer_copy(head[:4]).value  # host byte order
    if fmt != RECORD_FORMAT or head[4:] != RECORD_MAGIC:
        raise ValueError("the version record has format %d and signature %r, not %d and %r"
                         % (fmt, head[4:], RECORD_FORMAT, RECORD_MAGIC))
    r = _Record.from_address(address)
    deps = []
    info = r.dependent_libraries_info
    i = 0
    while info and info[i].name is not None:
        deps.append(Dependency(_text(info[i].name), _text(info[i].kind), _text(info[i].release)))
        i += 1
    return VersionInfo(
        r.format_version, _text(r.name), r.type, _text(r.module_name), r.build_number,
        _text(r.major_release), r.interface_version, _text(r.comments), _text(r.company_name),
        _text(r.legal_notice), _text(r.internal_name), _text(r.configuration),
        _text(r.dependent_libraries), _text(r.minor_release), tuple(deps),
        r.major_release_number, r.minor_release_number, r.option_pack_number,
        _text(r.version_string))
