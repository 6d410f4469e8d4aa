// base64.h - the base64 of openssl enc -a (RFC 4648 alphabet, lines of 64
// characters), by libcrypto's EVP_Encode and EVP_Decode calls, as a layer
// over any Source or Sink.
#ifndef KTCRYPT_BASE64_H
#define KTCRYPT_BASE64_H

#include "io.h"

typedef struct evp_Encode_Ctx_st EVP_ENCODE_CTX;

namespace ktcrypt {

// Base64Writer encodes what it is given into |out|; finish() writes the last
// line. Line breaks are "\n", as openssl writes them; |one_line| (enc -A)
// writes all of it on one line without a line feed, as openssl does.
class Base64Writer : public Sink {
  public:
    explicit Base64Writer(Sink &out, bool one_line = false);
    ~Base64Writer() override;
    Base64Writer(const Base64Writer &) = delete;
    Base64Writer &operator=(const Base64Writer &) = delete;
    void write(const uint8_t *data, size_t len) override;
    void finish();

  private:
    Sink &out_;
    EVP_ENCODE_CTX *ctx_;
    bool one_line_;
    Bytes held_;  // with |one_line|: fewer than 3 bytes not yet encoded
};

// Base64Reader decodes |in|; line breaks and other white space are skipped.
// Anything else that is not base64 throws Failure. The text ends at its
// padding, after which only white space may follow, or at a "-", after which
// the input is ignored: the result is libcrypto's for the whole text at once,
// wherever the reads cut it. With |one_line| (enc -d -A) the text is one
// line: a line break with more text after it throws Failure, where openssl
// would decode the first line only and fail on what it gives.
class Base64Reader : public Source {
  public:
    explicit Base64Reader(Source &in, bool one_line = false);
    ~Base64Reader() override;
    Base64Reader(const Base64Reader &) = delete;
    Base64Reader &operator=(const Base64Reader &) = delete;
    size_t read_full(uint8_t *buf, size_t len) override;

  private:
    Source &in_;
    EVP_ENCODE_CTX *ctx_;
    Bytes decoded_;       // decoded bytes not yet handed out
    size_t at_ = 0;       // the first of them
    bool ended_ = false;  // the input is used up and DecodeFinal done
    bool one_line_;
    bool line_ended_ = false;  // with |one_line|: a line break was seen
    // Where the text is: in the base64, past its padding (where libcrypto,
    // called again, would forget it), or past a "-".
    enum class Part { kBase64, kPadded, kAfterEnd } part_ = Part::kBase64;
};

}  // namespace ktcrypt

#endif  // KTCRYPT_BASE64_H
