// ciphers.h - the library's ciphers by their openssl-style names, each behind
// an Engine that transforms whole units in place and carries its chaining
// state (IV buffer, RC4 state, jxz1 register) from call to call.
#ifndef KTCRYPT_CIPHERS_H
#define KTCRYPT_CIPHERS_H

#include <memory>
#include <string>

#include "common.h"

namespace ktcrypt {

class Engine {
  public:
    virtual ~Engine() = default;
    // run transforms |len| bytes in place; |len| is a multiple of the
    // cipher's unit. Consecutive calls continue one message.
    virtual void run(uint8_t *data, size_t len) = 0;
    // tail transforms the last |len| (< unit) bytes of a message; only the
    // jxz1 stream has a tail of its own (see ciphers.cpp).
    virtual void tail(uint8_t *data, size_t len);
};

// One direction of a keyed cipher in a common argument order, and its key
// schedule; the library's own argument orders differ from family to family.
using CryptFn = void (*)(uint8_t *data, int32_t len, uint8_t *ks, uint8_t *iv);
using ScheduleFn = void (*)(const Bytes &key, unsigned bits, uint8_t *ks);

struct CipherInfo {
    const char *name;
    size_t key_min, key_max;  // key bytes
    size_t unit;              // block size; 1 for RC4, 12 for the jxz1 blocks
    size_t iv_len;            // 0: no IV
    bool padded;              // a block cipher: PKCS#7 unless -nopad
    bool takes_bits;          // RC2's effective key bits
    uint32_t (*ks_size)();    // null for jxz1, which has a register instead
    ScheduleFn schedule;
    CryptFn encrypt, decrypt;
    size_t pass_key_len = 0;  // key bytes a password gives, as openssl's (0: key_max)
    unsigned fixed_bits = 0;  // RC2 effective key bits that the name fixes
};

// password_key_len is the key length a password derives for |info|: the
// length openssl enc uses for the cipher.
inline size_t password_key_len(const CipherInfo &info) {
    return info.pass_key_len ? info.pass_key_len : info.key_max;
}

// The ciphers in the order they are listed.
const CipherInfo *ciphers(size_t *num_ciphers);
const CipherInfo *find_cipher(const std::string &name);

// make_engine checks the key and IV lengths against |info| (UsageError with
// the cipher's name and the lengths it needs) and schedules the key. |bits|
// is RC2's effective key length, 0 meaning eight times the key length.
std::unique_ptr<Engine> make_engine(const CipherInfo &info, const Bytes &key, const Bytes &iv, unsigned bits,
                                    bool encrypt);

// weak_des_key tells whether |key| is a weak DES or triple-DES key for a
// DES cipher (always false for the others).
bool weak_des_key(const CipherInfo &info, const Bytes &key);

// crypt_message runs a complete message of any length through |engine|:
// whole units, then the tail.
void crypt_message(Engine &engine, const CipherInfo &info, uint8_t *data, size_t len);

}  // namespace ktcrypt

#endif  // KTCRYPT_CIPHERS_H
