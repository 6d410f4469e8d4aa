"""A user's code that mypy --strict must reject (see .ci/python.sh): each
line marked "error" is a call the package's types refuse."""
import ktbcrypt

ktbcrypt.sha1("text")                                               # error: str is not bytes
ktbcrypt.AES(bytes(16), bytes(16)).encryptor().encrypt_into(b"read-only")  # error: bytes are read-only
ktbcrypt.AES(bytes(16), bytes(16)).encryptor().decrypt(bytes(16))   # error: an encryptor only encrypts
ktbcrypt.hmac_digest(b"key", "msg", "sha1")                         # error: str is not bytes
ktbcrypt.sha1(b"ok").digest_size = 1                                # error: read-only property
ktbcrypt.RC2(b"key", bytes(8), 64.0)                                # error: effective_bits is an int
