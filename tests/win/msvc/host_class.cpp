// host_class.cpp - the exported class ktDigestContainer as a host uses it,
// linked through the import library: construction for each algorithm
// number, OK, Init/Update/End/Hash/Pad, the queries, copy construction and
// assignment (deep copies, self-assignment) and destruction. The DLL's own
// calls to malloc and free (its operator new and delete) are counted
// through its import address table, so the program sees that every object
// a container makes is released exactly once: never twice, never leaked.
// The test builds this file in the MSVC ABI and with mingw-w64 and requires
// the two programs to print the same lines and to fail no check.
#include "ktbcrypt.h"
#include "host_io.h"

namespace {

using MallocFn = void *(__cdecl *)(size_t);
using FreeFn = void(__cdecl *)(void *);
MallocFn real_malloc;
FreeFn real_free;

// Blocks the DLL holds from malloc, and frees of blocks it does not hold
// (a second release, or one never allocated), which are not passed on.
constexpr int kMaxLive = 32;
void *live[kMaxLive];
int live_count, stray_frees, allocations;

void *__cdecl counting_malloc(size_t n) {
    void *p = real_malloc(n);
    ++allocations;
    if (p && live_count < kMaxLive) live[live_count++] = p;
    return p;
}

void __cdecl counting_free(void *p) {
    if (!p) return;
    for (int i = 0; i < live_count; ++i) {
        if (live[i] == p) {
            live[i] = live[--live_count];
            real_free(p);
            return;
        }
    }
    ++stray_frees;
}

bool is_live(const void *p) {
    for (int i = 0; i < live_count; ++i)
        if (live[i] == p) return true;
    return false;
}

// The digest object a container holds: the class's one data member.
const void *object_of(const ktDigestContainer &c) {
    static_assert(sizeof(ktDigestContainer) == sizeof(void *), "one pointer");
    const void *p;
    memcpy(&p, &c, sizeof p);
    return p;
}

void **malloc_slot, **free_slot;

bool hook_allocator() {
    malloc_slot = import_slot("ktbcrypt.dll", "msvcrt.dll", "malloc");
    free_slot = import_slot("ktbcrypt.dll", "msvcrt.dll", "free");
    if (!malloc_slot || !free_slot) return false;
    real_malloc = reinterpret_cast<MallocFn>(*malloc_slot);
    real_free = reinterpret_cast<FreeFn>(*free_slot);
    return write_slot(malloc_slot, reinterpret_cast<void *>(&counting_malloc)) &&
           write_slot(free_slot, reinterpret_cast<void *>(&counting_free));
}

void unhook_allocator() {
    write_slot(malloc_slot, reinterpret_cast<void *>(real_malloc));
    write_slot(free_slot, reinterpret_cast<void *>(real_free));
}

const char kSha1Abc[] = "a9993e364706816aba3e25717850c26c9cd0d89d";  // FIPS 180-1
const char kMd5Abc[] = "900150983cd24fb0d6963f7d28e17f72";           // RFC 1321

void queries(const char *name, const ktDigestContainer &c) {
    out_text(name);
    out_text(": ok ");
    out_int(c.OK());
    out_text(" algorithm ");
    out_int(c.Algorithm());
    out_text(" digest ");
    out_uint(c.DigestSize());
    out_text(" block ");
    out_uint(c.BlockSize());
    out_text("\n");
}

// Every algorithm number: MD5 and SHA-1 make an object, MD4 and unknown
// numbers none (OK 0, the queries 0 and -1, the operations do nothing).
void construction() {
    static const struct {
        int32_t type;
        const char *name;
        int ok;
        const char *abc;
    } cases[] = {{0, "md4", 0, nullptr},
                 {1, "md5", 1, kMd5Abc},
                 {2, "sha1", 1, kSha1Abc},
                 {3, "number 3", 0, nullptr},
                 {-1, "number -1", 0, nullptr}};
    for (const auto &k : cases) {
        const int before = live_count;
        {
            ktDigestContainer c(static_cast<jx_md_type>(k.type));
            queries(k.name, c);
            check(c.OK() == k.ok, "OK() per algorithm");
            check(live_count == before + k.ok, "one object per container that is OK");
            check(k.ok ? is_live(object_of(c)) : object_of(c) == nullptr, "the container holds it");
            uint8_t out[20];
            memset(out, 0xee, sizeof out);
            c.Hash("abc", 3, out);
            out_line_hex("  hash(abc)", out, sizeof out);
            if (k.ok) check(equals_hex(out, c.DigestSize(), k.abc), "Hash of abc");
            else check(equals_hex(out, 4, "eeeeeeee"), "an empty container writes nothing");
        }
        check(live_count == before, "the destructor releases the object");
    }
}

void operations() {
    ktDigestContainer sha1(JX_MD_SHA1);
    uint8_t out[20];
    sha1.Init();
    sha1.Update("a", 1);
    sha1.Update("bc", 2);
    sha1.End(out);
    out_line_hex("init update end", out, 20);
    check(equals_hex(out, 20, kSha1Abc), "Init, Update, End");
    // Pad appends the standard padding as input; End then hashes on.
    sha1.Init();
    sha1.Update("abc", 3);
    sha1.Pad();
    sha1.End(out);
    out_line_hex("pad end", out, 20);
    ktDigestContainer md5(JX_MD_MD5);
    md5.Init();
    md5.Update("abc", 3);
    md5.Pad();
    md5.End(out);
    out_line_hex("md5 pad end", out, 16);
}

void copies() {
    const int base = live_count;
    ktDigestContainer a(JX_MD_SHA1);
    a.Init();
    a.Update("ab", 2);
    {
        ktDigestContainer b(a);  // copy construction
        check(live_count == base + 2, "a copy makes an object of its own");
        check(object_of(b) != object_of(a) && is_live(object_of(b)), "the copy is deep");
        queries("copy", b);
        uint8_t out[20], out2[20];
        b.Update("c", 1);
        b.End(out);
        check(equals_hex(out, 20, kSha1Abc), "the copy carries the running context");
        a.Update("x", 1);  // the original goes on alone
        ktDigestContainer c(JX_MD_SHA1);
        c.Hash("abx", 3, out2);
        ktDigestContainer a2(a);
        a2.End(out);
        check(memcmp(out, out2, 20) == 0, "copies do not share their context");
        out_line_hex("copy after x", out, 20);
    }
    check(live_count == base + 1, "the copies are released");

    // Assignment: the target's object is released and replaced by a copy.
    {
        ktDigestContainer target(JX_MD_MD5);
        const void *old = object_of(target);
        a.Init();
        a.Update("ab", 2);
        target = a;
        check(!is_live(old), "assignment releases the target's object");
        check(is_live(object_of(target)) && object_of(target) != object_of(a), "assignment copies deeply");
        check(live_count == base + 2, "assignment keeps one object per container");
        queries("assigned", target);
        uint8_t out[20];
        target.Update("c", 1);
        target.End(out);
        check(equals_hex(out, 20, kSha1Abc), "the assigned container carries the context");
        out_line_hex("assigned end", out, 20);

        // Self-assignment changes nothing and keeps the context.
        const int allocated = allocations;
        const void *held = object_of(a);
        ktDigestContainer &same = a;
        a = same;
        check(object_of(a) == held && is_live(held), "self-assignment keeps the object");
        check(allocations == allocated && live_count == base + 2, "self-assignment allocates nothing");
        a.Update("c", 1);
        a.End(out);
        check(equals_hex(out, 20, kSha1Abc), "self-assignment keeps the context");
        out_line_hex("self-assigned end", out, 20);

        // From a container without an object: the target ends with none.
        ktDigestContainer empty(JX_MD_MD4);
        target = empty;
        check(target.OK() == 0 && live_count == base + 1, "assigning an empty container releases");
        ktDigestContainer copy_of_empty(empty);
        check(copy_of_empty.OK() == 0 && live_count == base + 1, "a copy of an empty container is empty");
        queries("assigned empty", target);
        // And back: assignment to an empty container makes an object.
        target = a;
        check(target.OK() == 1 && live_count == base + 2, "assignment fills an empty container");
    }
    check(live_count == base + 1, "the assigned containers are released");
}

void run() {
    if (!hook_allocator()) {
        check(false, "the DLL's imports of malloc and free are found and hooked");
        return;
    }
    const int base = live_count;
    construction();
    operations();
    copies();
    out_line_int("objects left", live_count - base);
    out_line_int("stray releases", stray_frees);
    check(live_count == base, "every object is released (no leak)");
    check(stray_frees == 0, "no object is released twice");
    unhook_allocator();
    out_line_int("failures", host_failures);
}

}  // namespace

HOST_MAIN(run)
