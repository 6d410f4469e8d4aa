// base64.cpp - the base64 layers of enc -a, over libcrypto's encoder and decoder.
#include "base64.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace ktcrypt {

namespace {

// Also a multiple of 3, so the one-line path can encode a full piece without padding in
// mid-stream: 49152 bytes become 65536 characters.
constexpr size_t kPiece = 48 * 1024;  // raw bytes per encoder call: whole 48-byte lines

EVP_ENCODE_CTX *new_ctx() {
    EVP_ENCODE_CTX *ctx = EVP_ENCODE_CTX_new();
    if (!ctx) throw std::bad_alloc();
    return ctx;
}

}  // namespace

Base64Writer::Base64Writer(Sink &out, bool one_line) : out_(out), ctx_(new_ctx()), one_line_(one_line) {
    EVP_EncodeInit(ctx_);
}

// Only frees the context. Input still held for an unfinished line or group is dropped unless
// finish() ran first.
Base64Writer::~Base64Writer() { EVP_ENCODE_CTX_free(ctx_); }

void Base64Writer::write(const uint8_t *data, size_t len) {
    if (one_line_) {
        // Whole groups of 3 bytes through EVP_EncodeBlock, which adds no line
        // breaks; fewer are held for the next call or finish().
        Bytes text(kPiece / 3 * 4 + 4);
        while (len > 0) {
            // Tops up a group begun by an earlier call, so that bytes stay in order. With 1 byte
            // held and 5 arriving, 2 complete the group and the other 3 are encoded below.
            while (!held_.empty() && held_.size() < 3 && len > 0) {
                held_.push_back(*data++);
                --len;
            }
            if (held_.size() == 3) {
                const int n = EVP_EncodeBlock(text.data(), held_.data(), 3);
                out_.write(text.data(), static_cast<size_t>(n));
                held_.clear();
            }
            // Zero once fewer than 3 bytes remain, possibly none; they are then held, because
            // encoding them now would put "=" in the middle of the text.
            const size_t whole = std::min(len, kPiece) / 3 * 3;
            if (whole == 0) {
                held_.insert(held_.end(), data, data + len);
                return;
            }
            const int n = EVP_EncodeBlock(text.data(), data, static_cast<int>(whole));
            out_.write(text.data(), static_cast<size_t>(n));
            data += whole;
            len -= whole;
        }
        return;
    }
    // 64 characters and a line feed for every 48 bytes, plus a line held back.
    Bytes text((kPiece / 48 + 2) * 65);
    while (len > 0) {
        const size_t n = std::min(len, kPiece);
        int text_len = 0;
        // The context keeps an incomplete 48-byte line between calls, so callers may cut the data
        // anywhere.
        if (!EVP_EncodeUpdate(ctx_, text.data(), &text_len, data, static_cast<int>(n)))
            throw Failure("cannot encode base64");
        out_.write(text.data(), static_cast<size_t>(text_len));
        data += n;
        len -= n;
    }
}

void Base64Writer::finish() {
    if (one_line_) {
        uint8_t text[8];
        // At most 2 bytes are held, giving 4 padded characters and the terminating NUL that
        // EVP_EncodeBlock adds; with none held, n is 0.
        const int n = EVP_EncodeBlock(text, held_.data(), static_cast<int>(held_.size()));
        out_.write(text, static_cast<size_t>(n));
        held_.clear();
        return;
    }
    // At most 47 bytes are pending: 64 characters, a line feed and a NUL, 66 in all.
    uint8_t text[80];
    int text_len = 0;
    EVP_EncodeFinal(ctx_, text, &text_len);
    out_.write(text, static_cast<size_t>(text_len));
}

Base64Reader::Base64Reader(Source &in, bool one_line) : in_(in), ctx_(new_ctx()), one_line_(one_line) {
    EVP_DecodeInit(ctx_);
}

Base64Reader::~Base64Reader() { EVP_ENCODE_CTX_free(ctx_); }

// Returns fewer than len bytes only when the text has ended. Each refill happens after decoded_ is
// drained, so overwriting it loses nothing.
size_t Base64Reader::read_full(uint8_t *buf, size_t len) {
    size_t have = 0;
    Bytes text(64 * 1024);
    while (have < len) {
        if (at_ < decoded_.size()) {
            const size_t n = std::min(len - have, decoded_.size() - at_);
            std::copy(decoded_.begin() + static_cast<long>(at_),
                      decoded_.begin() + static_cast<long>(at_ + n), buf + have);
            at_ += n;
            have += n;
            continue;
        }
        if (ended_) break;
        const size_t n = in_.read_full(text.data(), text.size());
        for (size_t k = 0; one_line_ && k < n; ++k) {
            // The flag outlives this read, so a second line is caught even when it starts in the
            // next piece. NUL is tested separately because strchr would match the string's
            // terminator.
            if (text[k] == '\n' || text[k] == '\r') line_ended_ = true;
            else if (line_ended_ && (text[k] == '\0' || !std::strchr(" \t", text[k])))
                throw Failure("bad base64 input: more than one line (-A takes one)");
        }
        // The extra 80 bytes leave room for characters the context carried over from the previous
        // piece.
        decoded_.assign(n / 4 * 3 + 80, 0);
        at_ = 0;
        int out_len = 0;
        const bool has_end = std::find(text.begin(), text.begin() + static_cast<long>(n), '-') !=
                             text.begin() + static_cast<long>(n);
        if (part_ == Part::kBase64) {
            const int more =
                EVP_DecodeUpdate(ctx_, decoded_.data(), &out_len, text.data(), static_cast<int>(n));
            if (more < 0) throw Failure("bad base64 input");
            // An empty read also returns 0, hence the test of n: it does not mean that padding was
            // seen.
            if (more == 0 && n > 0) part_ = has_end ? Part::kAfterEnd : Part::kPadded;
        } else if (part_ == Part::kPadded) {
            // What libcrypto allows after the padding, up to a "-".
            for (size_t k = 0; k < n && text[k] != '-'; ++k)
                if (!std::strchr(" \t\n\r", text[k]) || text[k] == '\0') throw Failure("bad base64 input");
            if (has_end) part_ = Part::kAfterEnd;
        }
        size_t total = static_cast<size_t>(out_len);
        // A short read marks the end of input. If the input fills the buffer exactly, the next
        // pass reads 0 bytes and finishes here.
        if (n < text.size()) {
            int tail = 0;
            if (EVP_DecodeFinal(ctx_, decoded_.data() + total, &tail) < 0) throw Failure("bad base64 input");
            total += static_cast<size_t>(tail);
            ended_ = true;
        }
        decoded_.resize(total);
    }
    return have;
}

}  // namespace ktcrypt
