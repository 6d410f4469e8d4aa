/*
 * ktbcrypt.h - the public interface of the ktbcrypt library.
 *
 * ktbcrypt is a library of cryptographic primitives with a plain C export
 * surface: MD4, MD5 and SHA-1 over caller-owned contexts of public layout,
 * keyed hashing and HMAC by algorithm number, digest objects, DES and triple
 * DES, AES, Twofish, CAST-128, RC2, RC4, the jxz1 keystream generator,
 * known-answer self-tests, a FIPS 140 mode flag and a version record.
 *
 * Conventions shared by every family:
 *  - The caller owns all working memory. A hash context or a processed key
 *    ("prockey") is a plain byte buffer of exactly the size that the family's
 *    size query returns, at any address (no alignment is needed); the library
 *    never allocates, keeps or frees one. The structs below describe the byte
 *    layout of the hash contexts; a buffer need not be one of them.
 *    Prockeys hold no pointers and may be copied; prockeys of different
 *    ciphers are not interchangeable and nothing checks which kind is passed.
 *  - Byte counts are unsigned 32-bit unless noted; the data lengths of the
 *    cipher functions, the RC4 fast-forward count and the CAST key length are
 *    signed 32-bit, and the RC4 key length is 8-bit.
 *  - Arguments are validated only where a function's comment says so; buffers
 *    shorter than stated are the caller's fault.
 *  - Cipher functions work in place. Every CBC function reads the IV at the
 *    start and leaves the last ciphertext block in it, so passing the same IV
 *    buffer to consecutive calls continues one message.
 *  - Nothing prints, logs or throws across the library boundary.
 *  - Every function uses the platform's C calling convention (cdecl).
 *  - Timing: no branch or memory index depends on a key or message byte in
 *    the digests, the keyed hashes and HMAC, the DES weak-key tests, the AES
 *    key schedule (every host) and the AES rounds on x86 CPUs with SSSE3,
 *    AES-NI or VAES. The AES table rounds (other hosts, such as PowerPC),
 *    DES and triple DES (OpenSSL's), Twofish, CAST-128, RC2, RC4 and jxz1 look
 *    tables up with secret bytes, as their algorithms define them.
 *
 * Contracts by family. "data" is always processed in place; "len" is the
 * byte count of data; no buffer needs any alignment.
 *
 *  Hashes MD4, MD5, SHA-1: Init(ctx); Update(ctx, data, len: uint32); Final(ctx, out).
 *    Context 88 / 92 / 96 bytes (KT_*_STATE_SIZE), digest 16 / 16 / 20.
 *    Any length is absorbed. Final: MD4 zeroes the context; MD5 and SHA-1
 *    keep it (the state words hold the digest). All return void.
 *  kt_md_hashbuf / kt_md_keyed_hash / kt_md_hmac(data, len, [key, key_len,]
 *    out, out_len, type): the digest size, or -1 (invalid) / -2 (HMAC key
 *    longer than 64 bytes); key lengths in bytes, 1 to 64 for HMAC.
 *
 *  Cipher     set-up call (key unit)                 CBC call order          block prockey
 *  DES        ktdes_prockey(key, ks), 8 bytes        (data, len, ks, iv)         8    128
 *  3DES       kt3des_prockey(key, ks), 24 bytes      (data, len, ks, iv)         8    384
 *  AES        rijndael_set_key(key, BITS, ks)        (data, len, IV, KS)        16    516
 *  AES-128    rijndael128_set_key(key, bits, ks)     (data, len, IV, KS)        16    524
 *  Twofish    kttwofish_prockey(key, ks, BITS)       (data, len, ks, iv)        16   1204
 *  CAST-128   ktcast_prockey(KS, KEY, BYTES: int32)  (data, len, ks, iv)         8    132
 *  RC2        ktrc2_keyschedule(KS, KEY, BYTES, eff. bits)  (data, len, ks, iv)  8    128
 *  RC4        ktrc4_prepare_key(key, BYTES: uint8, ks)  kt_rc4(data, len, ks)  stream 258
 *  jxz1       jxz1_load_keys(key1, key2, reg, kb)    jxz1_genblocks(reg, kb, data, len)  12
 *
 *  Set-up results: ktdes_prockey and kt3des_prockey return the prockey size;
 *  rijndael128_set_key returns 1 and reads 16 key bytes whatever the bits;
 *  ktrc2_keyschedule returns 128, or 0 (prockey untouched) for a refused
 *  length; the others return void. A refused length: AES other than
 *  128/192/256 bits gives a prockey of no meaning; Twofish outside 128 to
 *  319 bits zero-fills the prockey; RC4 with 0 bytes leaves it untouched,
 *  and its 8-bit length turns 256 into 0.
 *
 *  The data length of every cipher call is a signed 32-bit number, and 0 or
 *  less does nothing. A partial final block (len not a multiple of the block):
 *    AES, AES-128, Twofish, CAST-128, RC2: left untouched (a length below one
 *      block changes neither data nor IV);
 *    DES and 3DES CBC encryption: zero-filled to a whole block and written
 *      whole, so the buffer must hold len rounded up to a multiple of 8;
 *      decryption reads the whole final block and writes only len bytes;
 *    DES and 3DES ECB: processed whole over 8 bytes (same buffer rule);
 *    jxz1: whole 12-byte blocks only; the trailing count is returned.
 *  IV afterwards: the last ciphertext block processed (for DES and 3DES the
 *  padded one), so the same IV buffer continues the message in the next
 *  call; unchanged when nothing was processed. The CBC calls return void,
 *  except rijndael128_cbc_encrypt, which returns 1.
 *
 * The library has no initialisation or shutdown call. All functions may run
 * on any number of threads at once, except that one hash context, digest
 * object, IV, RC4 state or jxz1 register/key block must not be used by two
 * threads at once.
 */
#ifndef KTBCRYPT_H
#define KTBCRYPT_H

#include <stdint.h>

#if defined(_WIN32)
#define KT_CALL __cdecl
#if defined(KTBCRYPT_STATIC)
#define KT_API
#elif defined(KTBCRYPT_BUILDING)
#define KT_API __declspec(dllexport)
#else
#define KT_API __declspec(dllimport)
#endif
#else
#define KT_CALL
#if defined(KTBCRYPT_BUILDING) || defined(KTBCRYPT_STATIC)
#define KT_API __attribute__((visibility("default")))
#else
#define KT_API
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------ */
/* Sizes of the public contexts and prockeys, in bytes.                      */

#define KT_MD4_STATE_SIZE       88u
#define KT_MD5_STATE_SIZE       92u
#define KT_SHA1_STATE_SIZE      96u
#define KT_MD4_DIGEST_SIZE      16u
#define KT_MD5_DIGEST_SIZE      16u
#define KT_SHA1_DIGEST_SIZE     20u
#define KT_DES_PROCKEY_SIZE     128u
#define KT_3DES_PROCKEY_SIZE    384u
#define KT_RIJNDAEL_KEY_SIZE    516u
#define KT_RIJNDAEL128_KEY_SIZE 524u
#define KT_TWOFISH_PROCKEY_SIZE 1204u
#define KT_CAST_PROCKEY_SIZE    132u
#define KT_RC2_PROCKEY_SIZE     128u
#define KT_RC4_PROCKEY_SIZE     258u

/* ------------------------------------------------------------------------ */
/* Version record.                                                           */

/* The release this header belongs to. The library's version record reports
 * the same at run time: major_release_number, minor_release_number and
 * option_pack_number, and a version_string that begins with
 * KTBCRYPT_VERSION_STRING and a space. A host that was compiled against one
 * release and may load another can compare the two. */
#define KTBCRYPT_VERSION_MAJOR  5
#define KTBCRYPT_VERSION_MINOR  0
#define KTBCRYPT_VERSION_PATCH  5
#define KTBCRYPT_VERSION_STRING "5.0.5"

/* One dependent library of the build: name, kind ("I"), the release the
 * build was made against, and two strings that are empty. The array that
 * ktvi_record.dependent_libraries_info points to ends with an all-null entry. */
typedef struct ktvi_dependency {
    const char *name;
    const char *kind;
    const char *release;
    const char *reserved1;
    const char *reserved2;
} ktvi_dependency;

/* The exported version record. In the 32-bit builds (the 32-bit Windows DLL,
 * i686 and PowerPC Linux) every pointer is 32 bits and the record has no
 * padding (88 bytes). In the 64-bit builds (the 64-bit Windows DLL, x86-64
 * Linux) the pointers, __ktbcrypt_version_info itself included, are native
 * 64-bit pointers, naturally aligned, so the record is larger (152 bytes) and
 * has padding after some integer fields: read it through this struct, never
 * by fixed offsets. */
typedef struct ktvi_record {
    uint32_t format_version; /* 5, the "KTVI version" of the text block */
    char magic[12];          /* "-\1K\2t\3V\4i%." and a NUL */
    const char *name;        /* "ktbcrypt" */
    uint32_t type;           /* 1 = library */
    const char *module_name; /* "ktcrypto" */
    uint32_t build_number;
    const char *major_release;
    uint32_t interface_version; /* 0 */
    const char *comments;       /* "" */
    const char *company_name;
    const char *legal_notice;
    const char *internal_name;       /* "ktbcrypt" */
    const char *configuration;       /* platform "/" flavour, such as
                                         "WIN32/release.dynamic" or
                                         "LINUX-X86_64/debug.dynamic" */
    const char *dependent_libraries; /* names joined by ":" */
    const char *minor_release;
    const ktvi_dependency *dependent_libraries_info;
    uint32_t major_release_number; /* 5 */
    uint32_t minor_release_number; /* 0 */
    uint32_t option_pack_number;   /* 5 */
    const char *version_string;
} ktvi_record;

/* __ktbcrypt_version_info: exported data, a pointer to the version record. */
KT_API extern const ktvi_record *const __ktbcrypt_version_info;

/* ------------------------------------------------------------------------ */
/* MD5 (RFC 1321).
 *
 * Context, 92 bytes: words A, B, C, D; bit count low, high; 16 words of block
 * buffer holding the pending bytes packed little-endian; the signed pending
 * byte count. All words are in host byte order. */
typedef struct ktMD5Context {
    uint32_t state[4];
    uint32_t count[2];
    uint32_t buffer[16];
    int32_t pending;
} ktMD5Context;

/* ktMD5StateSize returns 92, the size of an MD5 context. */
KT_API uint32_t KT_CALL ktMD5StateSize(void);
/* ktMD5State returns the address of a process-wide 92-byte area, zero-filled
 * at load, that no library function touches; a caller may use it as a context
 * after ktMD5Init and must serialise its own use of it. */
KT_API void *KT_CALL ktMD5State(void);
/* ktMD5Init starts a new message in |ctx| and zeroes its block buffer. */
KT_API void KT_CALL ktMD5Init(void *ctx);
/* ktMD5Update absorbs |len| bytes. A null |ctx| or a zero |len| does nothing.
 * Whole blocks are compressed straight from |data|, at any alignment. */
KT_API void KT_CALL ktMD5Update(void *ctx, const void *data, uint32_t len);
/* ktMD5Pad absorbs the standard MD5 padding and length of the bytes absorbed
 * so far as ordinary input; no digest is written and the context stays open
 * (its first four words then hold the digest of what came before). */
KT_API void KT_CALL ktMD5Pad(void *ctx);
/* ktMD5Final writes the 16-byte digest. A null |ctx| does nothing. The
 * context is not cleared: it keeps the digest and the bit count. */
KT_API void KT_CALL ktMD5Final(void *ctx, void *digest);
/* ktMD5 writes the 16-byte MD5 digest of |len| bytes at |data|. */
KT_API void KT_CALL ktMD5(const void *data, uint32_t len, void *digest);

/* ------------------------------------------------------------------------ */
/* SHA-1 (FIPS 180-1).
 *
 * Context, 96 bytes: H0..H4; bit count low, high; 16 words of block buffer
 * holding the pending bytes packed big-endian within each word; the signed
 * pending byte count. All words are in host byte order. */
typedef struct ktSHA1Context {
    uint32_t state[5];
    uint32_t count[2];
    uint32_t buffer[16];
    int32_t pending;
} ktSHA1Context;

/* ktSHA1StateSize returns 96, the size of a SHA-1 context. */
KT_API uint32_t KT_CALL ktSHA1StateSize(void);
/* ktSHA1State returns the address of a process-wide 96-byte area, zero-filled
 * at load, that no library function touches; a caller may use it as a context
 * after ktSHA1Init and must serialise its own use of it. */
KT_API void *KT_CALL ktSHA1State(void);
/* ktSHA1Init starts a new message in |ctx| and zeroes its block buffer. */
KT_API void KT_CALL ktSHA1Init(void *ctx);
/* ktSHA1Update absorbs |len| bytes. A null |ctx| or a zero |len| does nothing. */
KT_API void KT_CALL ktSHA1Update(void *ctx, const void *data, uint32_t len);
/* ktSHA1Pad builds a padded image of the pending block (pending bytes, 0x80,
 * zeros, the bit count) and absorbs it after the pending bytes, which thus
 * count twice and stay pending. This is deliberate and differs from the
 * standard padding unless the absorbed length is a multiple of 64: keyed
 * hashes and stored values depend on it. Use ktSHA1Pad_new for the standard
 * padding. */
KT_API void KT_CALL ktSHA1Pad(void *ctx);
/* ktSHA1Pad_new absorbs the standard SHA-1 padding and length of the bytes
 * absorbed so far; the context stays open. */
KT_API void KT_CALL ktSHA1Pad_new(void *ctx);
/* ktSHA1Final writes the 20-byte digest. A null |ctx| does nothing. The
 * context keeps the digest and the bit count. */
KT_API void KT_CALL ktSHA1Final(void *ctx, void *digest);
/* ktSHA1 writes the 20-byte SHA-1 digest of |len| bytes at |data|. */
KT_API void KT_CALL ktSHA1(const void *data, uint32_t len, void *digest);

/* ------------------------------------------------------------------------ */
/* MD4 (RFC 1320).
 *
 * Context, 88 bytes: words A, B, C, D and a 64-bit bit count in host byte
 * order, then a 64-byte block buffer in message order. No argument is
 * checked. */
typedef struct ktMD4Context {
    uint32_t state[4];
    uint64_t count;
    uint8_t buffer[64];
} ktMD4Context;

/* ktMD4StateSize returns 88, the size of an MD4 context. */
KT_API uint32_t KT_CALL ktMD4StateSize(void);
/* ktMD4Init starts a new message; the block buffer is left as it is. */
KT_API void KT_CALL ktMD4Init(void *ctx);
/* ktMD4Update absorbs |len| bytes; every whole block is copied into the
 * context before it is compressed. */
KT_API void KT_CALL ktMD4Update(void *ctx, const void *data, uint32_t len);
/* ktMD4Pad absorbs the standard MD4 padding and length; the context stays open. */
KT_API void KT_CALL ktMD4Pad(void *ctx);
/* ktMD4Final writes the 16-byte digest and then zeroes all 88 bytes of |ctx|. */
KT_API void KT_CALL ktMD4Final(void *ctx, void *digest);
/* ktMD4 writes the 16-byte MD4 digest of |len| bytes at |data|. */
KT_API void KT_CALL ktMD4(const void *data, uint32_t len, void *digest);

/* ------------------------------------------------------------------------ */
/* Generic digest operations, by algorithm number. */

/* jx_md_type numbers the digest algorithms. It is a 32-bit number, and any
 * value may be passed: numbers without a method are reported as such. C++
 * fixes the underlying type so that such values are well-defined there too. */
#ifdef __cplusplus
typedef enum jx_md_type : int32_t {
#else
typedef enum jx_md_type {
#endif
    JX_MD_MD4 = 0,
    JX_MD_MD5 = 1,
    JX_MD_SHA1 = 2
} jx_md_type;

#define KT_MD_EINVAL  (-1) /* invalid arguments; nothing written */
#define KT_MD_EKEYLEN (-2) /* HMAC key longer than the block size; nothing written */

/* ktmd_get_name returns "MD4", "MD5" or "SHA1", or "No such MD method" for a
 * number without a method. Never null. */
KT_API const char *KT_CALL ktmd_get_name(jx_md_type type);
/* kt_md_hashbuf writes the digest of |data| to the first digest-size bytes of
 * |out| and returns the digest size. Returns -1, writing nothing, when |data|
 * or |out| is null, |type| names no method, or |out_len| is less than the
 * digest size. A zero |data_len| is valid. */
KT_API int32_t KT_CALL kt_md_hashbuf(const void *data, uint32_t data_len, void *out, uint32_t out_len,
                                     jx_md_type type);
/* kt_md_keyed_hash computes H(key || pad || data || key), "pad" being what the
 * method's pad operation appends (for SHA-1, ktSHA1Pad). Same results as
 * kt_md_hashbuf; also -1 when |key| is null or |key_len| is 0. */
KT_API int32_t KT_CALL kt_md_keyed_hash(const void *data, uint32_t data_len, const void *key,
                                        uint32_t key_len, void *out, uint32_t out_len, jx_md_type type);
/* kt_md_hmac computes the RFC 2104 HMAC. Same results as kt_md_keyed_hash,
 * and -2, writing nothing, when |key_len| exceeds the block size (64): keys
 * are never hashed down. */
KT_API int32_t KT_CALL kt_md_hmac(const void *data, uint32_t data_len, const void *key, uint32_t key_len,
                                  void *out, uint32_t out_len, jx_md_type type);
/* dllsafe_hash_output_len returns 20, the largest digest size. */
KT_API uint32_t KT_CALL dllsafe_hash_output_len(void);

/* ------------------------------------------------------------------------ */
/* Digest objects (MD5 and SHA-1 only). A handle is opaque to C callers. */

#ifdef __cplusplus
class ktDigest;
#else
typedef struct ktDigest ktDigest;
#endif

/* ktNewDigest returns a new MD5 object for 1, a new SHA-1 object for 2, and
 * null for any other number or when memory is short. The object's context is
 * already started, as by ktDigestInit: Update and End without a first Init
 * give the digest of the bytes updated. */
KT_API ktDigest *KT_CALL ktNewDigest(jx_md_type type);
/* ktDeleteDigest releases an object; null is accepted and ignored. */
KT_API void KT_CALL ktDeleteDigest(ktDigest *digest);
/* The following forward to the object's operation of the same name. The SHA-1
 * object's Pad is the standard padding (ktSHA1Pad_new); Hash is Init, Update
 * and End in one call. The handle must come from ktNewDigest; a null one is
 * ignored (the queries then return 0, and -1 for the algorithm). */
KT_API void KT_CALL ktDigestInit(ktDigest *digest);
KT_API void KT_CALL ktDigestUpdate(ktDigest *digest, const void *data, uint32_t len);
KT_API void KT_CALL ktDigestPad(ktDigest *digest);
KT_API void KT_CALL ktDigestEnd(ktDigest *digest, void *out);
KT_API void KT_CALL ktDigestHash(ktDigest *digest, const void *data, uint32_t len, void *out);
KT_API jx_md_type KT_CALL ktDigestAlgorithm(ktDigest *digest);
KT_API uint32_t KT_CALL ktDigestDigestSize(ktDigest *digest);
KT_API uint32_t KT_CALL ktDigestBlockSize(ktDigest *digest);

/* ------------------------------------------------------------------------ */
/* Self-tests: each returns 1 when every known answer is reproduced, else 0.
 * ktSHA1Test hashes the two-block message of FIPS 180-1 appendix B;
 * ktSHA1HmacTest computes an HMAC-SHA-1 of that message under a fixed key;
 * ktDESTest runs DES CBC both ways and kt3DESTest triple DES in CBC and ECB;
 * ktAESTest runs CBC both ways under a 256-bit key through the general AES
 * interface and under its first 16 bytes through the AES-128 engine. */

KT_API int KT_CALL ktSHA1Test(void);
KT_API int KT_CALL ktSHA1HmacTest(void);
KT_API int KT_CALL ktDESTest(void);
KT_API int KT_CALL kt3DESTest(void);
KT_API int KT_CALL ktAESTest(void);

/* ------------------------------------------------------------------------ */
/* Name-derived digest. */

/* bcrypt_get_ip_from_name writes SHA-1(prefix || name) to the 20 bytes at
 * |digest|, where the prefix is a fixed 16-character text that the library
 * builds on every call and exactly |name_len| bytes of |name| are hashed.
 * Returns 0. The call reseeds the C runtime's rand() with a fixed seed and
 * draws a fixed number of values, so the caller's next rand() is the same
 * after every call; the library's own calls on several threads take turns
 * for the draws. The prefix, and so every digest, follows the C runtime's
 * generator. Nothing is allocated. */
KT_API int KT_CALL bcrypt_get_ip_from_name(const char *name, uint32_t name_len, void *digest);

/* ------------------------------------------------------------------------ */
/* DES and triple DES, carried out by OpenSSL's libcrypto.
 *
 * A DES prockey (128 bytes) is OpenSSL's DES_key_schedule in host byte order;
 * a triple-DES prockey (384 bytes) is the schedules of K1, K2, K3 (key bytes
 * 0-7, 8-15, 16-23). Parity bits are ignored everywhere. */

/* ktdes_prockey_size returns 128, the size of a DES prockey. */
KT_API uint32_t KT_CALL ktdes_prockey_size(void);
/* ktdes_prockey schedules an 8-byte key without parity or weak-key checks and
 * returns 128. */
KT_API uint32_t KT_CALL ktdes_prockey(const void *key, void *ks);
/* ECB walks the data in 8-byte blocks while bytes remain: a final partial
 * block is processed whole, over 8 bytes, so the buffer must hold |len|
 * rounded up to a multiple of 8. A length of 0 or less does nothing. */
KT_API void KT_CALL ktdes_ecb_encrypt(void *data, int32_t len, const void *ks);
KT_API void KT_CALL ktdes_ecb_decrypt(void *data, int32_t len, const void *ks);
/* CBC over OpenSSL's DES_ncbc_encrypt; a partial final block is handled as
 * OpenSSL does (zero-filled to 8 bytes on encryption, so the buffer must hold
 * |len| rounded up to a multiple of 8; decryption reads the whole final block
 * into the IV and writes only |len| bytes). A length of 0 or less changes
 * neither the data nor the IV. */
KT_API void KT_CALL ktdes_cbc_encrypt(void *data, int32_t len, const void *ks, void *iv);
KT_API void KT_CALL ktdes_cbc_decrypt(void *data, int32_t len, const void *ks, void *iv);
/* ktdes_keyweak returns 1 if the key is one of the 64 weak, semi-weak or
 * possibly-weak DES keys (parity bits ignored), else 0. It runs in constant
 * time: every entry is compared in full, and nothing branches on the key. */
KT_API int KT_CALL ktdes_keyweak(const void *key);

/* kt3des_prockey_size returns 384, the size of a triple-DES prockey. */
KT_API uint32_t KT_CALL kt3des_prockey_size(void);
/* kt3des_prockey schedules a 24-byte key and returns 384. */
KT_API uint32_t KT_CALL kt3des_prockey(const void *key, void *ks);
/* Three-key EDE: E(K3, D(K2, E(K1, P))). Same length rules as single DES. */
KT_API void KT_CALL kt3des_ecb_encrypt(void *data, int32_t len, const void *ks);
KT_API void KT_CALL kt3des_ecb_decrypt(void *data, int32_t len, const void *ks);
KT_API void KT_CALL kt3des_cbc_encrypt(void *data, int32_t len, const void *ks, void *iv);
KT_API void KT_CALL kt3des_cbc_decrypt(void *data, int32_t len, const void *ks, void *iv);
/* kt3des_keyweak returns 1 if K1, K2 or K3 is weak by ktdes_keyweak. All
 * three are tested, whichever is weak, in constant time. */
KT_API int KT_CALL kt3des_keyweak(const void *key);

/* ------------------------------------------------------------------------ */
/* AES (FIPS 197). Words hold one state column with row 0 in the low byte, as
 * a little-endian load reads four bytes. The key schedule is constant-time
 * everywhere; the rounds are on x86 (SSSE3, AES-NI or VAES code), while the
 * table-driven rounds that other hosts run are not.
 *
 * Rijndael prockey, 516 bytes of host-order words: Nk (4, 6 or 8), 64
 * encryption schedule words, 64 decryption schedule words (InvMixColumns of
 * the encryption words for the equivalent inverse cipher). */

/* rijndael_key_size returns 516, the size of a Rijndael prockey. */
KT_API uint32_t KT_CALL rijndael_key_size(void);
/* rijndael_set_key takes a 128-, 192- or 256-bit key. Any other length gives
 * a prockey with no defined meaning: Nk = (key_bits + 31) / 32 is stored
 * (32-bit arithmetic), key_bits / 8 key bytes but at most 32 are read, and
 * the key is expanded only when Nk is 4, 6 or 8. Nothing is read or written
 * out of bounds, neither here nor by the CBC functions given such a prockey
 * (they run 14 rounds for Nk > 6, 12 for Nk 5 or 6, 10 otherwise). */
KT_API void KT_CALL rijndael_set_key(const void *key, uint32_t key_bits, void *ks);
/* CBC over whole 16-byte blocks: trailing bytes are left untouched, a length
 * below 16 changes nothing, decryption walks from the last block back. */
KT_API void KT_CALL rijndael_cbc_encrypt(void *data, int32_t len, void *iv, const void *ks);
KT_API void KT_CALL rijndael_cbc_decrypt(void *data, int32_t len, void *iv, const void *ks);

/* AES-128 engine with its own prockey, 524 bytes: Nk (4), Nr (10), 64
 * encryption words, 64 decryption words stored in the order decryption uses
 * them (host-order words), and a byte of direction flags (bit 0 encryption,
 * bit 1 decryption). */
/* rijndael128_key_size returns 524, the size of an AES-128 prockey. */
KT_API uint32_t KT_CALL rijndael128_key_size(void);
/* rijndael128_set_key uses the first 16 key bytes whatever |key_bits| says;
 * returns 1. It writes Nk, Nr and words 0-43 of both schedules and sets both
 * direction bits; words 44-63 of each schedule, the other six flag bits and
 * the three bytes after the flags keep what the buffer held. */
KT_API int KT_CALL rijndael128_set_key(const void *key, uint32_t key_bits, void *ks);
/* Same length rules as the general CBC; the encryption returns 1. */
KT_API int KT_CALL rijndael128_cbc_encrypt(void *data, int32_t len, void *iv, const void *ks);
KT_API void KT_CALL rijndael128_cbc_decrypt(void *data, int32_t len, void *iv, const void *ks);

/* ------------------------------------------------------------------------ */
/* Twofish. Prockey, 1204 bytes: k, K[40], S[4] (host-order words), then the
 * key-dependent S-box bytes SB[4][256]. S slot i holds the Reed-Solomon word
 * S(k-1-i); slots from k on are not written. Not constant-time. */

/* kttwofish_prockey_size returns 1204, the size of a Twofish prockey. */
KT_API uint32_t KT_CALL kttwofish_prockey_size(void);
/* kttwofish_prockey takes 128 to 319 key bits, rounded down to a multiple of
 * 64 (so 8*k key bytes are read, k = 2, 3 or 4). Any other length is refused:
 * the whole prockey is zero-filled, so its key word count reads 0, which no
 * valid prockey has, and no key byte is read. */
KT_API void KT_CALL kttwofish_prockey(const void *key, void *ks, uint32_t key_bits);
/* Single-block transforms in place, 16 bytes. The library-wide tables are
 * built once per process by whichever Twofish call comes first, so a prockey
 * copied in from elsewhere works before any key set-up in this process. */
KT_API void KT_CALL kttwofish_block_encrypt(void *block, const void *ks);
KT_API void KT_CALL kttwofish_block_decrypt(void *block, const void *ks);
/* CBC over whole 16-byte blocks, as for AES. */
KT_API void KT_CALL kttwofish_cbc_encrypt(void *data, int32_t len, const void *ks, void *iv);
KT_API void KT_CALL kttwofish_cbc_decrypt(void *data, int32_t len, const void *ks, void *iv);

/* ------------------------------------------------------------------------ */
/* CAST-128 (RFC 2144). Prockey, 132 bytes of host-order words: Km1..Km16,
 * Kr1..Kr16 (each 0..31), the round count (12 or 16). */

/* ktcast_prockey_size returns 132, the size of a CAST-128 prockey. */
KT_API uint32_t KT_CALL ktcast_prockey_size(void);
/* ktcast_prockey accepts any key_len: it reads min(key_len, 16) key bytes
 * and zero-extends them to 16 (RFC 2144 §2.5); a key_len of 0 or below reads
 * nothing and gives the all-zero key. 12 rounds for key_len <= 10 (0 and
 * negative included), else 16. All 16 subkey pairs are stored either way. */
KT_API void KT_CALL ktcast_prockey(void *ks, const void *key, int32_t key_len);
/* CBC over whole 8-byte blocks. */
KT_API void KT_CALL ktcast_cbc_encrypt(void *data, int32_t len, const void *ks, void *iv);
KT_API void KT_CALL ktcast_cbc_decrypt(void *data, int32_t len, const void *ks, void *iv);

/* ------------------------------------------------------------------------ */
/* RC2 (RFC 2268). Prockey, 128 bytes: the expanded key L[0..127]. */

/* ktrc2_prockey_size returns 128, the size of an RC2 prockey. */
KT_API uint32_t KT_CALL ktrc2_prockey_size(void);
/* ktrc2_keyschedule takes a 1- to 128-byte key and 1 to 1024 effective key
 * bits (0 means 1024) and returns 128. A key length outside 1..128 or more
 * than 1024 effective bits is refused: it returns 0 and the prockey is not
 * written. */
KT_API uint32_t KT_CALL ktrc2_keyschedule(void *ks, const void *key, uint32_t key_len,
                                          uint32_t effective_bits);
/* CBC over whole 8-byte blocks. */
KT_API void KT_CALL ktrc2_cbc_encrypt(void *data, int32_t len, const void *ks, void *iv);
KT_API void KT_CALL ktrc2_cbc_decrypt(void *data, int32_t len, const void *ks, void *iv);

/* ------------------------------------------------------------------------ */
/* RC4. Prockey, 258 bytes: the permutation S[256], then the indices x and y.
 * It is the running cipher state and is written by every call. */

/* ktrc4_prockey_size returns 258, the size of an RC4 prockey. */
KT_API uint32_t KT_CALL ktrc4_prockey_size(void);
/* ktrc4_prepare_key runs the RC4 key schedule over |key_len| key bytes, used
 * cyclically. A length of 0 is refused and leaves the prockey untouched. */
KT_API void KT_CALL ktrc4_prepare_key(const void *key, uint8_t key_len, void *ks);
/* kt_rc4 XORs |len| keystream bytes into |data|; |len| <= 0 does nothing. */
KT_API void KT_CALL kt_rc4(void *data, int32_t len, void *ks);
/* ktrc4_fast_forward discards |count| keystream bytes; |count| <= 0 does nothing. */
KT_API void KT_CALL ktrc4_fast_forward(int32_t count, void *ks);

/* ------------------------------------------------------------------------ */
/* jxz1 keystream generator. The register is three 32-bit words A, B, C in
 * host byte order (12 bytes); the key block is 16 bytes, four words stored
 * most significant byte first. */

/* jxz1_init builds the process-wide feedback table if it is not built yet. */
KT_API void KT_CALL jxz1_init(void);
/* jxz1_load_keys turns two 6-byte keys into a register and a key block,
 * building the feedback table first if it is not built yet. */
KT_API void KT_CALL jxz1_load_keys(const void *key1, const void *key2, void *reg, void *key_block);
/* jxz1_genblocks XORs keystream into the whole 12-byte blocks at the front of
 * |data| and returns the number of trailing bytes left untouched (|len| itself
 * when it is below 12). If neither jxz1_init nor jxz1_load_keys has run in
 * the process yet, as when a saved register and key block resume a stream,
 * it builds the feedback table first. */
KT_API int32_t KT_CALL jxz1_genblocks(void *reg, void *key_block, void *data, int32_t len);

/* ------------------------------------------------------------------------ */
/* FIPS 140 mode. */

/* IsFIPS140 returns 1 when the host is configured for FIPS 140 operation,
 * else 0. The setting is read once per process and cached. */
KT_API int KT_CALL IsFIPS140(void);
/* fips_reboot requests a restart of the machine when, and only when,
 * IsFIPS140 is 1. The outcome is not reported, and without the privilege to
 * restart nothing happens. On Windows it is ExitWindowsEx(EWX_REBOOT |
 * EWX_FORCE, 0): applications are closed without being asked, and the system
 * then shuts down in order. On Linux the init system is asked for an orderly
 * restart by running /sbin/shutdown -r now (by its absolute path, without a
 * shell, with a fixed environment and its standard streams on /dev/null), so
 * every service is stopped first; the call waits for that command, not for
 * the restart. */
KT_API void KT_CALL fips_reboot(void);

#ifdef __cplusplus
} /* extern "C" */

/* ktDigestContainer owns one digest object for its lifetime. Call OK() after
 * construction and use the container only if it returns 1. The object's
 * context is started at construction, as by Init. Copies are deep:
 * copy construction and assignment make a new object of the same algorithm
 * that carries the same running context, so every object is released exactly
 * once; self-assignment is safe. When memory is short the copy holds no object
 * and its OK() returns 0. The other members forward to the ktDigest function
 * of the same name; on a container without an object they do nothing, and
 * the queries return 0 (Algorithm returns -1). */
class KT_API ktDigestContainer {
  public:
    explicit ktDigestContainer(jx_md_type type);
    ktDigestContainer(const ktDigestContainer &other);
    ~ktDigestContainer();
    ktDigestContainer &operator=(const ktDigestContainer &other);

    void Init();
    void Update(const void *data, unsigned int len);
    void End(void *out);
    void Hash(const void *data, unsigned int len, void *out);
    void Pad();
    jx_md_type Algorithm() const;
    unsigned int DigestSize() const;
    unsigned int BlockSize() const;
    int OK() const;

  private:
    ktDigest *digest_;
};
#endif /* __cplusplus */

#endif /* KTBCRYPT_H */
