/* host_io.h - what the host programs of this folder need besides ktbcrypt.h,
 * written so that one source builds both as an MSVC-ABI program (clang in
 * MSVC mode, lld-link, no C runtime of Microsoft's: KERNEL32 alone, and the
 * memory functions of the msvcrt.dll that Windows and Wine carry) and as a
 * mingw-w64 one, whose outputs the tests compare line for line.
 *  - out_*: lines on standard output through WriteFile;
 *  - check(): a named condition; a failed one is listed and counted, and the
 *    program's exit code is the count;
 *  - HOST_MAIN(body): the entry point (the MSVC build has no C runtime to
 *    call main, so it ends through ExitProcess);
 *  - import_slot(): a slot of a loaded module's import address table, for
 *    counting the DLL's calls to the C runtime. */
#ifndef KTBCRYPT_HOST_IO_H
#define KTBCRYPT_HOST_IO_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* KERNEL32 and msvcrt, declared here: the MSVC build has no Windows headers. */
__declspec(dllimport) void *__stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(void *file, const void *data, unsigned long len,
                                              unsigned long *written, void *overlapped);
__declspec(dllimport) void __stdcall ExitProcess(unsigned int code);
__declspec(dllimport) void *__stdcall GetModuleHandleA(const char *name);
__declspec(dllimport) int __stdcall VirtualProtect(void *at, size_t len, unsigned long protect,
                                                   unsigned long *old);
int __cdecl memcmp(const void *a, const void *b, size_t len);
void *__cdecl memcpy(void *to, const void *from, size_t len);
void *__cdecl memset(void *to, int byte, size_t len);

#ifdef __cplusplus
}
#endif

static int host_failures;

static inline size_t text_len(const char *s) {
    size_t n = 0;
    while (s[n]) ++n;
    return n;
}

static inline void out_bytes(const char *s, size_t len) {
    unsigned long written = 0;
    WriteFile(GetStdHandle((unsigned long)-11), s, (unsigned long)len, &written, NULL);
}

static inline void out_text(const char *s) { out_bytes(s, text_len(s)); }

static inline void out_hex(const void *data, size_t len) {
    static const char digits[] = "0123456789abcdef";
    const uint8_t *p = (const uint8_t *)data;
    char buf[2];
    size_t i;
    for (i = 0; i < len; ++i) {
        buf[0] = digits[p[i] >> 4];
        buf[1] = digits[p[i] & 15];
        out_bytes(buf, 2);
    }
}

static inline void out_uint(uint32_t v) {
    char buf[10];
    size_t n = 0;
    do {
        buf[sizeof buf - 1 - n++] = (char)('0' + v % 10);
        v /= 10;
    } while (v);
    out_bytes(buf + sizeof buf - n, n);
}

static inline void out_int(int32_t v) {
    if (v < 0) {
        out_text("-");
        out_uint(0u - (uint32_t)v);
    } else {
        out_uint((uint32_t)v);
    }
}

/* "name hex" */
static inline void out_line_hex(const char *name, const void *data, size_t len) {
    out_text(name);
    out_text(" ");
    out_hex(data, len);
    out_text("\n");
}

/* "name number" */
static inline void out_line_int(const char *name, int32_t v) {
    out_text(name);
    out_text(" ");
    out_int(v);
    out_text("\n");
}

static inline void check(int ok, const char *what) {
    if (!ok) {
        ++host_failures;
        out_text("FAIL ");
        out_text(what);
        out_text("\n");
    }
}

/* |len| bytes from the hex digits of |hex|. */
static inline void from_hex(const char *hex, uint8_t *out, size_t len) {
    size_t i;
    for (i = 0; i < len; ++i) {
        int v = 0, k;
        for (k = 0; k < 2; ++k) {
            const char c = hex[2 * i + (size_t)k];
            v = v * 16 + (c <= '9' ? c - '0' : c - 'a' + 10);
        }
        out[i] = (uint8_t)v;
    }
}

/* Whether |len| bytes at |data| are the hex digits |hex|. */
static inline int equals_hex(const void *data, size_t len, const char *hex) {
    uint8_t want[64];
    if (len > sizeof want || text_len(hex) != 2 * len) return 0;
    from_hex(hex, want, len);
    return memcmp(data, want, len) == 0;
}

/* Whether two names are equal, in ASCII letters' case or not. */
static inline int same_name(const char *a, const char *b, int any_case) {
    for (; *a && *b; ++a, ++b) {
        if (*a != *b && !(any_case && (*a | 32) == (*b | 32) && (*a | 32) >= 'a' && (*a | 32) <= 'z'))
            return 0;
    }
    return *a == *b;
}

/* The slot of |dll|!|function| in the import address table of the loaded
 * |module|, or null: the PE import directory walked by hand, 32- or 64-bit
 * (the slots are pointers, the optional header's directories move). */
static inline void **import_slot(const char *module, const char *dll, const char *function) {
    uint8_t *base = (uint8_t *)GetModuleHandleA(module);
    const uint8_t *nt, *desc;
    uint32_t dir_rva;
    if (!base) return NULL;
    nt = base + *(const uint32_t *)(base + 0x3c);
    /* Signature 4, file header 20, then the optional header's directories
     * at 96 (PE32) or 112 (PE32+); the import directory is the second. */
    dir_rva = *(const uint32_t *)(nt + 24 + (sizeof(void *) == 8 ? 112 : 96) + 8);
    if (dir_rva == 0) return NULL;
    for (desc = base + dir_rva; *(const uint32_t *)(desc + 12) != 0; desc += 20) {
        const char *name = (const char *)base + *(const uint32_t *)(desc + 12);
        const uint32_t names_rva = *(const uint32_t *)desc, slots_rva = *(const uint32_t *)(desc + 16);
        const uintptr_t *names = (const uintptr_t *)(base + (names_rva ? names_rva : slots_rva));
        size_t i;
        if (!same_name(name, dll, 1)) continue;
        for (i = 0; names[i] != 0; ++i) {
            if (names[i] >> (8 * sizeof(uintptr_t) - 1)) continue; /* by ordinal */
            /* IMAGE_IMPORT_BY_NAME: a 2-byte hint, then the name. */
            if (same_name((const char *)base + names[i] + 2, function, 0))
                return (void **)(base + slots_rva) + i;
        }
    }
    return NULL;
}

/* Writes |value| into an import slot, whatever the page's protection. */
static inline int write_slot(void **slot, void *value) {
    unsigned long old = 0, ignored = 0;
    if (!VirtualProtect(slot, sizeof *slot, 0x04 /* PAGE_READWRITE */, &old)) return 0;
    *slot = value;
    VirtualProtect(slot, sizeof *slot, old, &ignored);
    return 1;
}

#ifdef __cplusplus
#define HOST_EXTERN_C extern "C"
#else
#define HOST_EXTERN_C
#endif
#if defined(_MSC_VER)
#define HOST_MAIN(body)                             \
    HOST_EXTERN_C void __stdcall host_entry(void) { \
        body();                                     \
        ExitProcess((unsigned int)host_failures);   \
    }
#else
#define HOST_MAIN(body)       \
    int main(void) {          \
        body();               \
        return host_failures; \
    }
#endif

#endif
