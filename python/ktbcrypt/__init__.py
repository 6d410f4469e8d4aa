"""ktbcrypt for Python: the ktbcrypt library's digests, HMAC, ciphers,
self-tests, FIPS 140 query and version record, through ctypes.

Digests follow hashlib (``ktbcrypt.md5(b"abc").hexdigest()``), HMAC follows
hmac (``ktbcrypt.hmac_digest(key, msg, "sha1")``), ciphers are small objects
that keep their key schedule and running state (``ktbcrypt.AES(key, iv)``).
The library is found on first use; see :func:`load_library`.
"""
from hmac import compare_digest

from ._ciphers import AES, AES128, CAST128, DES, RC2, RC4, Jxz1, TripleDES, Twofish
from ._digests import (HMAC, NAME_DIGEST_SIZE, algorithms_available, hmac_digest, hmac_new,
                       keyed_digest, md4, md5, name_digest, new, sha1)
from ._info import Dependency, VersionInfo, fips_mode, self_test, version_info
from ._library import ENV_VAR, Library, LibraryNotFoundError, library, load_library

__version__ = "5.0.5"

__all__ = [
    "AES", "AES128", "CAST128", "DES", "RC2", "RC4", "Jxz1", "TripleDES", "Twofish",
    "HMAC", "NAME_DIGEST_SIZE", "algorithms_available", "hmac_digest", "hmac_new",
    "keyed_digest", "md4", "md5", "name_digest", "new", "sha1", "compare_digest",
    "Dependency", "VersionInfo", "fips_mode", "self_test", "version_info",
    "ENV_VAR", "Library", "LibraryNotFoundError", "library", "load_library",
]
