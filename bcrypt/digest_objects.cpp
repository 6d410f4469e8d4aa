// digest_objects.cpp - MD5 and SHA-1 digest objects behind an abstract class,
// the C interface over them, and the exported ktDigestContainer.
#include <new>
#include <type_traits>

#include "internal.h"

// The eight operations, in the slot order hosts compiled against this
// interface call them by. There is deliberately no virtual destructor (it
// would add slots): both classes hold only a context, so releasing the
// storage is all the teardown there is.
class ktDigest {
  public:
    virtual void Init() = 0;
    virtual void Update(const void *data, uint32_t len) = 0;
    virtual void End(void *out) = 0;
    virtual void Hash(const void *data, uint32_t len, void *out) = 0;
    virtual void Pad() = 0;
    virtual jx_md_type Algorithm() = 0;
    virtual uint32_t DigestSize() = 0;
    virtual uint32_t BlockSize() = 0;
};

namespace {

// Hash is the same on both classes: Init, Update and End, each dispatched
// virtually on the object itself.
void hash_through(ktDigest &d, const void *data, uint32_t len, void *out) {
    d.Init();
    d.Update(data, len);
    d.End(out);
}

}  // namespace

class ktMD5Digest : public ktDigest {
  public:
    void Init() override { ktMD5Init(&ctx_); }
    void Update(const void *data, uint32_t len) override { ktMD5Update(&ctx_, data, len); }
    void End(void *out) override { ktMD5Final(&ctx_, out); }
    void Hash(const void *data, uint32_t len, void *out) override { hash_through(*this, data, len, out); }
    void Pad() override { ktMD5Pad(&ctx_); }
    jx_md_type Algorithm() override { return JX_MD_MD5; }
    uint32_t DigestSize() override { return KT_MD5_DIGEST_SIZE; }
    uint32_t BlockSize() override { return 64; }

  private:
    ktMD5Context ctx_;
};

// Pads with the standard SHA-1 padding (ktSHA1Pad_new), unlike the method
// table's keyed hash, which uses ktSHA1Pad.
class ktSHA1Digest : public ktDigest {
  public:
    void Init() override { ktSHA1Init(&ctx_); }
    void Update(const void *data, uint32_t len) override { ktSHA1Update(&ctx_, data, len); }
    void End(void *out) override { ktSHA1Final(&ctx_, out); }
    void Hash(const void *data, uint32_t len, void *out) override { hash_through(*this, data, len, out); }
    void Pad() override { ktSHA1Pad_new(&ctx_); }
    jx_md_type Algorithm() override { return JX_MD_SHA1; }
    uint32_t DigestSize() override { return KT_SHA1_DIGEST_SIZE; }
    uint32_t BlockSize() override { return 64; }

  private:
    ktSHA1Context ctx_;
};

static_assert(std::is_trivially_destructible<ktMD5Digest>::value &&
                  std::is_trivially_destructible<ktSHA1Digest>::value,
              "releasing the storage must be the whole teardown");

namespace {

// A new object of |from|'s class carrying the same running context; null
// when memory is short.
ktDigest *clone_digest(ktDigest *from) {
    if (from == nullptr) return nullptr;
    switch (from->Algorithm()) {
        case JX_MD_MD5: return new (std::nothrow) ktMD5Digest(*static_cast<ktMD5Digest *>(from));
        case JX_MD_SHA1: return new (std::nothrow) ktSHA1Digest(*static_cast<ktSHA1Digest *>(from));
        default: return nullptr;
    }
}

}  // namespace

extern "C" {

// A new object's context is started, so an object used without a first
// Init computes the digest of what it is given. Init runs after the
// allocation, not in a constructor: a constructor that calls out could throw
// as far as the compiler knows, and the clean-up it would then need brings
// the C++ exception runtime, with a constructor of its own, into the DLL.
ktDigest *ktNewDigest(jx_md_type type) {
    ktDigest *d = nullptr;
    switch (static_cast<int32_t>(type)) {
        case JX_MD_MD5: d = new (std::nothrow) ktMD5Digest(); break;
        case JX_MD_SHA1: d = new (std::nothrow) ktSHA1Digest(); break;
        default: break;
    }
    if (d != nullptr) d->Init();
    return d;
}

// Both classes are trivially destructible, so returning the storage ends the
// object's life; deleting through ktDigest, which has no virtual destructor,
// would not be well-defined.
void ktDeleteDigest(ktDigest *digest) { ::operator delete(digest); }

// The handle is the caller's contract; a null one is ignored rather than
// followed.
void ktDigestInit(ktDigest *digest) {
    if (digest) digest->Init();
}
void ktDigestUpdate(ktDigest *digest, const void *data, uint32_t len) {
    if (digest) digest->Update(data, len);
}
void ktDigestPad(ktDigest *digest) {
    if (digest) digest->Pad();
}
void ktDigestEnd(ktDigest *digest, void *out) {
    if (digest) digest->End(out);
}
void ktDigestHash(ktDigest *digest, const void *data, uint32_t len, void *out) {
    if (digest) digest->Hash(data, len, out);
}
jx_md_type ktDigestAlgorithm(ktDigest *digest) {
    return digest ? digest->Algorithm() : static_cast<jx_md_type>(-1);
}
uint32_t ktDigestDigestSize(ktDigest *digest) { return digest ? digest->DigestSize() : 0; }
uint32_t ktDigestBlockSize(ktDigest *digest) { return digest ? digest->BlockSize() : 0; }

}  // extern "C"

ktDigestContainer::ktDigestContainer(jx_md_type type) : digest_(ktNewDigest(type)) {}

ktDigestContainer::ktDigestContainer(const ktDigestContainer &other) : digest_(clone_digest(other.digest_)) {}

ktDigestContainer::~ktDigestContainer() { ktDeleteDigest(digest_); }

// The copy is made before the old object is released, so self-assignment is
// harmless; when memory is short the container ends up with no object.
ktDigestContainer &ktDigestContainer::operator=(const ktDigestContainer &other) {
    if (this != &other) {
        ktDigest *copy = clone_digest(other.digest_);
        ktDeleteDigest(digest_);
        digest_ = copy;
    }
    return *this;
}

void ktDigestContainer::Init() { ktDigestInit(digest_); }
void ktDigestContainer::Update(const void *data, unsigned int len) { ktDigestUpdate(digest_, data, len); }
void ktDigestContainer::End(void *out) { ktDigestEnd(digest_, out); }
void ktDigestContainer::Hash(const void *data, unsigned int len, void *out) {
    ktDigestHash(digest_, data, len, out);
}
void ktDigestContainer::Pad() { ktDigestPad(digest_); }
jx_md_type ktDigestContainer::Algorithm() const { return ktDigestAlgorithm(digest_); }
unsigned int ktDigestContainer::DigestSize() const { return ktDigestDigestSize(digest_); }
unsigned int ktDigestContainer::BlockSize() const { return ktDigestBlockSize(digest_); }
int ktDigestContainer::OK() const { return digest_ != nullptr ? 1 : 0; }
