// jxz1 against a slow model written from its definition (the register value
// V as 96 single bits, each clock eight multiplications by x modulo
// x^96 + q(x); the filter and key-block update as defined): streams started
// from two keys or resumed from any saved register and key block, fed in
// pieces of any signed length, comparing data, register, key block and the
// returned count of untouched trailing bytes after every call.
#include <array>
#include <bitset>

#include "fuzz_util.h"
#include "jxz1.h"

namespace {

using fuzz::Buf;
using fuzz::Bytes;
using fuzz::Recipe;

using V96 = std::bitset<96>;
using Words = std::array<uint32_t, 3>;  // A, B, C as word values
using Image = std::array<uint8_t, 12>;  // A, B, C, each most significant byte first

Image image_of(const Words &w) {
    Image img;
    for (int j = 0; j < 12; ++j) img[j] = uint8_t(w[j / 4] >> (24 - 8 * (j % 4)));
    return img;
}
Words words_of_image(const Image &img) {
    Words w = {0, 0, 0};
    for (int j = 0; j < 12; ++j) w[j / 4] |= uint32_t(img[j]) << (24 - 8 * (j % 4));
    return w;
}
// V is the image read as a little-endian number.
V96 value_of(const Words &w) {
    const Image img = image_of(w);
    V96 v;
    for (int k = 0; k < 96; ++k) v[k] = (img[k / 8] >> (k % 8)) & 1;
    return v;
}
Words words_of(const V96 &v) {
    Image img{};
    for (int k = 0; k < 96; ++k)
        if (v[k]) img[k / 8] |= uint8_t(1u << (k % 8));
    return words_of_image(img);
}

V96 q_bits() {
    const uint32_t q[3] = {kt::kQ0, kt::kQ1, kt::kQ2};
    V96 v;
    for (int k = 0; k < 96; ++k) v[k] = (q[k / 32] >> (k % 32)) & 1;
    return v;
}

V96 times_x8(V96 v) {
    static const V96 q = q_bits();
    for (int i = 0; i < 8; ++i) {
        const bool top = v[95];
        v <<= 1;
        if (top) v ^= q;  // x^96 = q(x) mod P(x)
    }
    return v;
}

uint32_t get_be(const uint8_t *p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
void put_be(uint8_t *p, uint32_t w) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(w >> (24 - 8 * i));
}

struct Model {
    V96 v;
    uint8_t k[16];

    void clock_and_add() {
        v = times_x8(v);
        const Words w = words_of(v);
        const uint32_t add[4] = {w[0], w[1], w[2], w[0] ^ w[1] ^ w[2]};
        for (int i = 0; i < 4; ++i) put_be(k + 4 * i, get_be(k + 4 * i) + add[i]);
    }
    void block(uint8_t *data) {
        const Image img = image_of(words_of(v));
        for (int j = 0; j < 12; ++j) {
            const uint8_t t = k[img[j] & 15];
            data[j] ^= uint8_t(img[j] ^ t ^ k[t & 15]);
        }
        clock_and_add();
    }
};

Model model_load(const uint8_t *k1, const uint8_t *k2) {
    Image img;
    for (int i = 0; i < 6; ++i) {
        img[i] = uint8_t(k1[i] + k2[i]);
        img[6 + i] = k2[i];
    }
    if ((img[8] | img[9] | img[10] | img[11]) == 0) put_be(&img[8], kt::kF);
    Model m{value_of(words_of_image(img)), {}};
    for (int i = 0; i < 10; ++i) m.clock_and_add();
    return m;
}

void expect_state(const Buf &reg, const Buf &kb, const Model &m) {
    Words w;
    std::memcpy(w.data(), reg.data(), 12);  // host-order words
    const Words want = words_of(m.v);
    FUZZ_CHECK(w == want);
    FUZZ_SAME(kb.data(), m.k, 16, "jxz1 key block");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Recipe r(data, size);
    Buf reg(12), kb(16);
    Model m;
    if (r.flag()) {  // a saved register and key block, as a resumed stream has
        const Bytes saved = r.bytes(28);
        std::memcpy(reg.data(), saved.data(), 12);
        std::memcpy(kb.data(), saved.data() + 12, 16);
        Words w;
        std::memcpy(w.data(), saved.data(), 12);
        m.v = value_of(w);
        std::memcpy(m.k, saved.data() + 12, 16);
    } else {
        const Bytes k = r.bytes(12);
        Buf k1(Bytes(k.begin(), k.begin() + 6)), k2(Bytes(k.begin() + 6, k.end()));
        jxz1_load_keys(k1.data(), k2.data(), reg.data(), kb.data());
        m = model_load(&k[0], &k[6]);
        expect_state(reg, kb, m);
    }
    for (unsigned op = 0, num_ops = r.u8() % 8; op < num_ops; ++op) {
        const int32_t len = r.signed_length(9000);
        const Bytes msg = r.bytes(len > 0 ? size_t(len) : r.u8());
        Buf buf(msg, r.offset());
        const int32_t left = jxz1_genblocks(reg.data(), kb.data(), buf.data(), len);
        const int32_t want_left = len >= 12 ? len % 12 : len;
        FUZZ_CHECK(left == want_left);
        Bytes want = msg;
        for (int32_t j = 0; len >= 12 && j + 12 <= len; j += 12) m.block(&want[size_t(j)]);
        FUZZ_SAME(buf.data(), want.data(), want.size(), "jxz1 data");
        FUZZ_CHECK(buf.intact());
        expect_state(reg, kb, m);
    }
    return 0;
}
