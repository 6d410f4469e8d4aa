/*
 * _native.c - the ktbcrypt package's extension module: hash and HMAC objects
 * in the shape of hashlib and hmac, cipher objects with encryptors and
 * decryptors in the shape of Python's cryptography, and the self-tests, FIPS
 * query and version record, all over the C interface of ktbcrypt.h.
 *
 * Every native buffer (context, prockey, IV, register) lives inside its
 * object at the size ktbcrypt.h fixes; no size a caller can set reaches the
 * library. Data comes in through the buffer protocol without a copy (a
 * read-only buffer too), and, as hashlib does, the GIL is let go around the
 * library call when there are at least GIL_MINSIZE bytes; an object then
 * serialises its own calls with a lock made on first need.
 */
#define PY_SSIZE_T_CLEAN
#ifndef _WIN32
#define _GNU_SOURCE /* dladdr */
#endif
#include <Python.h>
#include <pythread.h>
#include <stdint.h>
#include <string.h>

#include <ktbcrypt.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

/* Shortest input for which a call lets the GIL go. Below it the work is done with the GIL held, so
   an object that sees just short calls needs no lock of its own. */
#define GIL_MINSIZE 2048 /* hashlib's HASHLIB_GIL_MINSIZE */
/* Block size of MD4, MD5 and SHA-1 alike, so one constant serves as the HMAC pad length, the
   longest HMAC key and the block_size that get_block_64() reports. */
#define HMAC_BLOCK  64
/* Big enough for each entry of ALGS: SHA-1 gives 20 bytes, MD4 and MD5 give 16. Buffers of this
   size are filled by final() and then read up to the digest_size of the algorithm. */
#define MAX_DIGEST  20

/* The longest piece handed to one library call: digest counts are unsigned
 * 32-bit, cipher lengths signed 32-bit. _set_piece_limits lowers them so
 * that tests see long input split without gigabytes of it. */
#define DIGEST_PIECE_DEFAULT ((Py_ssize_t)1 << 30)
/* INT32_MAX is not a multiple of 8, 12 or 16, so block ciphers don't use it as it stands:
   piece_of() rounds it down to whole units first. */
#define CIPHER_PIECE_DEFAULT ((Py_ssize_t)INT32_MAX)
/* Both limits are process-wide and are read at the start of or during each split loop, so a change
   through _set_piece_limits reaches existing objects as well as new ones. */
static Py_ssize_t digest_piece = DIGEST_PIECE_DEFAULT;
static Py_ssize_t cipher_piece = CIPHER_PIECE_DEFAULT;

/* Created in PyInit__native as a subclass of ValueError, so callers that catch ValueError catch it
   too. finalized_error() is where it is raised. */
static PyObject *AlreadyFinalized;
static PyObject *ctor_md4, *ctor_md5, *ctor_sha1; /* for digestmod=ktbcrypt.sha1 */

/* Clears key material, running states and intermediate digests before their memory is given back
   or goes out of scope. */
static void wipe(void *p, size_t n) {
    /* The writes go through a volatile pointer because a plain memset on memory that is about to
       die is a dead store, which an optimising compiler may drop. */
    volatile unsigned char *v = (volatile unsigned char *)p;
    while (n--) *v++ = 0;
}

/* ------------------------------------------------------------------------ */
/* Arguments */

/* A read-only view of a bytes-like object; TypeError names the parameter. */
static int get_readable(PyObject *obj, Py_buffer *view, const char *what) {
    /* str is tested first just to give a more helpful message, since it has no buffer interface
       and would otherwise get the general one below. */
    if (PyUnicode_Check(obj)) {
        PyErr_Format(PyExc_TypeError, "%s must be bytes-like, not str: encode it first", what);
        return -1;
    }
    if (!PyObject_CheckBuffer(obj)) {
        PyErr_Format(PyExc_TypeError, "%s must be a bytes-like object, not %.100s", what,
                     Py_TYPE(obj)->tp_name);
        return -1;
    }
    /* On success the caller owns the view and must release it on each path out. On failure there
       is nothing to release, which is why callers return at once or release just the views they
       took earlier. */
    return PyObject_GetBuffer(obj, view, PyBUF_SIMPLE); /* BufferError if not contiguous */
}

/* A writable contiguous view; a read-only buffer is a TypeError. */
static int get_writable(PyObject *obj, Py_buffer *view, const char *what) {
    if (!PyObject_CheckBuffer(obj) || PyUnicode_Check(obj)) {
        PyErr_Format(PyExc_TypeError,
                     "%s must be a writable buffer such as a bytearray, "
                     "not %.100s",
                     what, Py_TYPE(obj)->tp_name);
        return -1;
    }
    /* The writable request is tried first. If it fails with BufferError there are two possible
       causes, and the second request below tells them apart. Any other exception is passed on
       unchanged. */
    if (PyObject_GetBuffer(obj, view, PyBUF_WRITABLE) == 0) return 0;
    if (!PyErr_ExceptionMatches(PyExc_BufferError)) return -1;
    PyErr_Clear();
    /* If a read-only request succeeds, the memory is contiguous and the missing write access was
       the cause: bytes ends here with a TypeError. For memoryview(bytearray(8))[::2] this request
       fails as well, and its BufferError is the one the caller sees. */
    if (PyObject_GetBuffer(obj, view, PyBUF_SIMPLE) == 0) {
        PyBuffer_Release(view);
        PyErr_Format(PyExc_TypeError,
                     "%s is read-only (%.100s): pass a bytearray or a "
                     "memoryview of one",
                     what, Py_TYPE(obj)->tp_name);
        return -1;
    }
    return -1; /* not contiguous: the exporter's BufferError */
}

/* A bytes-like argument of exactly |size| bytes, copied to |out|. */
static int get_fixed(PyObject *obj, void *out, Py_ssize_t size, const char *what) {
    /* The copy means no view outlives this function, so the caller has nothing to release. |out|
       is written after the length check, and a failed call leaves it as it was. */
    Py_buffer v;
    if (get_readable(obj, &v, what) < 0) return -1;
    if (v.len != size) {
        PyErr_Format(PyExc_ValueError, "%s must be %zd bytes, not %zd", what, size, v.len);
        PyBuffer_Release(&v);
        return -1;
    }
    memcpy(out, v.buf, (size_t)size);
    PyBuffer_Release(&v);
    return 0;
}

/* Fast-call arguments by position or keyword: names[0..num_pos) may be
 * positional, the rest are keyword-only; the first num_required must be
 * present. Missing optional ones are left NULL. */
static int parse_args(const char *fname, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                      const char *const *names, int num_names, int num_pos, int num_required,
                      PyObject **out) {
    int i;
    /* Clearing all the slots first lets the code below use NULL to mean "not given", both to find
       duplicates and to find missing required arguments. */
    for (i = 0; i < num_names; ++i) out[i] = NULL;
    /* This check must come before the copy loop: num_pos is at most num_names, so it also keeps
       the loop from writing past the end of |out|. */
    if (nargs > num_pos) {
        PyErr_Format(PyExc_TypeError, "%s() takes at most %d positional argument%s (%zd given)", fname,
                     num_pos, num_pos == 1 ? "" : "s", nargs);
        return -1;
    }
    /* The references in |out| are borrowed from the caller's argument array, which stays alive for
       the length of the call. Nothing here has to be decremented. */
    for (i = 0; i < nargs; ++i) out[i] = args[i];
    if (kwnames) {
        Py_ssize_t k, nkw = PyTuple_GET_SIZE(kwnames);
        for (k = 0; k < nkw; ++k) {
            const char *kw = PyUnicode_AsUTF8(PyTuple_GET_ITEM(kwnames, k));
            if (!kw) return -1;
            /* A linear search over at most three names. It stops with i == num_names when no name
               matches, which the next test takes as an unknown keyword. */
            for (i = 0; i < num_names && strcmp(kw, names[i]) != 0; ++i) {}
            if (i == num_names) {
                PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%s'", fname, kw);
                return -1;
            }
            /* The slot was filled by position or by an earlier keyword. For sha1(b"x", data=b"y"),
               position 0 has set out[0], so the keyword 'data' is refused here. */
            if (out[i]) {
                PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", fname, kw);
                return -1;
            }
            /* In the vectorcall convention keyword values follow the positional ones in the same
               array, in the order of kwnames. With nargs = 1, the second keyword (k = 1) has its
               value in args[2]. */
            out[i] = args[nargs + k];
        }
    }
    /* Required arguments are tested after the keywords, so they may come either way. An explicit
       None counts as present and is judged later by whoever uses the argument. */
    for (i = 0; i < num_required; ++i) {
        if (!out[i]) {
            PyErr_Format(PyExc_TypeError, "%s() missing required argument '%s'", fname, names[i]);
            return -1;
        }
    }
    return 0;
}

/* An int argument (bool refused); ValueError outside [lo, hi]. */
static int get_int_in(PyObject *obj, long long lo, long long hi, const char *what, long long *out) {
    int overflow;
    long long v;
    /* bool is a subclass of int, so PyLong_Check alone would let True through as 1. */
    if (!PyLong_Check(obj) || PyBool_Check(obj)) {
        PyErr_Format(PyExc_TypeError, "%s must be an int, not %.100s", what, Py_TYPE(obj)->tp_name);
        return -1;
    }
    /* A value too big for long long sets |overflow| and returns -1 without raising. It therefore
       gets past the PyErr_Occurred test and is reported as out of range with the others, showing
       the original number through %R. */
    v = PyLong_AsLongLongAndOverflow(obj, &overflow);
    if (v == -1 && PyErr_Occurred()) return -1;
    if (overflow || v < lo || v > hi) {
        PyErr_Format(PyExc_ValueError, "%s must be %lld to %lld, not %R", what, lo, hi, obj);
        return -1;
    }
    *out = v;
    return 0;
}

static PyObject *hex_of(const unsigned char *p, Py_ssize_t n) {
    static const char digits[] = "0123456789abcdef";
    /* A maximum character of 127 makes this a compact ASCII string with one byte per character, so
       the digits can be stored directly through PyUnicode_1BYTE_DATA. A byte 0x3f becomes '3' from
       its high half, then 'f' from its low half. */
    PyObject *s = PyUnicode_New(2 * n, 127);
    Py_UCS1 *q;
    Py_ssize_t i;
    if (!s) return NULL;
    q = PyUnicode_1BYTE_DATA(s);
    for (i = 0; i < n; ++i) {
        q[2 * i] = (Py_UCS1)digits[p[i] >> 4];
        q[2 * i + 1] = (Py_UCS1)digits[p[i] & 15];
    }
    return s;
}

/* hashlib's object lock: made on the first call long enough to let the GIL
 * go; once it exists every call takes it, waiting without the GIL. */
#define ENTER(obj)                                                        \
    do {                                                                  \
        if ((obj)->lock && !PyThread_acquire_lock((obj)->lock, 0)) {      \
            Py_BEGIN_ALLOW_THREADS PyThread_acquire_lock((obj)->lock, 1); \
            Py_END_ALLOW_THREADS                                          \
        }                                                                 \
    } while (0)
/* Pairs with ENTER. If ENTER found no lock, none can appear before LEAVE as long as the code
   between them keeps the GIL, because release_for() creates locks with the GIL held. Don't put
   code that may let the GIL go between the two. */
#define LEAVE(obj)                                           \
    do {                                                     \
        if ((obj)->lock) PyThread_release_lock((obj)->lock); \
    } while (0)

/* Whether a call of |len| bytes runs without the GIL; makes the lock. */
static int release_for(PyThread_type_lock *lock, Py_ssize_t len) {
    /* Short calls return before a lock is made, so objects used just for small inputs don't pay
       for one. */
    if (len < GIL_MINSIZE) return 0;
    /* Must run with the GIL held: that is what stops two threads from both seeing NULL and each
       making a lock. */
    if (!*lock) *lock = PyThread_allocate_lock();
    /* If no lock could be allocated the answer is 0 and the caller does the work under the GIL.
       The call gets slower for other threads but does not fail. */
    return *lock != NULL;
}

/* ------------------------------------------------------------------------ */
/* Digests */

typedef struct {
    /* Lower-case name, used for lookup in resolve_alg(), for the name property, in the repr and as
       the function name in argument errors. */
    const char *name;
    /* The library's own number for the algorithm, needed by the one-shot calls kt_md_hmac and
       kt_md_keyed_hash. The incremental objects go through the function pointers below. */
    jx_md_type number;
    unsigned digest_size;
    void(KT_CALL *init)(void *ctx);
    void(KT_CALL *update)(void *ctx, const void *data, uint32_t len);
    void(KT_CALL *final)(void *ctx, void *digest);
} hash_alg;

/* The order is fixed: fn_md4, fn_md5 and fn_sha1 index this table as 0, 1 and 2, and resolve_alg()
   does the same for the constructor objects. */
static const hash_alg ALGS[3] = {
    {"md4", JX_MD_MD4, KT_MD4_DIGEST_SIZE, ktMD4Init, ktMD4Update, ktMD4Final},
    {"md5", JX_MD_MD5, KT_MD5_DIGEST_SIZE, ktMD5Init, ktMD5Update, ktMD5Final},
    {"sha1", JX_MD_SHA1, KT_SHA1_DIGEST_SIZE, ktSHA1Init, ktSHA1Update, ktSHA1Final},
};

/* Room for any of the three contexts; the hash_alg stored next to it says which is in use.
   Assigning the union copies the whole state, which digest() and copy() rely on. */
typedef union {
    ktMD4Context md4;
    ktMD5Context md5;
    ktSHA1Context sha1;
} hash_ctx;

/* Splits input so that each count fits the library's 32-bit parameter. With digest_piece at 100,
   250 bytes go in as 100, 100 and 50; the digest is the same as for one call. Empty input makes no
   call at all. Uses no Python API, so it may run without the GIL. */
static void feed(const hash_alg *alg, hash_ctx *ctx, const char *p, Py_ssize_t n) {
    while (n > 0) {
        const Py_ssize_t k = n < digest_piece ? n : digest_piece;
        alg->update(ctx, p, (uint32_t)k);
        p += k;
        n -= k;
    }
}

/* Absorbs a view into a context that |lock| guards. */
static void locked_feed(const hash_alg *alg, hash_ctx *ctx, PyThread_type_lock *lock, const Py_buffer *v) {
    /* Long input: the lock is taken after the GIL is let go. Waiting for it with the GIL held
       could deadlock, since the thread that has the lock may need the GIL to go on. */
    if (release_for(lock, v->len)) {
        Py_BEGIN_ALLOW_THREADS PyThread_acquire_lock(*lock, 1);
        feed(alg, ctx, v->buf, v->len);
        PyThread_release_lock(*lock);
        Py_END_ALLOW_THREADS return;
    }
    /* Short input: the first try does not block and keeps the GIL. Only if another thread is
       inside a long call is the GIL let go for the wait; it is taken back before the data is
       absorbed. */
    if (*lock && !PyThread_acquire_lock(*lock, 0)) {
        Py_BEGIN_ALLOW_THREADS PyThread_acquire_lock(*lock, 1);
        Py_END_ALLOW_THREADS
    }
    feed(alg, ctx, v->buf, v->len);
    if (*lock) PyThread_release_lock(*lock);
}

/* The name given as digestmod or digest: "md4", "md5", "sha1" in any case,
 * with or without a '-', or the constructors md4, md5 and sha1. */
static const hash_alg *resolve_alg(PyObject *obj, const char *what) {
    /* NULL and None both mean that the argument was left out, so they give the TypeError of a
       missing argument rather than a complaint about the type. */
    if (obj == NULL || obj == Py_None) {
        PyErr_Format(PyExc_TypeError, "missing required argument '%s'", what);
        return NULL;
    }
    if (PyUnicode_Check(obj)) {
        Py_ssize_t n, i, j = 0;
        /* Holds up to seven characters and the terminator, more than the longest known name needs.
           The copy drops '-' and lowers A to Z by hand, independent of the locale: "SHA-1" becomes
           "sha1". */
        char key[8];
        const char *s = PyUnicode_AsUTF8AndSize(obj, &n);
        if (!s) return NULL;
        for (i = 0; i < n && j < (Py_ssize_t)sizeof key - 1; ++i) {
            char c = s[i];
            if (c == '-') continue;
            key[j++] = (char)(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        }
        key[j] = 0;
        /* i < n means that the name did not fit in |key|. Comparing the cut-off text could match
           the wrong thing, so the lookup is skipped and the name ends as unsupported. */
        if (i == n) {
            for (i = 0; i < 3; ++i)
                if (strcmp(key, ALGS[i].name) == 0) return &ALGS[i];
        }
        /* An empty string is what hmac_new's documented default digestmod='' passes, so it is
           reported as a missing argument, not as an unsupported digest. */
        if (n == 0) {
            PyErr_Format(PyExc_TypeError, "missing required argument '%s'", what);
            return NULL;
        }
        PyErr_Format(PyExc_ValueError, "%s: unsupported digest %R: ktbcrypt has md4, md5 and sha1", what,
                     obj);
        return NULL;
    }
    /* Compared by identity with the function objects that PyInit__native took from the module. A
       wrapper or a lambda around sha1 is therefore not recognised and gets the TypeError below. */
    if (obj == ctor_md4) return &ALGS[0];
    if (obj == ctor_md5) return &ALGS[1];
    if (obj == ctor_sha1) return &ALGS[2];
    PyErr_Format(PyExc_TypeError, "%s must be a name or ktbcrypt.md4, md5 or sha1, not %R", what, obj);
    return NULL;
}

/* |lock| stays NULL until the first long update and guards |ctx| from then on. |alg| points into
   the static table ALGS and is not owned. */
typedef struct {
    PyObject_HEAD const hash_alg *alg;
    PyThread_type_lock lock;
    hash_ctx ctx;
} HashObject;

static PyTypeObject Hash_Type;

/* No other thread can be using the object once its last reference is gone, so the context is wiped
   without taking the lock. */
static void hash_dealloc(HashObject *self) {
    if (self->lock) PyThread_free_lock(self->lock);
    wipe(&self->ctx, sizeof self->ctx);
    PyObject_Free(self);
}

/* PyObject_New does not clear the memory beyond the object header, so |lock| must be set here,
   before hash_dealloc could look at it. |ctx| is left unset: the caller must run init() on it or
   copy a state over it. */
static HashObject *hash_alloc(const hash_alg *alg) {
    HashObject *h = PyObject_New(HashObject, &Hash_Type);
    if (!h) return NULL;
    h->alg = alg;
    h->lock = NULL;
    return h;
}

/* Shared end of md4(), md5(), sha1() and new(). A NULL |data| means that nothing is absorbed,
   which leaves the digest of the empty message. */
static PyObject *hash_make(const hash_alg *alg, PyObject *data) {
    HashObject *h;
    Py_buffer v;
    /* The view is taken before the object is made, so a bad argument costs no allocation. If the
       allocation fails instead, control still reaches the release below and NULL is returned. */
    if (data && get_readable(data, &v, "data") < 0) return NULL;
    h = hash_alloc(alg);
    if (h) {
        alg->init(&h->ctx);
        if (data) locked_feed(alg, &h->ctx, &h->lock, &v);
    }
    if (data) PyBuffer_Release(&v);
    return (PyObject *)h;
}

static const char *const HASH_ARGS[] = {"data", "usedforsecurity"};

static PyObject *hash_ctor(const hash_alg *alg, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    PyObject *a[2];
    /* One positional argument and no keywords needs no name matching, so the general parser is
       skipped. The result is the same as the slower path gives. */
    if (nargs == 1 && kwnames == NULL) return hash_make(alg, args[0]); /* the common case */
    /* One positional argument is allowed, so usedforsecurity can be given just by keyword, as in
       hashlib. It is accepted for compatibility: a[1] is not read and has no effect. */
    if (parse_args(alg->name, args, nargs, kwnames, HASH_ARGS, 2, 1, 0, a) < 0) return NULL;
    return hash_make(alg, a[0]);
}

static PyObject *fn_md4(PyObject *m, PyObject *const *a, Py_ssize_t n, PyObject *kw) {
    return hash_ctor(&ALGS[0], a, n, kw);
}
static PyObject *fn_md5(PyObject *m, PyObject *const *a, Py_ssize_t n, PyObject *kw) {
    return hash_ctor(&ALGS[1], a, n, kw);
}
static PyObject *fn_sha1(PyObject *m, PyObject *const *a, Py_ssize_t n, PyObject *kw) {
    return hash_ctor(&ALGS[2], a, n, kw);
}

static PyObject *fn_new(PyObject *m, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    static const char *const names[] = {"name", "data", "usedforsecurity"};
    PyObject *a[3];
    const hash_alg *alg;
    if (parse_args("new", args, nargs, kwnames, names, 3, 2, 1, a) < 0) return NULL;
    /* resolve_alg() would also accept the constructors themselves. new() takes a name, so anything
       but a str is refused before the lookup. */
    if (!PyUnicode_Check(a[0])) {
        PyErr_Format(PyExc_TypeError, "name must be a str, not %.100s", Py_TYPE(a[0])->tp_name);
        return NULL;
    }
    alg = resolve_alg(a[0], "name");
    return alg ? hash_make(alg, a[1]) : NULL;
}

/* May be called after digest() or hexdigest(), because those finish a copy and leave this context
   running. */
static PyObject *hash_update(HashObject *self, PyObject *data) {
    Py_buffer v;
    if (get_readable(data, &v, "data") < 0) return NULL;
    locked_feed(self->alg, &self->ctx, &self->lock, &v);
    PyBuffer_Release(&v);
    Py_RETURN_NONE;
}

/* Finishing changes a context, so it is done on a private copy; that is what keeps the object open
   for more updates. |out| must have room for the algorithm's digest, and callers pass MAX_DIGEST
   bytes. */
static void hash_finish(HashObject *self, unsigned char *out) {
    hash_ctx tmp;
    ENTER(self);
    /* The lock is held for the copy alone, so the copy can't catch a state that a long update in
       another thread has half changed. final() then runs on the local copy without the lock. */
    tmp = self->ctx;
    LEAVE(self);
    self->alg->final(&tmp, out);
    wipe(&tmp, sizeof tmp);
}

static PyObject *hash_digest(HashObject *self, PyObject *unused) {
    unsigned char out[MAX_DIGEST];
    hash_finish(self, out);
    return PyBytes_FromStringAndSize((const char *)out, self->alg->digest_size);
}

static PyObject *hash_hexdigest(HashObject *self, PyObject *unused) {
    unsigned char out[MAX_DIGEST];
    hash_finish(self, out);
    return hex_of(out, self->alg->digest_size);
}

static PyObject *hash_copy(HashObject *self, PyObject *unused) {
    /* The new object starts with no lock of its own, so the two objects can later be used from
       different threads without waiting for each other. */
    HashObject *h = hash_alloc(self->alg);
    if (!h) return NULL;
    ENTER(self);
    h->ctx = self->ctx; /* the contexts hold no pointers */
    LEAVE(self);
    return (PyObject *)h;
}

static PyObject *hash_get_name(HashObject *self, void *c) { return PyUnicode_FromString(self->alg->name); }
static PyObject *hash_get_digest_size(HashObject *self, void *c) {
    return PyLong_FromLong(self->alg->digest_size);
}
/* Takes a plain PyObject because both Hash_Type and HMAC_Type use it: each digest here works on
   64-byte blocks. */
static PyObject *get_block_64(PyObject *self, void *c) { return PyLong_FromLong(HMAC_BLOCK); }

static PyObject *hash_repr(HashObject *self) {
    return PyUnicode_FromFormat("<ktbcrypt %s object @ %p>", self->alg->name, self);
}

static PyMethodDef hash_methods[] = {
    {"update", (PyCFunction)hash_update, METH_O,
     "update($self, data, /)\n--\n\n"
     "Absorbs a bytes-like object."},
    {"digest", (PyCFunction)hash_digest, METH_NOARGS,
     "digest($self, /)\n--\n\n"
     "The digest of everything absorbed so far; the object stays open."},
    {"hexdigest", (PyCFunction)hash_hexdigest, METH_NOARGS,
     "hexdigest($self, /)\n--\n\n"
     "digest() as lower-case hex."},
    {"copy", (PyCFunction)hash_copy, METH_NOARGS,
     "copy($self, /)\n--\n\n"
     "An independent copy of the running state."},
    {NULL},
};
static PyGetSetDef hash_getset[] = {
    {"name", (getter)hash_get_name, NULL, "The hashlib name: md4, md5 or sha1.", NULL},
    {"digest_size", (getter)hash_get_digest_size, NULL, "Bytes of digest.", NULL},
    {"block_size", (getter)get_block_64, NULL, "Bytes per compression block (64).", NULL},
    {NULL},
};

/* There is no tp_new, and a static type based directly on object does not inherit one. Python code
   therefore can't create a Hash without going through hash_make(), which is what sets |alg| and
   the context. */
static PyTypeObject Hash_Type = {
    PyVarObject_HEAD_INIT(NULL, 0).tp_name = "ktbcrypt.Hash",
    .tp_basicsize = sizeof(HashObject),
    .tp_dealloc = (destructor)hash_dealloc,
    .tp_repr = (reprfunc)hash_repr,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc =
        "A running MD4, MD5 or SHA-1 digest (hashlib's interface); made by md4(), "
        "md5(), sha1() or new().",
    .tp_methods = hash_methods,
    .tp_getset = hash_getset,
};

/* ------------------------------------------------------------------------ */
/* HMAC (RFC 2104) */

static int get_hmac_key(PyObject *key, Py_buffer *v) {
    /* On success the caller holds the view and must release it; on failure it has been released
       already. */
    if (get_readable(key, v, "key") < 0) return -1;
    /* The key must fit in one pad block. RFC 2104 lets longer keys be hashed first, but here a
       65-byte key is a ValueError, and so is an empty one. */
    if (v->len < 1 || v->len > HMAC_BLOCK) {
        PyErr_Format(PyExc_ValueError,
                     "key: HMAC keys are 1 to %d bytes (one block), not %zd: "
                     "the library never hashes a longer key down",
                     HMAC_BLOCK, v->len);
        PyBuffer_Release(v);
        return -1;
    }
    return 0;
}

/* |inner| has absorbed the key XOR 0x36 and then the message so far. |outer| has absorbed the key
   XOR 0x5c and does not change after construction. The key itself is not kept. */
typedef struct {
    PyObject_HEAD const hash_alg *alg;
    PyThread_type_lock lock;
    hash_ctx inner, outer;
} HMACObject;

static PyTypeObject HMAC_Type;

/* The wiped contexts are as sensitive as the key: whoever has both can compute HMACs without
   knowing it. */
static void hmac_dealloc(HMACObject *self) {
    if (self->lock) PyThread_free_lock(self->lock);
    wipe(&self->inner, sizeof self->inner);
    wipe(&self->outer, sizeof self->outer);
    PyObject_Free(self);
}

static const char *const HMAC_ARGS[] = {"key", "msg", "digestmod"};

/* All ways to make an HMAC object end here: HMAC(), HMAC.__new__ and hmac_new(). The digest is
   resolved before any view is taken, so that first error path has nothing to release. */
static PyObject *hmac_make(PyObject *key, PyObject *msg, PyObject *digestmod) {
    unsigned char pad[HMAC_BLOCK];
    const hash_alg *alg;
    HMACObject *h;
    Py_buffer k, m;
    int i;
    if (!(alg = resolve_alg(digestmod, "digestmod"))) return NULL;
    if (get_hmac_key(key, &k) < 0) return NULL;
    /* None and a missing message are treated alike: from here on NULL means no message, and |m| is
       used just where |msg| is not NULL. */
    if (msg == Py_None) msg = NULL;
    if (msg && get_readable(msg, &m, "msg") < 0) {
        PyBuffer_Release(&k);
        return NULL;
    }
    h = PyObject_New(HMACObject, &HMAC_Type);
    if (h) {
        h->alg = alg;
        h->lock = NULL;
        /* Zero fill pads a short key to the full block, as RFC 2104 asks. The copy can't overrun,
           because get_hmac_key() has limited the key to 64 bytes. */
        memset(pad, 0, sizeof pad);
        memcpy(pad, k.buf, (size_t)k.len);
        for (i = 0; i < HMAC_BLOCK; ++i) pad[i] ^= 0x36;
        alg->init(&h->inner);
        alg->update(&h->inner, pad, HMAC_BLOCK);
        /* Turns the inner pad into the outer one without going back to the key, as XOR with 0x36
           cancels the first mask. A key byte 0x0b was 0x3d in the inner pad; XOR with 0x6a makes
           it 0x57, which is 0x0b XOR 0x5c. */
        for (i = 0; i < HMAC_BLOCK; ++i) pad[i] ^= 0x36 ^ 0x5c;
        alg->init(&h->outer);
        alg->update(&h->outer, pad, HMAC_BLOCK);
        wipe(pad, sizeof pad);
        /* The message goes through the same path as update(), so a long first message lets the GIL
           go and creates the lock. */
        if (msg) locked_feed(alg, &h->inner, &h->lock, &m);
    }
    PyBuffer_Release(&k);
    if (msg) PyBuffer_Release(&m);
    return (PyObject *)h;
}

/* Used when the type is called, to avoid building an argument tuple and dict. It must accept the
   same names in the same order as hmac_tp_new below, since both serve HMAC(key, msg, digestmod). */
static PyObject *hmac_vectorcall(PyObject *type, PyObject *const *args, size_t nargsf, PyObject *kwnames) {
    PyObject *a[3];
    if (parse_args("HMAC", args, PyVectorcall_NARGS(nargsf), kwnames, HMAC_ARGS, 3, 3, 1, a) < 0) return NULL;
    return hmac_make(a[0], a[1], a[2]);
}

/* |type| is ignored: HMAC_Type does not set the base-type flag, so it has no subclasses that would
   need an object of their own. */
static PyObject *hmac_tp_new(PyTypeObject *type, PyObject *args, PyObject *kwds) {
    static char *kwlist[] = {"key", "msg", "digestmod", NULL};
    PyObject *key, *msg = NULL, *digestmod = NULL;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "O|OO:HMAC", kwlist, &key, &msg, &digestmod)) return NULL;
    return hmac_make(key, msg, digestmod);
}

static PyObject *fn_hmac_new(PyObject *m, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    PyObject *a[3];
    if (parse_args("hmac_new", args, nargs, kwnames, HMAC_ARGS, 3, 3, 1, a) < 0) return NULL;
    return hmac_make(a[0], a[1], a[2]);
}

static PyObject *hmac_update(HMACObject *self, PyObject *msg) {
    Py_buffer v;
    if (get_readable(msg, &v, "msg") < 0) return NULL;
    locked_feed(self->alg, &self->inner, &self->lock, &v);
    PyBuffer_Release(&v);
    Py_RETURN_NONE;
}

/* Computes H(outer pad || H(inner pad || message)) on copies of both contexts, so the object can
   go on absorbing. Both are copied under the same lock, though just |inner| can change. */
static void hmac_finish(HMACObject *self, unsigned char *out) {
    hash_ctx in, outer;
    unsigned char inner_digest[MAX_DIGEST];
    ENTER(self);
    in = self->inner;
    outer = self->outer;
    LEAVE(self);
    self->alg->final(&in, inner_digest);
    /* The outer hash takes the inner digest at its true length, 16 or 20 bytes, not the whole
       MAX_DIGEST buffer, whose tail is unset for MD4 and MD5. */
    self->alg->update(&outer, inner_digest, self->alg->digest_size);
    self->alg->final(&outer, out);
    wipe(&in, sizeof in);
    wipe(&outer, sizeof outer);
    wipe(inner_digest, sizeof inner_digest);
}

static PyObject *hmac_digest_m(HMACObject *self, PyObject *unused) {
    unsigned char out[MAX_DIGEST];
    hmac_finish(self, out);
    return PyBytes_FromStringAndSize((const char *)out, self->alg->digest_size);
}

static PyObject *hmac_hexdigest(HMACObject *self, PyObject *unused) {
    unsigned char out[MAX_DIGEST];
    hmac_finish(self, out);
    return hex_of(out, self->alg->digest_size);
}

static PyObject *hmac_copy(HMACObject *self, PyObject *unused) {
    /* PyObject_New leaves the fields unset, so all of them are filled here. The copy gets no lock
       until it needs one. */
    HMACObject *h = PyObject_New(HMACObject, &HMAC_Type);
    if (!h) return NULL;
    h->alg = self->alg;
    h->lock = NULL;
    ENTER(self);
    h->inner = self->inner;
    h->outer = self->outer;
    LEAVE(self);
    return (PyObject *)h;
}

static PyObject *hmac_get_name(HMACObject *self, void *c) {
    return PyUnicode_FromFormat("hmac-%s", self->alg->name);
}
static PyObject *hmac_get_digest_size(HMACObject *self, void *c) {
    return PyLong_FromLong(self->alg->digest_size);
}

static PyMethodDef hmac_methods[] = {
    {"update", (PyCFunction)hmac_update, METH_O,
     "update($self, msg, /)\n--\n\n"
     "Absorbs a bytes-like object."},
    {"digest", (PyCFunction)hmac_digest_m, METH_NOARGS,
     "digest($self, /)\n--\n\n"
     "The HMAC so far; the object stays open."},
    {"hexdigest", (PyCFunction)hmac_hexdigest, METH_NOARGS,
     "hexdigest($self, /)\n--\n\n"
     "digest() as lower-case hex."},
    {"copy", (PyCFunction)hmac_copy, METH_NOARGS,
     "copy($self, /)\n--\n\n"
     "An independent copy."},
    {NULL},
};
static PyGetSetDef hmac_getset[] = {
    {"name", (getter)hmac_get_name, NULL, "hmac-md4, hmac-md5 or hmac-sha1.", NULL},
    {"digest_size", (getter)hmac_get_digest_size, NULL, "Bytes of digest.", NULL},
    {"block_size", (getter)get_block_64, NULL, "64.", NULL},
    {NULL},
};

static PyTypeObject HMAC_Type = {
    PyVarObject_HEAD_INIT(NULL, 0).tp_name = "ktbcrypt.HMAC",
    .tp_basicsize = sizeof(HMACObject),
    .tp_dealloc = (destructor)hmac_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc =
        "HMAC(key, msg=None, digestmod='')\n--\n\n"
        "An incremental RFC 2104 HMAC in the shape of hmac.HMAC, with a key of 1 to 64 "
        "bytes; digestmod is required.",
    .tp_methods = hmac_methods,
    .tp_getset = hmac_getset,
    .tp_new = hmac_tp_new,
    .tp_vectorcall = hmac_vectorcall,
};

/* One-shot HMAC and keyed hash through the library's functions by number. */

static PyObject *fn_hmac_digest(PyObject *m, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    static const char *const names[] = {"key", "msg", "digest"};
    PyObject *a[3];
    const hash_alg *alg;
    Py_buffer k, v;
    unsigned char out[MAX_DIGEST];
    int32_t rc;
    if (parse_args("hmac_digest", args, nargs, kwnames, names, 3, 3, 3, a) < 0) return NULL;
    if (!(alg = resolve_alg(a[2], "digest"))) return NULL;
    if (get_hmac_key(a[0], &k) < 0) return NULL;
    if (get_readable(a[1], &v, "msg") < 0) {
        PyBuffer_Release(&k);
        return NULL;
    }
    /* The one-shot function takes a 32-bit length, so a message of 5 GiB, say, is run through a
       temporary HMAC object whose feed() splits it. hmac_make() takes views of its own; the two
       held here are released afterwards, whether that worked or not. */
    if ((uint64_t)v.len > UINT32_MAX) { /* past the library's count: incrementally */
        PyObject *h = hmac_make(a[0], a[1], a[2]), *r = NULL;
        if (h) r = hmac_digest_m((HMACObject *)h, NULL);
        Py_XDECREF(h);
        PyBuffer_Release(&k);
        PyBuffer_Release(&v);
        return r;
    }
    /* No lock is needed: the key and message are held by their views, |out| is local, and no
       object's state is involved. Just the length decides whether the GIL is let go. */
    if (v.len >= GIL_MINSIZE) {
        Py_BEGIN_ALLOW_THREADS rc =
            kt_md_hmac(v.buf, (uint32_t)v.len, k.buf, (uint32_t)k.len, out, sizeof out, alg->number);
        Py_END_ALLOW_THREADS
    } else {
        rc = kt_md_hmac(v.buf, (uint32_t)v.len, k.buf, (uint32_t)k.len, out, sizeof out, alg->number);
    }
    PyBuffer_Release(&k);
    PyBuffer_Release(&v);
    /* The library returns the number of digest bytes on success. Anything else means that it
       refused the call, so |out| must not be handed out. */
    if (rc != (int32_t)alg->digest_size) { /* the arguments were checked */
        PyErr_Format(PyExc_RuntimeError, "kt_md_hmac returned %d for %s", (int)rc, alg->name);
        return NULL;
    }
    return PyBytes_FromStringAndSize((const char *)out, rc);
}

static PyObject *fn_keyed_digest(PyObject *m, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    static const char *const names[] = {"key", "msg", "digest"};
    PyObject *a[3], *r = NULL;
    const hash_alg *alg;
    Py_buffer k, v;
    unsigned char out[MAX_DIGEST];
    int32_t rc;
    if (parse_args("keyed_digest", args, nargs, kwnames, names, 3, 3, 3, a) < 0) return NULL;
    /* Unlike HMAC, the keyed hash has no one-block limit on its key: any length from 1 byte up to
       the 32-bit count is accepted. */
    if (!(alg = resolve_alg(a[2], "digest"))) return NULL;
    if (get_readable(a[0], &k, "key") < 0) return NULL;
    if (get_readable(a[1], &v, "msg") < 0) {
        PyBuffer_Release(&k);
        return NULL;
    }
    if (k.len == 0) {
        /* These branches set an exception and leave r NULL, then fall through to the shared
           releases at the end. */
        PyErr_SetString(PyExc_ValueError, "key: the keyed hash needs a key of at least one byte");
    } else if ((uint64_t)k.len > UINT32_MAX || (uint64_t)v.len > UINT32_MAX) {
        PyErr_Format(PyExc_ValueError, "%s: %zd bytes is more than the library's 32-bit count",
                     (uint64_t)k.len > UINT32_MAX ? "key" : "msg",
                     (uint64_t)k.len > UINT32_MAX ? k.len : v.len);
    } else {
        /* The GIL is let go whatever the length. The call works on the two views and a local
           buffer, so no lock is needed. */
        Py_BEGIN_ALLOW_THREADS rc =
            kt_md_keyed_hash(v.buf, (uint32_t)v.len, k.buf, (uint32_t)k.len, out, sizeof out, alg->number);
        Py_END_ALLOW_THREADS if (rc == (int32_t)alg->digest_size) r =
            PyBytes_FromStringAndSize((const char *)out, rc);
        else PyErr_Format(PyExc_RuntimeError, "kt_md_keyed_hash returned %d", (int)rc); }
    PyBuffer_Release(&k);
    PyBuffer_Release(&v);
    return r;
}

static PyObject *fn_name_digest(PyObject *m, PyObject *name) {
    Py_buffer v;
    unsigned char out[KT_SHA1_DIGEST_SIZE];
    if (get_readable(name, &v, "name") < 0) return NULL;
    /* The sum is done in 64 bits, and the longest name accepted is 4294967278 bytes. A longer one
       is refused before its length is cast to 32 bits. */
    if ((uint64_t)v.len > (uint64_t)UINT32_MAX - 17) {
        PyErr_Format(PyExc_ValueError, "name: %zd bytes is longer than the library takes", v.len);
        PyBuffer_Release(&v);
        return NULL;
    }
    bcrypt_get_ip_from_name((const char *)v.buf, (uint32_t)v.len, out);
    PyBuffer_Release(&v);
    return PyBytes_FromStringAndSize((const char *)out, sizeof out);
}

/* ------------------------------------------------------------------------ */
/* Ciphers: a cipher object holds the prockey and the starting IV or stream
 * state and never changes; encryptor() and decryptor() make a context that
 * carries the running IV or state from call to call until finalize(). */

typedef void (*cbc_fn)(void *data, int32_t len, const void *ks, void *iv);

/* Every CBC function in one shape: (data, len, prockey, iv). */
#define CBC_KS_IV(name, fn) \
    static void name(void *d, int32_t n, const void *ks, void *iv) { fn(d, n, ks, iv); }
/* For library functions that take the IV before the key schedule. Both arrive as void pointers,
   whose target types the compiler can't check, so a function listed under the wrong macro would
   mix up the two. */
#define CBC_IV_KS(name, fn) \
    static void name(void *d, int32_t n, const void *ks, void *iv) { fn(d, n, iv, ks); }
CBC_KS_IV(des_e, ktdes_cbc_encrypt)
CBC_KS_IV(des_d, ktdes_cbc_decrypt)
CBC_KS_IV(tdes_e, kt3des_cbc_encrypt)
CBC_KS_IV(tdes_d, kt3des_cbc_decrypt)
CBC_IV_KS(aes_e, rijndael_cbc_encrypt)
CBC_IV_KS(aes_d, rijndael_cbc_decrypt)
CBC_IV_KS(a128_e, rijndael128_cbc_encrypt)
CBC_IV_KS(a128_d, rijndael128_cbc_decrypt)
CBC_KS_IV(tf_e, kttwofish_cbc_encrypt)
CBC_KS_IV(tf_d, kttwofish_cbc_decrypt)
CBC_KS_IV(cast_e, ktcast_cbc_encrypt)
CBC_KS_IV(cast_d, ktcast_cbc_decrypt)
CBC_KS_IV(rc2_e, ktrc2_cbc_encrypt)
CBC_KS_IV(rc2_d, ktrc2_cbc_decrypt)

enum { K_DES, K_3DES, K_AES, K_AES128, K_TWOFISH, K_CAST, K_RC2, K_RC4, K_JXZ1, NUM_KINDS };
/* Used as the first index of the type table in cipher_context(), so the order here and the order
   of the rows there must agree. */
enum { MODE_CBC, MODE_RC4, MODE_JXZ1 };

/* The jxz1 state shares one buffer: the register is in bytes 0 to 11, 12 to 15 are unused, and the
   key block is in 16 to 31. The same layout is used in CipherObject.ks and in ContextObject.state. */
#define JXZ1_REG   12
#define JXZ1_KB    16
#define JXZ1_KB_AT 16 /* the key block's offset in the state */

/* One row for each cipher. Code that handles keys, units and contexts reads the rules from here
   instead of testing for each cipher by name. */
typedef struct {
    const char *name;
    int mode;
    int unit;             /* block size; 1 for RC4 */
    const int *key_sizes; /* 0-terminated; NULL: min_key..max_key */
    /* Consulted when key_sizes is NULL; otherwise the list decides alone. AES has the range 16 to
       32, yet a 20-byte key is refused because 20 is not in its list. */
    int min_key, max_key;
    /* Both are NULL for RC4 and jxz1, which context_apply() handles by mode without calling them. */
    cbc_fn enc, dec;
    /* Ties a Python type to its row: kind_of() searches for this pointer. */
    PyTypeObject *type;
} cipher_kind;

static const int SIZES_DES[] = {8, 0}, SIZES_3DES[] = {24, 0}, SIZES_AES[] = {16, 24, 32, 0},
                 SIZES_AES128[] = {16, 0};

static PyTypeObject DES_Type, TripleDES_Type, AES_Type, AES128_Type, Twofish_Type, CAST128_Type, RC2_Type,
    RC4_Type, Jxz1_Type;

/* The rows must stay in the order of the K_ constants. schedule() recovers the constant from a
   row's position, and the from_state constructors and ecb_run() index the table by it. */
static cipher_kind KINDS[NUM_KINDS] = {
    {"DES", MODE_CBC, 8, SIZES_DES, 8, 8, des_e, des_d, &DES_Type},
    {"3DES", MODE_CBC, 8, SIZES_3DES, 24, 24, tdes_e, tdes_d, &TripleDES_Type},
    {"AES", MODE_CBC, 16, SIZES_AES, 16, 32, aes_e, aes_d, &AES_Type},
    {"AES-128", MODE_CBC, 16, SIZES_AES128, 16, 16, a128_e, a128_d, &AES128_Type},
    {"Twofish", MODE_CBC, 16, SIZES_AES, 16, 32, tf_e, tf_d, &Twofish_Type},
    /* RFC 2144 §2.5 keys: 40 to 128 bits, as ktcrypt and cryptography take */
    {"CAST-128", MODE_CBC, 8, NULL, 5, 16, cast_e, cast_d, &CAST128_Type},
    {"RC2", MODE_CBC, 8, NULL, 1, 128, rc2_e, rc2_d, &RC2_Type},
    {"RC4", MODE_RC4, 1, NULL, 1, 255, NULL, NULL, &RC4_Type},
    {"jxz1", MODE_JXZ1, 12, NULL, 6, 6, NULL, NULL, &Jxz1_Type},
};

/* The uint64_t member is there for its alignment: a bare byte array could start at any address,
   while the library reads its own structures from this one. */
typedef union {
    uint64_t align;
    unsigned char b[KT_TWOFISH_PROCKEY_SIZE]; /* the largest prockey */
} prockey;

/* Sized for RC4, the larger of the two states: RC4 fills all of it, jxz1 uses the first 32 bytes. */
typedef union {
    uint64_t align;
    unsigned char b[KT_RC4_PROCKEY_SIZE]; /* RC4 state, or jxz1 register and key block */
} stream_state;

/* Written during construction and not changed afterwards. That is why any number of contexts and
   ECB calls, in several threads, can read one cipher object without a lock. */
typedef struct {
    PyObject_HEAD const cipher_kind *kind;
    Py_ssize_t key_size;
    /* Read for RC2, by schedule() and by the effective_bits property. cipher_new() stores the
       default of 1024 for the other ciphers it schedules. */
    int effective_bits;
    /* Big enough for the largest block. An 8-byte cipher uses the first 8 bytes and the rest stay
       zero. */
    unsigned char iv[16];
    prockey ks; /* block ciphers: prockey; RC4, jxz1: the starting state */
} CipherObject;

/* One running message. It owns a reference to its cipher, because the prockey is read from there
   on each call and must outlive the context. */
typedef struct {
    PyObject_HEAD CipherObject *cipher; /* holds the prockey */
    PyThread_type_lock lock;
    /* Set once by finalize() and not cleared again. It must be read under the lock to decide
       whether the state may be used. */
    int finalized;
    int decrypt;
    /* The running chaining block for CBC; RC4 and jxz1 leave it alone and keep their progress in
       |state|. */
    unsigned char iv[16];
    stream_state state;
} ContextObject;

static PyTypeObject CbcEncryptor_Type, CbcDecryptor_Type, RC4Encryptor_Type, RC4Decryptor_Type,
    Jxz1Encryptor_Type, Jxz1Decryptor_Type;

/* The match is on the exact type. This is enough because the cipher types made by CIPHER_TYPE
   can't be subclassed. */
static const cipher_kind *kind_of(PyTypeObject *type) {
    int i;
    for (i = 0; i < NUM_KINDS; ++i)
        if (KINDS[i].type == type) return &KINDS[i];
    PyErr_Format(PyExc_TypeError, "%.100s is not a ktbcrypt cipher", type->tp_name);
    return NULL;
}

static int key_allowed(const cipher_kind *k, Py_ssize_t n) {
    const int *s;
    if (!k->key_sizes) return n >= k->min_key && n <= k->max_key;
    /* The list ends with 0, so a key of length 0 can't match any entry and is refused. */
    for (s = k->key_sizes; *s; ++s)
        if (n == *s) return 1;
    return 0;
}

static int check_key(const cipher_kind *k, Py_ssize_t n, const char *what) {
    const int *s;
    char sizes[64];
    size_t at = 0;
    if (key_allowed(k, n)) return 0;
    if (!k->key_sizes) {
        PyErr_Format(PyExc_ValueError, "%s: %s keys are %d to %d bytes, not %zd", what, k->name, k->min_key,
                     k->max_key, n);
        return -1;
    }
    sizes[0] = 0;
    /* Joins the sizes the way a sentence would: nothing before the first, " or " before the last,
       ", " before the others. For AES this gives "16, 24 or 32", for DES just "8". */
    for (s = k->key_sizes; *s; ++s)
        at += (size_t)PyOS_snprintf(sizes + at, sizeof sizes - at, "%s%d",
                                    s == k->key_sizes ? "" : (s[1] ? ", " : " or "), *s);
    PyErr_Format(PyExc_ValueError, "%s: %s keys are %s bytes, not %zd", what, k->name, sizes, n);
    return -1;
}

static CipherObject *cipher_alloc(PyTypeObject *type, const cipher_kind *kind) {
    /* The zero fill matters: the unused tail of the IV and the unused parts of |ks| have a defined
       value when they are copied into contexts. */
    CipherObject *c = (CipherObject *)type->tp_alloc(type, 0); /* zero-filled */
    if (c) c->kind = kind;
    return c;
}

static void cipher_dealloc(CipherObject *self) {
    wipe(&self->ks, sizeof self->ks);
    wipe(self->iv, sizeof self->iv);
    Py_TYPE(self)->tp_free(self);
}

/* The key schedule of a checked key. */
static int schedule(CipherObject *c, const unsigned char *key, Py_ssize_t n) {
    /* The library functions differ in the order of their arguments and in the unit of the key
       length, so each needs its own call. A 24-byte AES key is passed as 192 bits, while CAST-128
       and RC2 take the length in bytes. */
    void *ks = c->ks.b;
    switch ((int)(c->kind - KINDS)) {
        case K_DES: ktdes_prockey(key, ks); break;
        case K_3DES: kt3des_prockey(key, ks); break;
        case K_AES: rijndael_set_key(key, (uint32_t)(8 * n), ks); break;
        case K_AES128: rijndael128_set_key(key, 128, ks); break;
        case K_TWOFISH: kttwofish_prockey(key, ks, (uint32_t)(8 * n)); break;
        case K_CAST: ktcast_prockey(ks, key, (int32_t)n); break;
        case K_RC2:
            /* 128 is the return value that counts as success. This is the one case in the switch
               that can fail, so it is the one that sets an exception. */
            if (ktrc2_keyschedule(ks, key, (uint32_t)n, (uint32_t)c->effective_bits) != 128) {
                PyErr_SetString(PyExc_ValueError, "key: the library refused the RC2 key");
                return -1;
            }
            break;
        /* The cast to 8 bits loses nothing, since check_key() has limited RC4 keys to 255 bytes. */
        case K_RC4: ktrc4_prepare_key(key, (uint8_t)n, ks); break;
    }
    c->key_size = n;
    return 0;
}

/* The tp_new of each cipher type. The kind decides which keywords are accepted; then the order is
   key length, allocation, IV and key schedule. */
static PyObject *cipher_new(PyTypeObject *type, PyObject *args, PyObject *kwds) {
    static char *kw_block[] = {"key", "iv", NULL};
    static char *kw_rc2[] = {"key", "iv", "effective_bits", NULL};
    static char *kw_rc4[] = {"key", NULL};
    static char *kw_jxz1[] = {"key1", "key2", NULL};
    const cipher_kind *kind = kind_of(type);
    PyObject *key = NULL, *iv = NULL, *bits = NULL;
    CipherObject *c;
    Py_buffer k;
    /* The value used when effective_bits is not given, which for RC2 is also the largest allowed. */
    long long eb = 1024;
    int ok;
    if (!kind) return NULL;
    if (kind->mode == MODE_JXZ1) {
        unsigned char k1[6], k2[6];
        /* jxz1 has two keys and no IV, so |iv| just serves as the slot for key2 here. */
        if (!PyArg_ParseTupleAndKeywords(args, kwds, "OO:Jxz1", kw_jxz1, &key, &iv)) return NULL;
        if (get_fixed(key, k1, 6, "key1") < 0 || get_fixed(iv, k2, 6, "key2") < 0) return NULL;
        if (!(c = cipher_alloc(type, kind))) return NULL;
        /* Loads the register at offset 0 and the key block at offset 16, so the cipher object
           holds a ready starting state that contexts copy. */
        jxz1_load_keys(k1, k2, c->ks.b, c->ks.b + JXZ1_KB_AT);
        c->key_size = 6;
        wipe(k1, sizeof k1);
        wipe(k2, sizeof k2);
        return (PyObject *)c;
    }
    /* RC4 leaves |iv| NULL, which makes the IV step below skip it. For the other ciphers both
       arguments are required. */
    if (kind->mode == MODE_RC4) ok = PyArg_ParseTupleAndKeywords(args, kwds, "O:RC4", kw_rc4, &key);
    else if (type == &RC2_Type)
        ok = PyArg_ParseTupleAndKeywords(args, kwds, "OO|O:RC2", kw_rc2, &key, &iv, &bits);
    else ok = PyArg_ParseTupleAndKeywords(args, kwds, "OO", kw_block, &key, &iv);
    if (!ok) return NULL;
    if (bits && get_int_in(bits, 1, 1024, "effective_bits", &eb) < 0) return NULL;
    if (get_readable(key, &k, "key") < 0) return NULL;
    /* The length is checked before allocation, and |c| is assigned just when that check passed.
       Neither failure leaves an object to drop, so releasing the view is enough. */
    if (check_key(kind, k.len, "key") < 0 || !(c = cipher_alloc(type, kind))) {
        PyBuffer_Release(&k);
        return NULL;
    }
    c->effective_bits = (int)eb;
    /* The IV must be exactly one block of this cipher: 8 bytes for DES, 16 for AES. It is checked
       before the key is scheduled, so a wrong IV costs no key setup. */
    if ((iv && get_fixed(iv, c->iv, kind->unit, "iv") < 0) ||
        schedule(c, (const unsigned char *)k.buf, k.len) < 0) {
        PyBuffer_Release(&k);
        /* Dropping the object runs cipher_dealloc, which wipes whatever part of the key schedule
           was written. */
        Py_DECREF(c);
        return NULL;
    }
    PyBuffer_Release(&k);
    return (PyObject *)c;
}

static PyObject *cipher_from_rc4_state(PyTypeObject *type, PyObject *state) {
    /* |type| is not needed, since RC4_Type has no subclasses. The state is copied whole, without
       key setup, so an encryptor made from it goes on exactly where the saved one stood. */
    CipherObject *c = cipher_alloc(&RC4_Type, &KINDS[K_RC4]);
    if (c && get_fixed(state, c->ks.b, KT_RC4_PROCKEY_SIZE, "state") < 0) Py_CLEAR(c);
    return (PyObject *)c;
}

static PyObject *cipher_from_jxz1_state(PyTypeObject *type, PyObject *const *args, Py_ssize_t nargs,
                                        PyObject *kwnames) {
    static const char *const names[] = {"register", "key_block"};
    PyObject *a[2];
    CipherObject *c;
    if (parse_args("from_state", args, nargs, kwnames, names, 2, 2, 2, a) < 0) return NULL;
    c = cipher_alloc(&Jxz1_Type, &KINDS[K_JXZ1]);
    /* The two parts go to the offsets that jxz1_load_keys would fill. If either has the wrong
       length the object is dropped, and the tests of |c| below skip the rest and return NULL. */
    if (c && (get_fixed(a[0], c->ks.b, JXZ1_REG, "register") < 0 ||
              get_fixed(a[1], c->ks.b + JXZ1_KB_AT, JXZ1_KB, "key_block") < 0))
        Py_CLEAR(c);
    if (c) c->key_size = 6;
    return (PyObject *)c;
}

static PyObject *cipher_context(CipherObject *self, int decrypt) {
    static PyTypeObject *const types[3][2] = {
        {&CbcEncryptor_Type, &CbcDecryptor_Type},
        {&RC4Encryptor_Type, &RC4Decryptor_Type},
        {&Jxz1Encryptor_Type, &Jxz1Decryptor_Type},
    };
    /* The row comes from the mode and the column from the direction: an AES decryptor is
       types[0][1], CbcDecryptor_Type. */
    PyTypeObject *type = types[self->kind->mode][decrypt];
    ContextObject *x = (ContextObject *)type->tp_alloc(type, 0);
    if (!x) return NULL;
    /* The context keeps the cipher alive, so cipher.encryptor() may outlive the caller's own
       reference to the cipher. context_dealloc gives the reference back. */
    Py_INCREF(self);
    x->cipher = self;
    x->decrypt = decrypt;
    /* The starting values are copied, not shared, so each context begins at the same point and
       none can disturb another or the cipher object. */
    memcpy(x->iv, self->iv, sizeof x->iv);
    if (self->kind->mode == MODE_RC4) memcpy(x->state.b, self->ks.b, KT_RC4_PROCKEY_SIZE);
    if (self->kind->mode == MODE_JXZ1) memcpy(x->state.b, self->ks.b, JXZ1_KB_AT + JXZ1_KB);
    return (PyObject *)x;
}

static PyObject *cipher_encryptor(CipherObject *self, PyObject *u) { return cipher_context(self, 0); }
static PyObject *cipher_decryptor(CipherObject *self, PyObject *u) { return cipher_context(self, 1); }

static int check_units(const cipher_kind *k, Py_ssize_t n, const char *what) {
    /* Zero bytes pass as zero blocks, and RC4 with its unit of 1 accepts any length. For AES, 20
       bytes leave 4 over and are refused; no padding is added here. */
    if (n % k->unit == 0) return 0;
    PyErr_Format(PyExc_ValueError,
                 "%s: %s works on whole %d-byte blocks: %zd bytes is not a "
                 "multiple of %d (pad the data first)",
                 what, k->name, k->unit, n, k->unit);
    return -1;
}

static Py_ssize_t piece_of(const cipher_kind *k) {
    /* Rounds the limit down to whole units, so that a split falls between blocks. The default
       2147483647 becomes 2147483632 for 16-byte blocks and 2147483640 for 12-byte ones. */
    const Py_ssize_t p = cipher_piece / k->unit * k->unit;
    /* A test limit smaller than a block would round to 0 and the split loops would not advance, so
       one unit is the least. A limit of 5 gives 16 for AES. */
    return p > 0 ? p : k->unit;
}

/* ECB over whole blocks with the cipher's prockey, which never changes, so
 * no lock is needed. */
static void ecb_run(CipherObject *c, int decrypt, char *p, Py_ssize_t n) {
    const Py_ssize_t piece = piece_of(c->kind);
    /* ECB methods are attached to DES and TripleDES alone, so whatever is not triple DES here is
       DES. */
    const int triple = c->kind == &KINDS[K_3DES];
    while (n > 0) {
        /* Fits in 32 bits because |piece| is at most INT32_MAX. Blocks are independent in ECB, so
           nothing needs to be carried from one piece to the next. */
        const int32_t k = (int32_t)(n < piece ? n : piece);
        if (triple) (decrypt ? kt3des_ecb_decrypt : kt3des_ecb_encrypt)(p, k, c->ks.b);
        else (decrypt ? ktdes_ecb_decrypt : ktdes_ecb_encrypt)(p, k, c->ks.b);
        p += k;
        n -= k;
    }
}

static PyObject *ecb_copy(CipherObject *self, PyObject *data, int decrypt) {
    Py_buffer v;
    PyObject *out = NULL;
    if (get_readable(data, &v, "data") < 0) return NULL;
    if (check_units(self->kind, v.len, "data") == 0 &&
        (out = PyBytes_FromStringAndSize(NULL, v.len)) != NULL) {
        /* Writing into a bytes object is allowed here because it is new and no other code has seen
           it. The library works in place, so the input is copied in first and then transformed. */
        char *p = PyBytes_AS_STRING(out);
        if (v.len >= GIL_MINSIZE) {
            /* The view keeps the input's memory in place while the GIL is away; a bytearray, for
               instance, refuses to be resized while it is exported. */
            Py_BEGIN_ALLOW_THREADS memcpy(p, v.buf, (size_t)v.len);
            ecb_run(self, decrypt, p, v.len);
            Py_END_ALLOW_THREADS
        } else {
            memcpy(p, v.buf, (size_t)v.len);
            ecb_run(self, decrypt, p, v.len);
        }
    }
    PyBuffer_Release(&v);
    return out;
}

static PyObject *ecb_inplace(CipherObject *self, PyObject *buffer, int decrypt) {
    Py_buffer v;
    int ok;
    if (get_writable(buffer, &v, "buffer") < 0) return NULL;
    /* check_units() has set the exception when this is false. The view is released first and then
       NULL is returned, with the buffer unchanged. */
    if ((ok = check_units(self->kind, v.len, "buffer") == 0)) {
        if (v.len >= GIL_MINSIZE) {
            Py_BEGIN_ALLOW_THREADS ecb_run(self, decrypt, v.buf, v.len);
            Py_END_ALLOW_THREADS
        } else {
            ecb_run(self, decrypt, v.buf, v.len);
        }
    }
    PyBuffer_Release(&v);
    if (!ok) return NULL;
    Py_RETURN_NONE;
}

static PyObject *m_ecb_encrypt(CipherObject *s, PyObject *d) { return ecb_copy(s, d, 0); }
static PyObject *m_ecb_decrypt(CipherObject *s, PyObject *d) { return ecb_copy(s, d, 1); }
static PyObject *m_ecb_encrypt_into(CipherObject *s, PyObject *b) { return ecb_inplace(s, b, 0); }
static PyObject *m_ecb_decrypt_into(CipherObject *s, PyObject *b) { return ecb_inplace(s, b, 1); }

static PyObject *m_is_weak_key(PyTypeObject *type, PyObject *key) {
    /* As a class method this gets the type instead of an object, and the type alone decides
       between one 8-byte key and three. No cipher has to be built to test a key. */
    const int triple = type == &TripleDES_Type;
    unsigned char k[24];
    int weak;
    if (get_fixed(key, k, triple ? 24 : 8, "key") < 0) return NULL;
    weak = triple ? kt3des_keyweak(k) : ktdes_keyweak(k);
    wipe(k, sizeof k);
    /* PyBool_FromLong turns any non-zero answer into True. */
    return PyBool_FromLong(weak);
}

static PyObject *twofish_block(CipherObject *self, PyObject *block, int decrypt) {
    /* The block is transformed in a local copy, so the caller's object is not changed. The IV is
       neither read nor updated. */
    unsigned char b[16];
    if (get_fixed(block, b, 16, "block") < 0) return NULL;
    (decrypt ? kttwofish_block_decrypt : kttwofish_block_encrypt)(b, self->ks.b);
    return PyBytes_FromStringAndSize((const char *)b, 16);
}
static PyObject *m_encrypt_block(CipherObject *s, PyObject *b) { return twofish_block(s, b, 0); }
static PyObject *m_decrypt_block(CipherObject *s, PyObject *b) { return twofish_block(s, b, 1); }

static PyObject *cipher_get_name(CipherObject *self, void *c) {
    return PyUnicode_FromString(self->kind->name);
}
static PyObject *cipher_get_block_size(CipherObject *self, void *c) {
    return PyLong_FromLong(self->kind->unit);
}
static PyObject *cipher_get_key_size(CipherObject *self, void *c) {
    return PyLong_FromSsize_t(self->key_size);
}
static PyObject *cipher_get_iv(CipherObject *self, void *c) {
    /* Returns one block of this cipher, not the full 16-byte field: for DES that is 8 bytes. */
    return PyBytes_FromStringAndSize((const char *)self->iv, self->kind->unit);
}
static PyObject *cipher_get_effective_bits(CipherObject *self, void *c) {
    return PyLong_FromLong(self->effective_bits);
}
static PyObject *cipher_get_state(CipherObject *self, void *c) {
    /* Valid for RC4, where |ks| holds the starting state. The property is in rc4_getset and
       nowhere else, so it can't expose the key schedule of a block cipher. */
    return PyBytes_FromStringAndSize((const char *)self->ks.b, KT_RC4_PROCKEY_SIZE);
}
static PyObject *cipher_get_register(CipherObject *self, void *c) {
    return PyBytes_FromStringAndSize((const char *)self->ks.b, JXZ1_REG);
}
static PyObject *cipher_get_key_block(CipherObject *self, void *c) {
    return PyBytes_FromStringAndSize((const char *)self->ks.b + JXZ1_KB_AT, JXZ1_KB);
}
static PyObject *cipher_repr(CipherObject *self) {
    return PyUnicode_FromFormat("<ktbcrypt %s cipher @ %p>", self->kind->name, self);
}

/* These macros expand to table entries without a comma after the last, so each use must supply the
   comma before the next entry. */
#define CONTEXT_METHODS                                                   \
    {"encryptor", (PyCFunction)cipher_encryptor, METH_NOARGS,             \
     "encryptor($self, /)\n--\n\n"                                        \
     "A new encryptor that starts from this object's IV or state."},      \
    {                                                                     \
        "decryptor", (PyCFunction)cipher_decryptor, METH_NOARGS,          \
            "decryptor($self, /)\n--\n\n"                                 \
            "A new decryptor that starts from this object's IV or state." \
    }
#define ECB_METHODS                                                                   \
    {"ecb_encrypt", (PyCFunction)m_ecb_encrypt, METH_O,                               \
     "ecb_encrypt($self, data, /)\n--\n\n"                                            \
     "ECB over whole 8-byte blocks; no IV is used."},                                 \
        {"ecb_decrypt", (PyCFunction)m_ecb_decrypt, METH_O,                           \
         "ecb_decrypt($self, data, /)\n--\n\nECB decryption."},                       \
        {"ecb_encrypt_into", (PyCFunction)m_ecb_encrypt_into, METH_O,                 \
         "ecb_encrypt_into($self, buffer, /)\n--\n\nECB in place."},                  \
        {"ecb_decrypt_into", (PyCFunction)m_ecb_decrypt_into, METH_O,                 \
         "ecb_decrypt_into($self, buffer, /)\n--\n\nECB in place."},                  \
    {                                                                                 \
        "is_weak_key", (PyCFunction)m_is_weak_key, METH_O | METH_CLASS,               \
            "is_weak_key($type, key, /)\n--\n\n"                                      \
            "True for the 64 weak, semi-weak and possibly-weak DES keys (for triple " \
            "DES: if K1, K2 or K3 is one), parity bits ignored."                      \
    }

/* Attached to BlockCipher_Type. The CBC ciphers inherit encryptor() and decryptor() from there, so
   their own tables list just what they add. */
static PyMethodDef block_methods[] = {CONTEXT_METHODS, {NULL}};
static PyMethodDef des_methods[] = {ECB_METHODS, {NULL}};
static PyMethodDef twofish_methods[] = {
    {"encrypt_block", (PyCFunction)m_encrypt_block, METH_O,
     "encrypt_block($self, block, /)\n--\n\n"
     "One 16-byte block, without the IV."},
    {"decrypt_block", (PyCFunction)m_decrypt_block, METH_O,
     "decrypt_block($self, block, /)\n--\n\n"
     "One 16-byte block, without the IV."},
    {NULL},
};
/* RC4 and jxz1 don't derive from BlockCipher, since they have no IV; that is why their tables must
   name the context methods themselves. */
static PyMethodDef rc4_methods[] = {
    CONTEXT_METHODS,
    {"from_state", (PyCFunction)cipher_from_rc4_state, METH_O | METH_CLASS,
     "from_state($type, state, /)\n--\n\n"
     "An RC4 cipher whose encryptors resume from a saved 258-byte state."},
    {NULL},
};
static PyMethodDef jxz1_methods[] = {
    CONTEXT_METHODS,
    {"from_state", (PyCFunction)(void (*)(void))cipher_from_jxz1_state,
     METH_FASTCALL | METH_KEYWORDS | METH_CLASS,
     "from_state($type, /, register, key_block)\n--\n\n"
     "A jxz1 cipher whose encryptors resume from a saved register and key block."},
    {NULL},
};

#define COMMON_GETSET                                                                      \
    {"name", (getter)cipher_get_name, NULL, "The cipher's name.", NULL}, {                 \
        "block_size", (getter)cipher_get_block_size, NULL, "Bytes per unit of data.", NULL \
    }
#define BLOCK_GETSET                                                                                \
    COMMON_GETSET, {"key_size", (getter)cipher_get_key_size, NULL, "Bytes of key.", NULL}, {        \
        "iv", (getter)cipher_get_iv, NULL, "The IV each encryptor and decryptor starts from.", NULL \
    }

static PyGetSetDef block_getset[] = {BLOCK_GETSET, {NULL}};
static PyGetSetDef rc2_getset[] = {
    {"effective_bits", (getter)cipher_get_effective_bits, NULL, "Effective key bits.", NULL},
    {NULL},
};
static PyGetSetDef rc4_getset[] = {
    COMMON_GETSET,
    {"state", (getter)cipher_get_state, NULL, "The starting state (S, then x and y).", NULL},
    {NULL},
};
static PyGetSetDef jxz1_getset[] = {
    COMMON_GETSET,
    {"register", (getter)cipher_get_register, NULL, "The starting register.", NULL},
    {"key_block", (getter)cipher_get_key_block, NULL, "The starting key block.", NULL},
    {NULL},
};

/* BlockCipher: the base of the CBC ciphers, with what they share; it
 * cannot be instantiated itself. */
static PyTypeObject BlockCipher_Type = {
    PyVarObject_HEAD_INIT(NULL, 0).tp_name = "ktbcrypt.BlockCipher",
    .tp_basicsize = sizeof(CipherObject),
    .tp_dealloc = (destructor)cipher_dealloc,
    .tp_repr = (reprfunc)cipher_repr,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
    .tp_doc =
        "The base of the block ciphers in CBC: the key schedule and the IV that each "
        "encryptor() and decryptor() starts from.",
    .tp_methods = block_methods,
    .tp_getset = block_getset,
};

/* Leaves out the base-type flag, so these types can't be subclassed. kind_of() and the from_state
   constructors depend on that, because they work with exact types. */
#define CIPHER_TYPE(var, pyname, base, methods, getset, doc)         \
    static PyTypeObject var = {                                      \
        PyVarObject_HEAD_INIT(NULL, 0).tp_name = "ktbcrypt." pyname, \
        .tp_basicsize = sizeof(CipherObject),                        \
        .tp_dealloc = (destructor)cipher_dealloc,                    \
        .tp_repr = (reprfunc)cipher_repr,                            \
        .tp_flags = Py_TPFLAGS_DEFAULT,                              \
        .tp_doc = doc,                                               \
        .tp_methods = methods,                                       \
        .tp_getset = getset,                                         \
        .tp_base = base,                                             \
        .tp_new = cipher_new,                                        \
    }

CIPHER_TYPE(DES_Type, "DES", &BlockCipher_Type, des_methods, NULL,
            "DES(key, iv)\n--\n\nDES (FIPS 46-3) with an 8-byte key: CBC through encryptor() and "
            "decryptor(), and ECB; parity bits are ignored and weak keys are scheduled like "
            "any other (see is_weak_key).");
CIPHER_TYPE(TripleDES_Type, "TripleDES", &BlockCipher_Type, des_methods, NULL,
            "TripleDES(key, iv)\n--\n\nthree-key triple DES (EDE) with a 24-byte key K1 || K2 || "
            "K3; for two-key triple DES pass K1 || K2 || K1.");
CIPHER_TYPE(AES_Type, "AES", &BlockCipher_Type, NULL, NULL,
            "AES(key, iv)\n--\n\nAES (FIPS 197) in CBC with a 16-, 24- or 32-byte key.");
CIPHER_TYPE(AES128_Type, "AES128", &BlockCipher_Type, NULL, NULL,
            "AES128(key, iv)\n--\n\nAES-128 in CBC through the library's separate AES-128 engine.");
CIPHER_TYPE(Twofish_Type, "Twofish", &BlockCipher_Type, twofish_methods, NULL,
            "Twofish(key, iv)\n--\n\nTwofish in CBC with a 16-, 24- or 32-byte key, and single "
            "blocks.");
CIPHER_TYPE(CAST128_Type, "CAST128", &BlockCipher_Type, NULL, NULL,
            "CAST128(key, iv)\n--\n\nCAST-128 (RFC 2144) in CBC with a key of 5 to 16 bytes "
            "(40 to 128 bits); keys of 10 bytes or less run 12 rounds.");
CIPHER_TYPE(RC2_Type, "RC2", &BlockCipher_Type, NULL, rc2_getset,
            "RC2(key, iv, effective_bits=1024)\n--\n\nRC2 (RFC 2268) in CBC with a key of 1 to "
            "128 bytes and 1 to 1024 effective key bits.");
CIPHER_TYPE(RC4_Type, "RC4", NULL, rc4_methods, rc4_getset,
            "RC4(key)\n--\n\nRC4 with a key of 1 to 255 bytes; encrypting and decrypting are the "
            "same XOR of keystream.");
CIPHER_TYPE(Jxz1_Type, "Jxz1", NULL, jxz1_methods, jxz1_getset,
            "Jxz1(key1, key2)\n--\n\nthe jxz1 keystream generator, keyed with two 6-byte keys, "
            "over whole 12-byte blocks; encrypting and decrypting are the same XOR.");

/* ---- contexts ---------------------------------------------------------- */

static void context_dealloc(ContextObject *self) {
    /* The state is wiped before the reference to the cipher is dropped. If this was the last one,
       the cipher then wipes its own key schedule in cipher_dealloc. */
    if (self->lock) PyThread_free_lock(self->lock);
    wipe(self->iv, sizeof self->iv);
    wipe(&self->state, sizeof self->state);
    Py_XDECREF(self->cipher);
    Py_TYPE(self)->tp_free(self);
}

/* The transform itself, on whole units; no Python API (may run without the GIL). */
static void context_apply(ContextObject *self, char *p, Py_ssize_t n) {
    /* Callers must have checked that |n| is a multiple of the unit, must hold the lock if there is
       one, and must have seen that the context is not finalized. */
    const cipher_kind *k = self->cipher->kind;
    const Py_ssize_t piece = piece_of(k);
    while (n > 0) {
        const int32_t m = (int32_t)(n < piece ? n : piece);
        switch (k->mode) {
            /* The library call updates |iv| in place, so the next piece or the next call chains on
               from here. That is why splitting a message gives the same result as one call. */
            case MODE_CBC: (self->decrypt ? k->dec : k->enc)(p, m, self->cipher->ks.b, self->iv); break;
            /* RC4 and jxz1 XOR with a keystream, so both directions make the same call. The state
               advances with each one and must not be used for two messages at once. */
            case MODE_RC4: kt_rc4(p, m, self->state.b); break;
            case MODE_JXZ1: jxz1_genblocks(self->state.b, self->state.b + JXZ1_KB_AT, p, m); break;
        }
        p += m;
        n -= m;
    }
}

static int finalized_error(ContextObject *self) {
    /* Needs the GIL, so callers copy the flag under the lock and come here after the lock is
       released. Returning -1 lets context_run() pass the result straight on. */
    PyErr_Format(AlreadyFinalized, "this %s %s is finalized", self->cipher->kind->name,
                 self->decrypt ? "decryptor" : "encryptor");
    return -1;
}

/* Runs the context over |n| bytes at |p|, copying them from |src| first
 * when it is not NULL. Returns -1 with AlreadyFinalized set. */
static int context_run(ContextObject *self, char *p, const void *src, Py_ssize_t n) {
    int finalized;
    /* The flag is read after the lock is taken, because finalize() may have run in another thread
       during the wait. Without that, the call could run with a wiped state. */
    if (release_for(&self->lock, n)) {
        Py_BEGIN_ALLOW_THREADS PyThread_acquire_lock(self->lock, 1);
        finalized = self->finalized;
        if (!finalized) {
            /* The copy comes after the test, so a finalized context does not touch the output. It
               runs without the GIL, since both buffers are held by the caller. */
            if (src) memcpy(p, src, (size_t)n);
            context_apply(self, p, n);
        }
        PyThread_release_lock(self->lock);
        Py_END_ALLOW_THREADS
    } else {
        ENTER(self);
        finalized = self->finalized;
        if (!finalized) {
            if (src) memcpy(p, src, (size_t)n);
            context_apply(self, p, n);
        }
        LEAVE(self);
    }
    return finalized ? finalized_error(self) : 0;
}

static PyObject *context_copy_out(ContextObject *self, PyObject *data) {
    Py_buffer v;
    PyObject *out = NULL;
    if (self->finalized) { /* early, as a courtesy; context_run decides under the lock */
        finalized_error(self);
        return NULL;
    }
    if (get_readable(data, &v, "data") < 0) return NULL;
    if (check_units(self->cipher->kind, v.len, "data") == 0 &&
        (out = PyBytes_FromStringAndSize(NULL, v.len)) != NULL &&
        context_run(self, PyBytes_AS_STRING(out), v.buf, v.len) < 0)
        Py_CLEAR(out);
    PyBuffer_Release(&v);
    return out;
}

static PyObject *context_in_place(ContextObject *self, PyObject *buffer) {
    Py_buffer v;
    int rc = -1;
    if (self->finalized) {
        finalized_error(self);
        return NULL;
    }
    if (get_writable(buffer, &v, "buffer") < 0) return NULL;
    /* NULL as the source means that the buffer already holds the input. |rc| stays -1 if the
       length check fails, and then that check's exception is the one reported. */
    if (check_units(self->cipher->kind, v.len, "buffer") == 0) rc = context_run(self, v.buf, NULL, v.len);
    PyBuffer_Release(&v);
    if (rc < 0) return NULL;
    Py_RETURN_NONE;
}

static PyObject *context_finalize(ContextObject *self, PyObject *u) {
    int was;
    /* Waits for a long call in another thread to end before the state is wiped, so a message is
       not cut off in the middle. */
    ENTER(self);
    was = self->finalized;
    self->finalized = 1;
    wipe(self->iv, sizeof self->iv);
    wipe(&self->state, sizeof self->state);
    LEAVE(self);
    /* A second finalize() raises. The flag and the wiped state are simply written again, which
       changes nothing. */
    if (was) {
        finalized_error(self);
        return NULL;
    }
    /* Returns empty bytes because no data is held back: input must come in whole blocks and
       padding is the caller's work. It lets code written for cryptography's update-and-finalize
       pattern run unchanged. */
    return PyBytes_FromStringAndSize(NULL, 0);
}

static PyObject *context_copy(ContextObject *self, PyObject *u) {
    /* Using the object's own type keeps an encryptor an encryptor, with the method names that go
       with it. */
    PyTypeObject *type = Py_TYPE(self);
    ContextObject *x;
    int finalized;
    /* Allocation is done before the lock is taken, so nothing that can fail or run other code
       happens while it is held. The new context is zero-filled, so it has no lock yet. */
    if (!(x = (ContextObject *)type->tp_alloc(type, 0))) return NULL;
    Py_INCREF(self->cipher);
    x->cipher = self->cipher;
    x->decrypt = self->decrypt;
    ENTER(self);
    finalized = self->finalized;
    memcpy(x->iv, self->iv, sizeof x->iv);
    x->state = self->state;
    LEAVE(self);
    /* The state was copied before this test, but in that case it is the wiped one. Dropping |x|
       also gives back the reference to the cipher taken above. */
    if (finalized) {
        Py_DECREF(x);
        finalized_error(self);
        return NULL;
    }
    return (PyObject *)x;
}

static void rc4_skip(void *state, long long n) {
    while (n > 0) {
        /* No rounding to a unit is needed, as RC4 works byte by byte. Skipping 5000000000 bytes
           takes three calls: two of 2147483647 and one of 705032706. */
        const int32_t k = (int32_t)(n < cipher_piece ? n : cipher_piece);
        ktrc4_fast_forward(k, state);
        n -= k;
    }
}

static PyObject *context_fast_forward(ContextObject *self, PyObject *count) {
    long long n;
    int finalized;
    /* Zero is allowed and skips nothing. The count is 64-bit even where Py_ssize_t has 32 bits,
       because no buffer of that size is involved. */
    if (get_int_in(count, 0, INT64_MAX, "count", &n) < 0) return NULL;
    /* Just the comparison with GIL_MINSIZE matters here, so the count is capped at it; a cast of a
       larger one could be cut short where Py_ssize_t has 32 bits. 2047 keeps the GIL, 5000000000
       becomes 2048 and lets it go. */
    if (release_for(&self->lock, n < GIL_MINSIZE ? (Py_ssize_t)n : GIL_MINSIZE)) {
        Py_BEGIN_ALLOW_THREADS PyThread_acquire_lock(self->lock, 1);
        finalized = self->finalized;
        if (!finalized) rc4_skip(self->state.b, n);
        PyThread_release_lock(self->lock);
        Py_END_ALLOW_THREADS
    } else {
        ENTER(self);
        finalized = self->finalized;
        if (!finalized) rc4_skip(self->state.b, n);
        LEAVE(self);
    }
    if (finalized) {
        finalized_error(self);
        return NULL;
    }
    Py_RETURN_NONE;
}

/* A snapshot of |n| bytes of the running state at |at|. */
static PyObject *context_bytes(ContextObject *self, const unsigned char *at, Py_ssize_t n) {
    /* Sized for the largest snapshot, the RC4 state; the other callers ask for 8 to 16 bytes. |at|
       must point into this context, since that is what the lock guards. */
    unsigned char copy[KT_RC4_PROCKEY_SIZE]; /* no allocation under the lock */
    PyObject *r;
    int finalized;
    ENTER(self);
    finalized = self->finalized;
    memcpy(copy, at, (size_t)n);
    LEAVE(self);
    /* After finalize() the snapshot would be a wiped state, so reading iv, state, register or
       key_block raises instead. name, block_size and finalized still work. */
    if (finalized) {
        finalized_error(self);
        return NULL;
    }
    r = PyBytes_FromStringAndSize((const char *)copy, n);
    wipe(copy, sizeof copy);
    return r;
}

static PyObject *context_get_iv(ContextObject *self, void *c) {
    /* One block of this cipher. Passed as the IV of a new cipher object with the same key, it
       carries the chain on from this point. */
    return context_bytes(self, self->iv, self->cipher->kind->unit);
}
static PyObject *context_get_state(ContextObject *self, void *c) {
    return context_bytes(self, self->state.b, KT_RC4_PROCKEY_SIZE);
}
static PyObject *context_get_register(ContextObject *self, void *c) {
    return context_bytes(self, self->state.b, JXZ1_REG);
}
static PyObject *context_get_key_block(ContextObject *self, void *c) {
    return context_bytes(self, self->state.b + JXZ1_KB_AT, JXZ1_KB);
}
static PyObject *context_get_name(ContextObject *self, void *c) {
    return PyUnicode_FromString(self->cipher->kind->name);
}
static PyObject *context_get_block_size(ContextObject *self, void *c) {
    return PyLong_FromLong(self->cipher->kind->unit);
}
static PyObject *context_get_finalized(ContextObject *self, void *c) {
    return PyBool_FromLong(self->finalized);
}

#define ENCRYPT_METHODS                                                                  \
    {"encrypt", (PyCFunction)context_copy_out, METH_O,                                   \
     "encrypt($self, data, /)\n--\n\n"                                                   \
     "Encrypts data (whole units) and returns the result; the state carries on."},       \
    {                                                                                    \
        "encrypt_into", (PyCFunction)context_in_place, METH_O,                           \
            "encrypt_into($self, buffer, /)\n--\n\nEncrypts a writable buffer in place." \
    }
/* The encrypt and decrypt methods share the same C functions. The direction comes from |decrypt|
   in the context, set by cipher_context(); the two tables just make sure that each type shows the
   matching names. */
#define DECRYPT_METHODS                                                                  \
    {"decrypt", (PyCFunction)context_copy_out, METH_O,                                   \
     "decrypt($self, data, /)\n--\n\n"                                                   \
     "Decrypts data (whole units) and returns the result; the state carries on."},       \
    {                                                                                    \
        "decrypt_into", (PyCFunction)context_in_place, METH_O,                           \
            "decrypt_into($self, buffer, /)\n--\n\nDecrypts a writable buffer in place." \
    }
#define FINAL_METHODS                                                              \
    {"finalize", (PyCFunction)context_finalize, METH_NOARGS,                       \
     "finalize($self, /)\n--\n\n"                                                  \
     "Ends the message and wipes the running state; returns b\"\". Any later use " \
     "raises AlreadyFinalized."},                                                  \
    {                                                                              \
        "copy", (PyCFunction)context_copy, METH_NOARGS,                            \
            "copy($self, /)\n--\n\nAn independent copy of the context."            \
    }
/* Listed for the two RC4 types alone: rc4_skip() treats the state as an RC4 state, and CBC or jxz1
   contexts hold something else there. */
#define FF_METHOD                                                  \
    {                                                              \
        "fast_forward", (PyCFunction)context_fast_forward, METH_O, \
            "fast_forward($self, count, /)\n--\n\n"                \
            "Discards count keystream bytes (an int >= 0)."        \
    }

static PyMethodDef cbc_enc_methods[] = {ENCRYPT_METHODS, FINAL_METHODS, {NULL}};
static PyMethodDef cbc_dec_methods[] = {DECRYPT_METHODS, FINAL_METHODS, {NULL}};
static PyMethodDef rc4_enc_methods[] = {ENCRYPT_METHODS, FINAL_METHODS, FF_METHOD, {NULL}};
static PyMethodDef rc4_dec_methods[] = {DECRYPT_METHODS, FINAL_METHODS, FF_METHOD, {NULL}};
static PyMethodDef jxz1_enc_methods[] = {ENCRYPT_METHODS, FINAL_METHODS, {NULL}};
static PyMethodDef jxz1_dec_methods[] = {DECRYPT_METHODS, FINAL_METHODS, {NULL}};

#define CONTEXT_GETSET                                                                           \
    {"name", (getter)context_get_name, NULL, "The cipher's name.", NULL},                        \
        {"block_size", (getter)context_get_block_size, NULL, "Bytes per unit of data.", NULL}, { \
        "finalized", (getter)context_get_finalized, NULL, "Whether finalize() ran.", NULL        \
    }

static PyGetSetDef cbc_context_getset[] = {
    CONTEXT_GETSET,
    {"iv", (getter)context_get_iv, NULL, "The chaining block: the last ciphertext block so far.", NULL},
    {NULL},
};
static PyGetSetDef rc4_context_getset[] = {
    CONTEXT_GETSET,
    {"state", (getter)context_get_state, NULL, "The running state, for RC4.from_state.", NULL},
    {NULL},
};
static PyGetSetDef jxz1_context_getset[] = {
    CONTEXT_GETSET,
    {"register", (getter)context_get_register, NULL, "The running register.", NULL},
    {"key_block", (getter)context_get_key_block, NULL, "The running key block.", NULL},
    {NULL},
};

/* No tp_new, so Python code can't create a context directly. This matters because the methods use
   |cipher| without a test for NULL, and cipher_context() and context_copy() are the places that
   set it. */
#define CONTEXT_TYPE(var, pyname, methods, getset, doc)              \
    static PyTypeObject var = {                                      \
        PyVarObject_HEAD_INIT(NULL, 0).tp_name = "ktbcrypt." pyname, \
        .tp_basicsize = sizeof(ContextObject),                       \
        .tp_dealloc = (destructor)context_dealloc,                   \
        .tp_flags = Py_TPFLAGS_DEFAULT,                              \
        .tp_doc = doc,                                               \
        .tp_methods = methods,                                       \
        .tp_getset = getset,                                         \
    }

CONTEXT_TYPE(CbcEncryptor_Type, "CbcEncryptor", cbc_enc_methods, cbc_context_getset,
             "CBC encryption of one message, made by a block cipher's encryptor().");
CONTEXT_TYPE(CbcDecryptor_Type, "CbcDecryptor", cbc_dec_methods, cbc_context_getset,
             "CBC decryption of one message, made by a block cipher's decryptor().");
CONTEXT_TYPE(RC4Encryptor_Type, "RC4Encryptor", rc4_enc_methods, rc4_context_getset,
             "A running RC4 keystream, made by RC4.encryptor().");
CONTEXT_TYPE(RC4Decryptor_Type, "RC4Decryptor", rc4_dec_methods, rc4_context_getset,
             "A running RC4 keystream, made by RC4.decryptor().");
CONTEXT_TYPE(Jxz1Encryptor_Type, "Jxz1Encryptor", jxz1_enc_methods, jxz1_context_getset,
             "A running jxz1 keystream, made by Jxz1.encryptor().");
CONTEXT_TYPE(Jxz1Decryptor_Type, "Jxz1Decryptor", jxz1_dec_methods, jxz1_context_getset,
             "A running jxz1 keystream, made by Jxz1.decryptor().");

/* ------------------------------------------------------------------------ */
/* Self-tests, FIPS 140, version record, the library's file */

static PyObject *fn_self_test(PyObject *m, PyObject *u) {
    static const struct {
        const char *name;
        int(KT_CALL *fn)(void);
    } tests[] = {
        {"SHA1", ktSHA1Test}, {"HMAC-SHA1", ktSHA1HmacTest}, {"DES", ktDESTest}, {"3DES", kt3DESTest},
        {"AES", ktAESTest},
    };
    PyObject *d = PyDict_New();
    size_t i;
    /* The test of |d| covers both a failed PyDict_New and a failed insert, which clears it. Either
       way the loop ends and NULL is returned with the exception set. */
    for (i = 0; d && i < sizeof tests / sizeof tests[0]; ++i) {
        /* Exactly 1 counts as passed; any other return value is reported as False. */
        if (PyDict_SetItemString(d, tests[i].name, tests[i].fn() == 1 ? Py_True : Py_False) < 0) Py_CLEAR(d);
    }
    return d;
}

static PyObject *fn_fips_mode(PyObject *m, PyObject *u) { return PyBool_FromLong(IsFIPS140() == 1); }

static PyObject *text(const char *s) {
    /* A null pointer becomes an empty string. Latin-1 gives each byte a character, so unusual
       bytes in the record can't cause a decoding error. */
    return PyUnicode_DecodeLatin1(s ? s : "", s ? (Py_ssize_t)strlen(s) : 0, NULL);
}

/* The record's fields in their order, its dependencies as a tuple of
 * (name, kind, release) in place of the pointer. */
static PyObject *fn_version_record(PyObject *m, PyObject *u) {
    static const char magic[12] = "-\1K\2t\3V\4i%.";
    const ktvi_record *r = __ktbcrypt_version_info;
    PyObject *deps, *res;
    Py_ssize_t i, n = 0;
    if (!r) {
        PyErr_SetString(PyExc_ValueError, "__ktbcrypt_version_info is a null pointer");
        return NULL;
    }
    /* The format and signature come first in every format: check them before
     * reading the pointers of a layout that might be another. */
    if (r->format_version != 5 || memcmp(r->magic, magic, sizeof magic) != 0) {
        PyErr_Format(PyExc_ValueError,
                     "the version record has format %u and another signature, "
                     "not 5",
                     (unsigned)r->format_version);
        return NULL;
    }
    while (r->dependent_libraries_info && r->dependent_libraries_info[n].name) ++n;
    /* The dependency list ends at an entry whose name is null, and a null list counts as empty.
       |n| is the number of entries before the end, so the tuple is made at its final size. */
    if (!(deps = PyTuple_New(n))) return NULL;
    for (i = 0; i < n; ++i) {
        const ktvi_dependency *d = &r->dependent_libraries_info[i];
        /* The N codes hand the new strings over to the tuple, so they need no release here. If one
           of them could not be made, the result is NULL and the exception is passed on. */
        PyObject *t = Py_BuildValue("(NNN)", text(d->name), text(d->kind), text(d->release));
        if (!t) {
            Py_DECREF(deps);
            return NULL;
        }
        PyTuple_SET_ITEM(deps, i, t);
    }
    res = Py_BuildValue("(ININININNNNNNNNIIIN)", r->format_version, text(r->name), r->type,
                        text(r->module_name), r->build_number, text(r->major_release), r->interface_version,
                        text(r->comments), text(r->company_name), text(r->legal_notice),
                        text(r->internal_name), text(r->configuration), text(r->dependent_libraries),
                        text(r->minor_release), deps, r->major_release_number, r->minor_release_number,
                        r->option_pack_number, text(r->version_string));
    return res;
}

static PyObject *fn_library_path(PyObject *m, PyObject *u) {
#ifdef _WIN32
    HMODULE h;
    wchar_t path[32768];
    DWORD n;
    /* Finds the loaded module that contains the address of one of the library's functions, so it
       needs no file name. The reference count is left unchanged, so there is no handle to free. */
    if (!GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            (LPCWSTR)(void *)ktSHA1Init, &h) ||
        (n = GetModuleFileNameW(h, path, 32768)) == 0)
        return PyErr_SetFromWindowsErr(0);
    return PyUnicode_FromWideChar(path, (Py_ssize_t)n);
#else
    Dl_info info;
    /* The same idea as on Windows: the loader is asked which file holds this function. The call
       can succeed without giving a file name, so that is tested as well. */
    if (!dladdr((void *)ktSHA1Init, &info) || !info.dli_fname) {
        PyErr_SetString(PyExc_OSError, "dladdr cannot name the ktbcrypt library");
        return NULL;
    }
    /* Decodes with the file system encoding and its error handler, so a path with undecodable
       bytes can still be passed back to open(). */
    return PyUnicode_DecodeFSDefault(info.dli_fname);
#endif
}

/* Test hook: the longest piece of one library call (0 restores the default). */
static PyObject *fn_set_piece_limits(PyObject *m, PyObject *args) {
    Py_ssize_t d, c;
    if (!PyArg_ParseTuple(args, "nn", &d, &c)) return NULL;
    /* Zero, negative and too large values all select the default, so a limit can be lowered but
       not raised past what the library's counts can hold. With (100, 5), digests are split at 100
       bytes, RC4 at 5 and AES at one block of 16. */
    digest_piece = d > 0 && d < DIGEST_PIECE_DEFAULT ? d : DIGEST_PIECE_DEFAULT;
    cipher_piece = c > 0 && c < CIPHER_PIECE_DEFAULT ? c : CIPHER_PIECE_DEFAULT;
    Py_RETURN_NONE;
}

#define FASTKW   METH_FASTCALL | METH_KEYWORDS
/* The cast goes through void (*)(void) because these functions take more parameters than a
   PyCFunction; a direct cast brings a compiler warning about incompatible function types. */
#define FAST(fn) (PyCFunction)(void (*)(void))(fn)

static PyMethodDef module_methods[] = {
    {"md4", FAST(fn_md4), FASTKW,
     "md4($module, /, data=b'', *, usedforsecurity=True)\n--\n\n"
     "A new MD4 "
     "(RFC 1320) object, like hashlib's constructors."},
    {"md5", FAST(fn_md5), FASTKW,
     "md5($module, /, data=b'', *, usedforsecurity=True)\n--\n\n"
     "A new MD5 "
     "(RFC 1321) object."},
    {"sha1", FAST(fn_sha1), FASTKW,
     "sha1($module, /, data=b'', *, usedforsecurity=True)\n--\n\n"
     "A new SHA-1 "
     "(FIPS 180-1) object."},
    {"new", FAST(fn_new), FASTKW,
     "new($module, /, name, data=b'', *, usedforsecurity=True)\n--\n\n"
     "A digest "
     "object by name, like hashlib.new."},
    {"hmac_digest", FAST(fn_hmac_digest), FASTKW,
     "hmac_digest($module, /, key, msg, digest)\n--\n\n"
     "The RFC 2104 HMAC, like hmac.digest; keys are 1 to 64 "
     "bytes."},
    {"hmac_new", FAST(fn_hmac_new), FASTKW,
     "hmac_new($module, /, key, msg=None, digestmod='')\n--\n\n"
     "HMAC(key, msg, digestmod)."},
    {"keyed_digest", FAST(fn_keyed_digest), FASTKW,
     "keyed_digest($module, /, key, msg, digest)\n--\n\n"
     "The library's keyed hash H(key || pad || msg || key)."},
    {"name_digest", (PyCFunction)fn_name_digest, METH_O,
     "name_digest($module, name, /)\n--\n\n"
     "SHA-1 of the library's fixed 16-character prefix and the name."},
    {"self_test", (PyCFunction)fn_self_test, METH_NOARGS,
     "self_test($module, /)\n--\n\n"
     "Runs the library's known-answer self-tests: {name: passed}."},
    {"fips_mode", (PyCFunction)fn_fips_mode, METH_NOARGS,
     "fips_mode($module, /)\n--\n\n"
     "Whether the host is configured for FIPS 140 operation, as the library reads it."},
    {"_version_record", (PyCFunction)fn_version_record, METH_NOARGS, "_version_record($module, /)\n--\n\n"},
    {"library_path", (PyCFunction)fn_library_path, METH_NOARGS,
     "library_path($module, /)\n--\n\n"
     "The file of the ktbcrypt library this module is linked with."},
    {"_set_piece_limits", (PyCFunction)fn_set_piece_limits, METH_VARARGS,
     "_set_piece_limits($module, digest, cipher, /)\n--\n\n"},
    {NULL},
};

static struct PyModuleDef native_module = {
    PyModuleDef_HEAD_INIT,
    "ktbcrypt._native",
    "The ktbcrypt library's digests, HMAC, ciphers and records; see the ktbcrypt package.",
    -1,
    module_methods,
};

PyMODINIT_FUNC PyInit__native(void) {
    static PyTypeObject *const types[] = {
        &Hash_Type,         &HMAC_Type,          &BlockCipher_Type,   &DES_Type,          &TripleDES_Type,
        &AES_Type,          &AES128_Type,        &Twofish_Type,       &CAST128_Type,      &RC2_Type,
        &RC4_Type,          &Jxz1_Type,          &CbcEncryptor_Type,  &CbcDecryptor_Type, &RC4Encryptor_Type,
        &RC4Decryptor_Type, &Jxz1Encryptor_Type, &Jxz1Decryptor_Type,
    };
    PyObject *m;
    size_t i;
    if (!(m = PyModule_Create(&native_module))) return NULL;
    /* PyType_Ready must succeed before any object of a type is made. It also fills in what the CBC
       types inherit from BlockCipher. */
    for (i = 0; i < sizeof types / sizeof types[0]; ++i) {
        /* The attribute name is the part after the last dot: "ktbcrypt.AES" is added as "AES".
           Each tp_name must therefore contain a dot. */
        const char *dot = strrchr(types[i]->tp_name, '.');
        if (PyType_Ready(types[i]) < 0) goto fail;
        /* PyModule_AddObject takes over a reference when it succeeds and leaves it with the caller
           when it fails, hence the increment before the call and the decrement in the failure
           branch. */
        Py_INCREF(types[i]);
        if (PyModule_AddObject(m, dot + 1, (PyObject *)types[i]) < 0) {
            Py_DECREF(types[i]);
            goto fail;
        }
    }
    AlreadyFinalized = PyErr_NewExceptionWithDoc("ktbcrypt.AlreadyFinalized",
                                                 "An encryptor or decryptor was used after finalize().",
                                                 PyExc_ValueError, NULL);
    if (!AlreadyFinalized) goto fail;
    /* Two references are needed: one passes to the module, the other belongs to the static
       variable. Deleting the module attribute then can't leave finalized_error() with a dangling
       pointer. */
    Py_INCREF(AlreadyFinalized);
    if (PyModule_AddObject(m, "AlreadyFinalized", AlreadyFinalized) < 0) goto fail;
    if (PyModule_AddIntConstant(m, "NAME_DIGEST_SIZE", KT_SHA1_DIGEST_SIZE) < 0 ||
        PyModule_AddIntConstant(m, "HMAC_MAX_KEY_SIZE", HMAC_BLOCK) < 0)
        goto fail;
    /* Held for the life of the process (single-phase init, never unloaded). */
    ctor_md4 = PyObject_GetAttrString(m, "md4");
    /* The function objects were made by PyModule_Create from module_methods, so they can be read
       back here. resolve_alg() compares digestmod with these very objects. */
    ctor_md5 = PyObject_GetAttrString(m, "md5");
    ctor_sha1 = PyObject_GetAttrString(m, "sha1");
    if (!ctor_md4 || !ctor_md5 || !ctor_sha1) goto fail;
    return m;
fail:
    /* Reached with an exception set. Dropping the module also drops the types and functions that
       were added to it. */
    Py_DECREF(m);
    return NULL;
}
