// members.cpp - uses one public member of ktDigestContainer, the one that
// KT_MEMBER numbers (0 to 12), so that the object file imports that member
// alone. msvc_names.sh compiles it once per member in the MSVC ABI and in
// GCC's to pair the two names of each member.
#include "ktbcrypt.h"

#if KT_MEMBER == 0
ktDigestContainer use(jx_md_type type) { return ktDigestContainer(type); }  // no copy: C++17
#elif KT_MEMBER == 1
ktDigestContainer use(const ktDigestContainer &c) { return c; }
#elif KT_MEMBER == 2
void use(ktDigestContainer *c) { c->~ktDigestContainer(); }
#elif KT_MEMBER == 3
void use(ktDigestContainer &a, const ktDigestContainer &b) { a = b; }
#elif KT_MEMBER == 4
void use(ktDigestContainer &c) { c.Init(); }
#elif KT_MEMBER == 5
void use(ktDigestContainer &c, const void *data) { c.Update(data, 1); }
#elif KT_MEMBER == 6
void use(ktDigestContainer &c, void *out) { c.End(out); }
#elif KT_MEMBER == 7
void use(ktDigestContainer &c, void *out) { c.Hash(out, 1, out); }
#elif KT_MEMBER == 8
void use(ktDigestContainer &c) { c.Pad(); }
#elif KT_MEMBER == 9
jx_md_type use(const ktDigestContainer &c) { return c.Algorithm(); }
#elif KT_MEMBER == 10
unsigned int use(const ktDigestContainer &c) { return c.DigestSize(); }
#elif KT_MEMBER == 11
unsigned int use(const ktDigestContainer &c) { return c.BlockSize(); }
#elif KT_MEMBER == 12
int use(const ktDigestContainer &c) { return c.OK(); }
#else
#error "KT_MEMBER names no member"
#endif
