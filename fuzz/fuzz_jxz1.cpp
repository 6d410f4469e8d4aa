// jxz1 against a slow model written from its definition (the register value
// V as 96 single bits, each clock eight multiplications by x modulo
// x^96 + q(x); the filter and key-block update as defined): streams started
// from two keys or resumed from any saved register and key block, fed in
// pieces of any signed length, comparing data, register, key block and the
// returned count of untouched trailing bytes after every call.
#include <array>
#include <bitset>

#include "fuzz_util.h"
#include "../tests/jxz1_model.h"
#include "jxz1.h"

namespace {

using fuzz::Buf;
using fuzz::Bytes;
using fuzz::Recipe;

using namespace jxz1_model;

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
