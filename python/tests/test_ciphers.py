"""The ciphers: AES (both interfaces), DES, triple DES, CAST-128 and RC4
against Python's cryptography on random keys, data and pieces; RC2 against
RFC 2268 and Twofish against its paper's vectors (cryptography has neither);
the library's CBC behaviour for every block cipher; and the size rules,
which raise ValueError before any call."""
import warnings

import pytest

import ktbcrypt
from conftest import BLOCK_CIPHERS, decrypt, encrypt, piece_limits, pieces, random_bytes, rng

try:
    from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
    from cryptography.exceptions import UnsupportedAlgorithm
except ImportError:  # pragma: no cover - the stage installs it
    Cipher = None


def peer(make_algorithm, mode):
    """A cryptography cipher, or a skip naming why the peer is not there (its
    OpenSSL may refuse the legacy ciphers without the legacy provider)."""
    if Cipher is None:
        pytest.skip("Python's cryptography is not installed")
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            c = Cipher(make_algorithm(), mode)
            c.encryptor()
        return c
    except UnsupportedAlgorithm as e:
        pytest.skip("cryptography refuses this cipher here (%s); the library's own "
                    "vectors cover it" % e)


def peer_cbc(alg_name, key, iv, data, decrypt=False):
    make = {"AES": algorithms.AES, "DES": algorithms.TripleDES, "3DES": algorithms.TripleDES,
            "CAST-128": algorithms.CAST5}[alg_name]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        c = peer(lambda: make(key), modes.CBC(iv))
        op = c.decryptor() if decrypt else c.encryptor()
        return op.update(data) + op.finalize()


IDS = [c[0].__name__ for c in BLOCK_CIPHERS]


@pytest.mark.parametrize("cls,key_sizes,bs,peer_name", [c for c in BLOCK_CIPHERS if c[3]],
                         ids=[c[0].__name__ for c in BLOCK_CIPHERS if c[3]])
def test_cbc_agrees_with_cryptography_in_pieces(cls, key_sizes, bs, peer_name):
    r = rng(38)
    for trial in range(40):
        key = random_bytes(r, key_sizes[trial % len(key_sizes)])
        iv = random_bytes(r, bs)
        plain = random_bytes(r, bs * r.randint(0, 40))
        expect = peer_cbc(peer_name, key, iv, plain)
        c = cls(key, iv)
        enc, dec = c.encryptor(), c.decryptor()
        got, back, at = b"", b"", 0
        for n in pieces(r, len(plain) // bs, 9):
            piece = plain[at:at + n * bs]
            got += enc.encrypt(piece)
            back += dec.decrypt(expect[at:at + n * bs])
            at += n * bs
        assert got == expect, (trial, key.hex())
        assert back == plain
        assert enc.iv == dec.iv == (expect[-bs:] if expect else iv)
        assert peer_cbc(peer_name, key, iv, got, decrypt=True) == plain
        assert enc.finalize() == dec.finalize() == b""


@pytest.mark.parametrize("cls,key_len", [(ktbcrypt.DES, 8), (ktbcrypt.TripleDES, 24)])
def test_ecb_agrees_with_cryptography(cls, key_len):
    r = rng(46)
    for _ in range(20):
        key = random_bytes(r, key_len)
        plain = random_bytes(r, 8 * r.randint(0, 30))
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            c = peer(lambda: algorithms.TripleDES(key), modes.ECB())
            expect = c.encryptor().update(plain)
        d = cls(key, bytes(8))
        assert d.ecb_encrypt(plain) == expect
        assert d.ecb_decrypt(expect) == plain
        assert d.iv == bytes(8)  # ECB never touches the IV


def test_rc4_agrees_with_cryptography_in_pieces():
    r = rng(6229)
    for trial in range(60):
        # cryptography takes only these key sizes; the library's 1 to 255
        # bytes are covered by RFC 6229 and the state tests below.
        key = random_bytes(r, r.choice((5, 7, 8, 10, 16, 20, 24, 32)))
        data = random_bytes(r, r.randint(0, 2000))
        c = peer(lambda: algorithms.ARC4(key), None)
        expect = c.encryptor().update(data)
        ours, got, at = ktbcrypt.RC4(key).encryptor(), b"", 0
        for n in pieces(r, len(data), 300):
            got += ours.encrypt(data[at:at + n])
            at += n
        assert got == expect, (trial, key.hex())


# RFC 6229 section 2: 16 keystream bytes at each offset, for the 40- and
# 56-bit keys 0x0102...
RFC6229_OFFSETS = [0, 16, 240, 256, 496, 512, 752, 768, 1008, 1024, 1520, 1536, 2032, 2048,
                   3056, 3072, 4080, 4096]
RFC6229 = {
    "0102030405": [
        "b2396305f03dc027ccc3524a0a1118a8", "6982944f18fc82d589c403a47a0d0919",
        "28cb1132c96ce286421dcaadb8b69eae", "1cfcf62b03eddb641d77dfcf7f8d8c93",
        "42b7d0cdd918a8a33dd51781c81f4041", "6459844432a7da923cfb3eb4980661f6",
        "ec10327bde2beefd18f9277680457e22", "eb62638d4f0ba1fe9fca20e05bf8ff2b",
        "45129048e6a0ed0b56b490338f078da5", "30abbcc7c20b01609f23ee2d5f6bb7df",
        "3294f744d8f9790507e70f62e5bbceea", "d8729db41882259bee4f825325f5a130",
        "1eb14a0c13b3bf47fa2a0ba93ad45b8b", "cc582f8ba9f265e2b1be9112e975d2d7",
        "f2e30f9bd102ecbf75aaade9bc35c43c", "ec0e11c479dc329dc8da7968fe965681",
        "068326a2118416d21f9d04b2cd1ca050", "ff25b58995996707e51fbdf08b34d875"],
    "01020304050607": [
        "293f02d47f37c9b633f2af5285feb46b", "e620f1390d19bd84e2e0fd752031afc1",
        "914f02531c9218810df60f67e338154c", "d0fdb583073ce85ab83917740ec011d5",
        "75f81411e871cffa70b90c74c592e454", "0bb87202938dad609e87a5a1b079e5e4",
        "c2911246b612e7e7b903dfeda1dad866", "32828f91502b6291368de8081de36fc2",
        "f3b9a7e3b297bf9ad804512f9063eff1", "8ecb67a9ba1f55a5a067e2b026a3676f",
        "d2aa902bd42d0d7cfd340cd45810529f", "78b272c96e42eab4c60bd914e39d06e3",
        "f4332fd31a079396ee3cee3f2a4ff049", "05459781d41fda7f30c1be7e1246c623",
        "adfd3868b8e51485d5e610017e3dd609", "ad26581c0c5be45f4cea01db2f3805d5",
        "f3172ceffc3b3d997c85ccd5af1a950c", "e74b0b9731227fd37c0ec08a47ddd8b8"],
}


@pytest.mark.parametrize("key", sorted(RFC6229))
def test_rc4_rfc6229_through_fast_forward(key):
    for offset, stream in zip(RFC6229_OFFSETS, RFC6229[key]):
        c = ktbcrypt.RC4(bytes.fromhex(key)).decryptor()
        c.fast_forward(offset)
        assert c.decrypt(bytes(16)).hex() == stream, offset
    whole = encrypt(ktbcrypt.RC4(bytes.fromhex(key)), bytes(4112))
    assert [whole[o:o + 16].hex() for o in RFC6229_OFFSETS] == RFC6229[key]


def test_rc4_state_resumes_and_copies():
    cipher = ktbcrypt.RC4(b"resume me")
    c = cipher.encryptor()
    assert c.state == cipher.state
    head = c.encrypt(bytes(100))
    saved, fork = c.state, c.copy()
    tail = c.encrypt(bytes(50))
    assert encrypt(ktbcrypt.RC4.from_state(saved), bytes(50)) == tail
    assert fork.encrypt(bytes(50)) == tail
    assert encrypt(ktbcrypt.RC4(b"resume me"), bytes(150)) == head + tail
    assert len(saved) == 258
    # Both directions are the one XOR, each from the cipher's starting state.
    assert decrypt(cipher, head) == bytes(100)


# RFC 2268 section 5: all eight vectors (key, effective bits, plain, cipher).
RFC2268 = [
    ("0000000000000000", 63, "0000000000000000", "ebb773f993278eff"),
    ("ffffffffffffffff", 64, "ffffffffffffffff", "278b27e42e2f0d49"),
    ("3000000000000000", 64, "1000000000000001", "30649edf9be7d2c2"),
    ("88", 64, "0000000000000000", "61a8a244adacccf0"),
    ("88bca90e90875a", 64, "0000000000000000", "6ccf4308974c267f"),
    ("88bca90e90875a7f0f79c384627bafb2", 64, "0000000000000000", "1a807d272bbe5db1"),
    ("88bca90e90875a7f0f79c384627bafb2", 128, "0000000000000000", "2269552ab0f85ca6"),
    ("88bca90e90875a7f0f79c384627bafb216f80a6f85920584c42fceb0be255daf1e", 129,
     "0000000000000000", "5b78d3a43dfff1f1"),
]


@pytest.mark.parametrize("key,bits,plain,cipher", RFC2268)
def test_rc2_rfc2268(key, bits, plain, cipher):
    # A zero IV: one CBC block is one raw block.
    c = ktbcrypt.RC2(bytes.fromhex(key), bytes(8), bits)
    assert c.effective_bits == bits
    assert encrypt(c, bytes.fromhex(plain)).hex() == cipher
    assert decrypt(c, bytes.fromhex(cipher)).hex() == plain


# The Twofish paper's test vectors (key, plain, cipher): its intermediate
# chains for 128 bits and the full-key vectors for 192 and 256 bits.
TWOFISH = [
    ("00000000000000000000000000000000", "00000000000000000000000000000000",
     "9f589f5cf6122c32b6bfec2f2ae8c35a"),
    ("00000000000000000000000000000000", "9f589f5cf6122c32b6bfec2f2ae8c35a",
     "d491db16e7b1c39e86cb086b789f5419"),
    ("9f589f5cf6122c32b6bfec2f2ae8c35a", "d491db16e7b1c39e86cb086b789f5419",
     "019f9809de1711858faac3a3ba20fbc3"),
    ("000000000000000000000000000000000000000000000000", "00000000000000000000000000000000",
     "efa71f788965bd4453f860178fc19101"),
    ("0123456789abcdeffedcba98765432100011223344556677", "00000000000000000000000000000000",
     "cfd1d2e5a9be9cdf501f13b892bd2248"),
    ("0000000000000000000000000000000000000000000000000000000000000000",
     "00000000000000000000000000000000", "57ff739d4dc92c1bd7fc01700cc8216f"),
    ("0123456789abcdeffedcba987654321000112233445566778899aabbccddeeff",
     "00000000000000000000000000000000", "37527be0052334b89f0cfccae87cfa20"),
]


@pytest.mark.parametrize("key,plain,cipher", TWOFISH)
def test_twofish_paper_vectors(key, plain, cipher):
    t = ktbcrypt.Twofish(bytes.fromhex(key), bytes(16))
    assert t.encrypt_block(bytes.fromhex(plain)).hex() == cipher
    assert t.decrypt_block(bytes.fromhex(cipher)).hex() == plain
    enc = t.encryptor()
    assert enc.encrypt(bytes.fromhex(plain)).hex() == cipher  # zero IV: CBC of one block
    assert enc.iv.hex() == cipher and t.iv == bytes(16)


# RFC 2144 appendix B.1: 128-, 80- and 40-bit keys (the last two 12 rounds).
RFC2144 = [
    ("0123456712345678234567893456789a", "238b4fe5847e44b2"),
    ("01234567123456782345", "eb6a711a2c02271b"),
    ("0123456712", "7ac816d16e9b302e"),
]


@pytest.mark.parametrize("key,cipher", RFC2144)
def test_cast128_rfc2144(key, cipher):
    plain = bytes.fromhex("0123456789abcdef")
    c = ktbcrypt.CAST128(bytes.fromhex(key), bytes(8))
    assert encrypt(c, plain).hex() == cipher
    assert decrypt(c, bytes.fromhex(cipher)) == plain


# NIST SP 800-38A F.2.1, CBC-AES128: the first two blocks.
def test_aes_sp800_38a_through_both_interfaces():
    key = bytes.fromhex("2b7e151628aed2a6abf7158809cf4f3c")
    iv = bytes.fromhex("000102030405060708090a0b0c0d0e0f")
    plain = bytes.fromhex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51")
    cipher = "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
    for cls in (ktbcrypt.AES, ktbcrypt.AES128):
        assert encrypt(cls(key, iv), plain).hex() == cipher
        assert decrypt(cls(key, iv), bytes.fromhex(cipher)) == plain


@pytest.mark.parametrize("cls,key_sizes,bs,peer_name", BLOCK_CIPHERS, ids=IDS)
def test_cbc_in_place_unaligned_copy_and_iv(cls, key_sizes, bs, peer_name):
    r = rng(800)
    key, iv = random_bytes(r, key_sizes[-1]), random_bytes(r, bs)
    plain = random_bytes(r, 5 * bs)
    cipher = cls(key, iv)
    assert (cipher.block_size, cipher.key_size, cipher.iv) == (bs, len(key), iv)
    expect = encrypt(cipher, plain)
    assert expect != plain and len(expect) == len(plain)
    # In place, in a bytearray and in a memoryview at offset 1 of a larger one.
    buf = bytearray(plain)
    cipher.encryptor().encrypt_into(buf)
    assert bytes(buf) == expect
    backing = bytearray(b"\xee" + plain + b"\xee")
    enc = cipher.encryptor()
    enc.encrypt_into(memoryview(backing)[1:-1])
    assert backing == b"\xee" + expect + b"\xee"
    assert enc.iv == expect[-bs:] and cipher.iv == iv
    dec = cipher.decryptor()
    dec.decrypt_into(memoryview(backing)[1:-1])
    assert backing == b"\xee" + plain + b"\xee"
    dec = cipher.decryptor()
    assert dec.decrypt(expect[:bs]) == plain[:bs]
    fork = dec.copy()
    assert dec.decrypt(expect[bs:]) == plain[bs:]
    assert fork.iv == expect[:bs] and fork.decrypt(expect[bs:]) == plain[bs:]
    assert cipher.encryptor().encrypt(b"") == b""


@pytest.mark.parametrize("cls,key_sizes,bs,peer_name", BLOCK_CIPHERS, ids=IDS)
def test_long_data_is_split_into_whole_blocks(cls, key_sizes, bs, peer_name):
    # The library's lengths are signed 32-bit: data past a piece is split at a
    # whole block, and the IV carries the chain across the calls.
    key, iv = bytes(range(key_sizes[-1])), bytes(range(bs))
    plain = bytes(range(256)) * 20  # past the size that lets the GIL go
    expect = encrypt(cls(key, iv), plain)
    with piece_limits(0, 3 * bs + 5):
        assert encrypt(cls(key, iv), plain) == expect
        assert decrypt(cls(key, iv), expect) == plain
        assert decrypt(cls(key, iv), expect[:48]) == plain[:48]


@pytest.mark.parametrize("cls,key_sizes,bs,peer_name", BLOCK_CIPHERS, ids=IDS)
def test_size_rules_raise_before_any_call(cls, key_sizes, bs, peer_name):
    key, iv = bytes(key_sizes[0]), bytes(bs)
    bad_keys = {ktbcrypt.CAST128: (0, 4, 17), ktbcrypt.RC2: (0, 129)}.get(
        cls, (0, key_sizes[0] - 1, key_sizes[-1] + 1))
    for n in bad_keys:
        with pytest.raises(ValueError, match="^key: .* keys are"):
            cls(bytes(n), iv)
    for n in (0, bs - 1, bs + 1):
        with pytest.raises(ValueError, match="^iv must be %d bytes" % bs):
            cls(key, bytes(n))
    enc, dec = cls(key, iv).encryptor(), cls(key, iv).decryptor()
    for n in (1, bs - 1, bs + 1, 3 * bs + 4):
        buf = bytearray(range(n))
        with pytest.raises(ValueError, match="^buffer: .*whole %d-byte blocks" % bs):
            enc.encrypt_into(buf)
        with pytest.raises(ValueError, match="^data: .*whole"):
            dec.decrypt(bytes(n))
        assert buf == bytearray(range(n))
    assert enc.iv == dec.iv == iv


# The CAST-128 key rule is RFC 2144's (40 to 128 bits), as ktcrypt and
# cryptography take it; the library itself would take any length.
@pytest.mark.parametrize("n", range(0, 20))
def test_cast128_keys_are_5_to_16_bytes(n):
    key = bytes(range(1, n + 1))
    if 5 <= n <= 16:
        assert encrypt(ktbcrypt.CAST128(key, bytes(8)), bytes(8)) == \
            peer_cbc("CAST-128", key, bytes(8), bytes(8))
    else:
        with pytest.raises(ValueError, match="CAST-128 keys are 5 to 16 bytes, not %d" % n):
            ktbcrypt.CAST128(key, bytes(8))


def test_other_parameter_rules():
    for bits in (0, 1025, -1):
        with pytest.raises(ValueError, match="effective_bits must be 1 to 1024"):
            ktbcrypt.RC2(b"key", bytes(8), bits)
    for bits in (64.0, "64", None, True):
        with pytest.raises(TypeError, match="effective_bits must be an int"):
            ktbcrypt.RC2(b"key", bytes(8), bits)
    for n in (0, 256):
        with pytest.raises(ValueError, match="RC4 keys are 1 to 255"):
            ktbcrypt.RC4(bytes(n))
    rc4 = ktbcrypt.RC4(b"k").encryptor()
    with pytest.raises(ValueError, match="count must be"):
        rc4.fast_forward(-1)
    for count in (1.0, "1", None, False):
        with pytest.raises(TypeError, match="count must be an int"):
            rc4.fast_forward(count)
    with pytest.raises(ValueError, match="state must be 258 bytes"):
        ktbcrypt.RC4.from_state(bytes(257))
    with pytest.raises(ValueError, match="block must be 16 bytes"):
        ktbcrypt.Twofish(bytes(16), bytes(16)).encrypt_block(bytes(15))


def test_rc4_fast_forward_is_split_past_a_piece():
    expect = encrypt(ktbcrypt.RC4(b"skip"), bytes(1016))[1000:]
    with piece_limits(0, 64):
        c = ktbcrypt.RC4(b"skip").encryptor()
        c.fast_forward(1000)
        assert c.encrypt(bytes(16)) == expect
        assert encrypt(ktbcrypt.RC4(b"skip"), bytes(1016))[1000:] == expect


# DES weak, semi-weak and possibly-weak keys (the first of each kind).
WEAK = ["0101010101010101", "fefefefefefefefe", "e0e0e0e0f1f1f1f1", "1f1f1f1f0e0e0e0e",
        "011f011f010e010e", "1f01e0fe0e01f1fe"]


def test_weak_keys():
    for k in WEAK:
        key = bytes.fromhex(k)
        assert ktbcrypt.DES.is_weak_key(key), k
        assert ktbcrypt.DES.is_weak_key(bytes(b ^ 1 for b in key)), k  # parity ignored
        assert ktbcrypt.TripleDES.is_weak_key(bytes(range(8, 24)) + key)
    assert not ktbcrypt.DES.is_weak_key(bytes.fromhex("0123456789abcdef"))
    assert not ktbcrypt.TripleDES.is_weak_key(bytes.fromhex("0123456789abcdef") * 3)
    with pytest.raises(ValueError):
        ktbcrypt.DES.is_weak_key(bytes(7))
