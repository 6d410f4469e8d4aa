"""Finding and loading the ktbcrypt shared library, and the prototypes of its
exports. Everything is plain ctypes: no compiler, no build step.

The library is looked for, in this order:

1. the path given to :func:`load_library`;
2. the path in the environment variable ``KTBCRYPT_LIBRARY``;
3. the directory of this package (a copy shipped next to it);
4. the system's loader, by the library's file names and by
   :func:`ctypes.util.find_library`.

A path given explicitly (1 or 2) is used alone: if it does not load, nothing
else is tried, so a wrong setting is never hidden by another copy of the
library. Either may name the library file or a directory holding it.
"""
from __future__ import annotations

import ctypes
import ctypes.util
import os
import sys
import threading
from typing import Iterable, List, Optional, Sequence, Tuple

ENV_VAR = "KTBCRYPT_LIBRARY"

if sys.platform == "win32":
    # The DLL has the same name in its 32- and 64-bit builds; Windows refuses
    # one of the wrong word size (WinError 193), and the error says so.
    FILE_NAMES: Tuple[str, ...] = ("ktbcrypt.dll",)
elif sys.platform == "darwin":
    FILE_NAMES = ("libktbcrypt.5.dylib", "libktbcrypt.dylib")
else:
    # The versioned name first: it is what an installed library's SONAME is.
    FILE_NAMES = ("libktbcrypt.so.5", "libktbcrypt.so")

_PACKAGE_DIR = os.path.dirname(os.path.abspath(__file__))


class LibraryNotFoundError(OSError):
    """No ktbcrypt library could be loaded; the message lists every attempt."""


u32, i32, u8 = ctypes.c_uint32, ctypes.c_int32, ctypes.c_uint8
ptr, cint = ctypes.c_void_p, ctypes.c_int

# name: (result type, argument types). Every export uses the C calling
# convention (cdecl), which is what ctypes.CDLL calls on every platform.
_PROTOTYPES = {
    "ktMD4StateSize": (u32, ()), "ktMD4Init": (None, (ptr,)),
    "ktMD4Update": (None, (ptr, ptr, u32)), "ktMD4Final": (None, (ptr, ptr)),
    "ktMD5StateSize": (u32, ()), "ktMD5Init": (None, (ptr,)),
    "ktMD5Update": (None, (ptr, ptr, u32)), "ktMD5Final": (None, (ptr, ptr)),
    "ktSHA1StateSize": (u32, ()), "ktSHA1Init": (None, (ptr,)),
    "ktSHA1Update": (None, (ptr, ptr, u32)), "ktSHA1Final": (None, (ptr, ptr)),
    "ktmd_get_name": (ctypes.c_char_p, (i32,)),
    "kt_md_hashbuf": (i32, (ptr, u32, ptr, u32, i32)),
    "kt_md_keyed_hash": (i32, (ptr, u32, ptr, u32, ptr, u32, i32)),
    "kt_md_hmac": (i32, (ptr, u32, ptr, u32, ptr, u32, i32)),
    "dllsafe_hash_output_len": (u32, ()),
    "bcrypt_get_ip_from_name": (cint, (ptr, u32, ptr)),
    "ktSHA1Test": (cint, ()), "ktSHA1HmacTest": (cint, ()), "ktDESTest": (cint, ()),
    "kt3DESTest": (cint, ()), "ktAESTest": (cint, ()),
    "IsFIPS140": (cint, ()),
    "ktdes_prockey_size": (u32, ()), "ktdes_prockey": (u32, (ptr, ptr)),
    "ktdes_ecb_encrypt": (None, (ptr, i32, ptr)), "ktdes_ecb_decrypt": (None, (ptr, i32, ptr)),
    "ktdes_cbc_encrypt": (None, (ptr, i32, ptr, ptr)),
    "ktdes_cbc_decrypt": (None, (ptr, i32, ptr, ptr)), "ktdes_keyweak": (cint, (ptr,)),
    "kt3des_prockey_size": (u32, ()), "kt3des_prockey": (u32, (ptr, ptr)),
    "kt3des_ecb_encrypt": (None, (ptr, i32, ptr)), "kt3des_ecb_decrypt": (None, (ptr, i32, ptr)),
    "kt3des_cbc_encrypt": (None, (ptr, i32, ptr, ptr)),
    "kt3des_cbc_decrypt": (None, (ptr, i32, ptr, ptr)), "kt3des_keyweak": (cint, (ptr,)),
    "rijndael_key_size": (u32, ()), "rijndael_set_key": (None, (ptr, u32, ptr)),
    "rijndael_cbc_encrypt": (None, (ptr, i32, ptr, ptr)),
    "rijndael_cbc_decrypt": (None, (ptr, i32, ptr, ptr)),
    "rijndael128_key_size": (u32, ()), "rijndael128_set_key": (cint, (ptr, u32, ptr)),
    "rijndael128_cbc_encrypt": (cint, (ptr, i32, ptr, ptr)),
    "rijndael128_cbc_decrypt": (None, (ptr, i32, ptr, ptr)),
    "kttwofish_prockey_size": (u32, ()), "kttwofish_prockey": (None, (ptr, ptr, u32)),
    "kttwofish_block_encrypt": (None, (ptr, ptr)), "kttwofish_block_decrypt": (None, (ptr, ptr)),
    "kttwofish_cbc_encrypt": (None, (ptr, i32, ptr, ptr)),
    "kttwofish_cbc_decrypt": (None, (ptr, i32, ptr, ptr)),
    "ktcast_prockey_size": (u32, ()), "ktcast_prockey": (None, (ptr, ptr, i32)),
    "ktcast_cbc_encrypt": (None, (ptr, i32, ptr, ptr)),
    "ktcast_cbc_decrypt": (None, (ptr, i32, ptr, ptr)),
    "ktrc2_prockey_size": (u32, ()), "ktrc2_keyschedule": (u32, (ptr, ptr, u32, u32)),
    "ktrc2_cbc_encrypt": (None, (ptr, i32, ptr, ptr)),
    "ktrc2_cbc_decrypt": (None, (ptr, i32, ptr, ptr)),
    "ktrc4_prockey_size": (u32, ()), "ktrc4_prepare_key": (None, (ptr, u8, ptr)),
    "kt_rc4": (None, (ptr, i32, ptr)), "ktrc4_fast_forward": (None, (i32, ptr)),
    "jxz1_init": (None, ()), "jxz1_load_keys": (None, (ptr, ptr, ptr, ptr)),
    "jxz1_genblocks": (i32, (ptr, ptr, ptr, i32)),
}


class Library:
    """A loaded ktbcrypt library whose exports carry their C prototypes.

    Attributes: ``path``, the file (or loader name) it was loaded from, and
    ``cdll``, the :class:`ctypes.CDLL`. Each export is an attribute of the
    same name.
    """

    def __init__(self, cdll: ctypes.CDLL, path: str) -> None:
        self.cdll = cdll
        self.path = path
        for name, (restype, argtypes) in _PROTOTYPES.items():
            try:
                fn = getattr(cdll, name)
            except AttributeError:
                raise LibraryNotFoundError(
                    "%s has no export %s: not a ktbcrypt library" % (path, name)) from None
            fn.restype = restype
            fn.argtypes = argtypes
            setattr(self, name, fn)
        try:
            self.version_slot = ctypes.c_void_p.in_dll(cdll, "__ktbcrypt_version_info")
        except ValueError:
            raise LibraryNotFoundError(
                "%s has no export __ktbcrypt_version_info: not a ktbcrypt library" % path) from None

    def __repr__(self) -> str:
        return "<ktbcrypt.Library %r>" % self.path


def _in_directory(directory: str) -> List[str]:
    return [os.path.join(directory, n) for n in FILE_NAMES]


def _explicit(path: str) -> List[str]:
    path = os.fspath(path)
    return _in_directory(path) if os.path.isdir(path) else [path]


def _system_names() -> List[str]:
    names = list(FILE_NAMES)
    found = ctypes.util.find_library("ktbcrypt")
    if found and found not in names:
        names.append(found)
    return names


def _try(candidates: Iterable[Tuple[str, str]], tried: List[str]) -> Optional[Library]:
    for where, name in candidates:
        if os.path.isabs(name) and not os.path.exists(name):
            tried.append("%s: %s (no such file)" % (where, name))
            continue
        try:
            # A full path also lets Windows find the DLL's own dependencies
            # in its directory (LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR).
            return Library(ctypes.CDLL(name), name)
        except OSError as e:
            tried.append("%s: %s (%s)" % (where, name, e))
    return None


def find_library(path: "Optional[str | os.PathLike[str]]" = None, *,
                 environ: Optional[dict] = None,
                 package_dir: Optional[str] = None,
                 system_names: Optional[Sequence[str]] = None) -> Library:
    """Loads ktbcrypt in the order of the module docstring and returns it.

    The keyword arguments replace the environment, the package directory and
    the loader names, for tests. Raises :class:`LibraryNotFoundError` naming
    every attempt and why it failed.
    """
    env = os.environ if environ is None else environ
    tried: List[str] = []
    if path is not None:
        lib = _try((("path argument", p) for p in _explicit(os.fspath(path))), tried)
    elif env.get(ENV_VAR):
        lib = _try(((ENV_VAR, p) for p in _explicit(env[ENV_VAR])), tried)
    else:
        here = _PACKAGE_DIR if package_dir is None else package_dir
        names = _system_names() if system_names is None else list(system_names)
        lib = _try([("next to the package", p) for p in _in_directory(here)] +
                   [("system loader", n) for n in names], tried)
    if lib is not None:
        return lib
    hint = ""
    if sys.platform == "win32":
        hint = ("\n(a %d-bit Python loads only the %d-bit ktbcrypt.dll)"
                % (ctypes.sizeof(ctypes.c_void_p) * 8, ctypes.sizeof(ctypes.c_void_p) * 8))
    raise LibraryNotFoundError("cannot load the ktbcrypt library; tried:\n  " +
                               "\n  ".join(tried) + hint +
                               "\nSet %s to the library file, or pass its path to "
                               "ktbcrypt.load_library()." % ENV_VAR)


_lock = threading.Lock()
_default: Optional[Library] = None


def load_library(path: "Optional[str | os.PathLike[str]]" = None) -> Library:
    """Loads the library (see the module docstring for where it is looked
    for) and makes it the one every later ktbcrypt object uses; objects made
    before keep the library they were made with. Returns the library."""
    global _default
    lib = find_library(path)
    with _lock:
        _default = lib
    return lib


def library() -> Library:
    """The library in use, loaded on first need without a path."""
    global _default
    with _lock:
        if _default is None:
            _default = find_library()
        return _default
