"""ktbcrypt for Python: the ktbcrypt library's digests, HMAC, ciphers,
self-tests, FIPS 140 query and version record, through a compiled extension
linked with the library.

Digests follow hashlib (``ktbcrypt.md5(b"abc").hexdigest()``), HMAC follows
hmac (``ktbcrypt.hmac_digest(key, msg, "sha1")``), and ciphers follow
cryptography: a cipher object holds the key and IV, and its ``encryptor()``
and ``decryptor()`` make the objects that process one message each.
"""
from hmac import compare_digest

from ._info import Dependency, VersionInfo, version_info
from ._native import (AES, AES128, CAST128, BlockCipher, DES, HMAC, HMAC_MAX_KEY_SIZE, NAME_DIGEST_SIZE, RC2,
                      RC4, AlreadyFinalized, CbcDecryptor, CbcEncryptor, Hash, Jxz1,
                      Jxz1Decryptor, Jxz1Encryptor, RC4Decryptor, RC4Encryptor, TripleDES,
                      Twofish, fips_mode, hmac_digest, hmac_new, keyed_digest, library_path,
                      md4, md5, name_digest, new, self_test, sha1)

__version__ = "5.0.5"

algorithms_available = frozenset(("md4", "md5", "sha1"))

__all__ = [
    "BlockCipher", "AES", "AES128", "CAST128", "DES", "RC2", "RC4", "Jxz1", "TripleDES", "Twofish",
    "CbcEncryptor", "CbcDecryptor", "RC4Encryptor", "RC4Decryptor", "Jxz1Encryptor",
    "Jxz1Decryptor", "AlreadyFinalized",
    "Hash", "HMAC", "HMAC_MAX_KEY_SIZE", "NAME_DIGEST_SIZE", "algorithms_available",
    "hmac_digest", "hmac_new", "keyed_digest", "md4", "md5", "name_digest", "new", "sha1",
    "compare_digest", "Dependency", "VersionInfo", "fips_mode", "self_test", "version_info",
    "library_path",
]
