/* Kelvra's C interface: the library for C programs and for other languages.
 *
 * Opaque handles for the word list, a streaming writer (bytes pushed in,
 * an archive of one member out) and a streaming reader (an archive in, its
 * members' bytes pulled out, or decoded as it is fed), one-shot compress and decompress of a
 * buffer, listing and extraction of archives, error codes with messages, and the version. No C++
 * type crosses this header, and every handle is made and freed here.
 *
 * Two variants. KelvraCC and Kelvra write and read different archives and
 * are built from the same sources as two libraries, so every name of this
 * interface comes twice: kelvracc_... (in libkelvracc_c, archives of
 * KelvraCC) and kelvra_... (in libkelvra_c, archives of Kelvra). A prefix
 * per variant rather than one prefix with a variant argument, because each
 * variant is a library of its own: a program links the one it needs, or
 * both (the shared libraries export only these names, so the two meet
 * nowhere), and the call site says which archives it makes. Handles of one
 * variant are distinct types and never go to the other's functions. The
 * functions are declared once, in kelvra_c_variant.h, which this header
 * includes once per prefix; they are described there under their kelvra_...
 * names, and each kelvracc_... one does the same for KelvraCC archives.
 * The static libraries libkelvra.a and libkelvracc.a hold the same
 * functions (link one of those, never both).
 *
 * Errors: a function that can fail returns a kelvra_code, KELVRA_OK (0) on
 * success. Where it takes `char** errmsg` and errmsg is not NULL, a failure
 * stores there a message made with malloc (free it with kelvra_free): the
 * lines the programs print for the same failure, each ended by '\n';
 * *errmsg is untouched on success. Nothing here prints or ends the process.
 *
 * Threads: a word list may be shared by any number of writers and readers
 * in any number of threads; a writer or a reader is used by one thread at a
 * time. Coding runs in the calling thread (or in threads of the library).
 */
#ifndef KELVRA_KELVRA_C_H_
#define KELVRA_KELVRA_C_H_

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define KELVRA_C_EXPORT __attribute__((visibility("default")))
#else
#define KELVRA_C_EXPORT
#endif

/* The outcome of a call; the numbers are fixed. */
typedef enum kelvra_code {
  KELVRA_OK = 0,
  KELVRA_NOT_FOUND = 1,        /* a file could not be opened or created */
  KELVRA_NOT_ARCHIVE = 2,      /* not an archive of this variant */
  KELVRA_CORRUPTION = 3,       /* a damaged archive (caught by a check, or breaking the
                                  format's rules) */
  KELVRA_IO_ERROR = 4,         /* a read or write failed */
  KELVRA_OUT_OF_MEMORY = 5,    /* the tables of the level could not be had */
  KELVRA_EXISTS = 6,           /* a file to be created already exists */
  KELVRA_INPUT_CHANGED = 7,    /* an input changed while it was being packed */
  KELVRA_INVALID_ARGUMENT = 8, /* a call that cannot be carried out as asked */
  KELVRA_CANCELLED = 9,        /* the run was stopped by its caller */
  KELVRA_WRONG_WORD_LIST = 10, /* the archive was made with another word list */
  KELVRA_INTERNAL = 11,        /* a fault of the library itself */
  KELVRA_NOT_RESTORED = 12     /* extraction wrote every member it could, but not all (names
                                  with a ".." component or through a symbolic link, files that
                                  could not be made): kelvra_reader_not_restored names them */
} kelvra_code;

/* Writer settings, for kelvra_writer_set and kelvra_compress_settings. */
typedef enum kelvra_param {
  KELVRA_PARAM_LEVEL = 1,        /* 0..9, default 5: sizes every model table */
  KELVRA_PARAM_THREADS = 2,      /* coding threads (blocks at once, or for one block up to 4
                                    model threads), 0 the machine's choice; default 1 */
  KELVRA_PARAM_X86 = 3,          /* 1: the x86 call/jump filter, for executables; default 0 */
  KELVRA_PARAM_MEMORY_LIMIT = 4, /* the most table memory in bytes, 0 the machine's memory */
  KELVRA_PARAM_BLOCK_SIZE = 5,   /* input bytes per block of a container (coded in parallel,
                                    one block per thread); 0 one archive; at most 1 GiB;
                                    default the library's, 20 MiB */
  KELVRA_PARAM_CONTAINER = 6,    /* 1: a block container even for one block, so that outputs
                                    joined end to end are one container; default 0 */
  KELVRA_PARAM_LONG_WINDOW = 7   /* how far back a long-range repeat may lie, in bytes: 0 off,
                                    else 8 MiB to 4 TiB; default the library's, 128 MiB */
} kelvra_param;

/* A writer setting with its value, for kelvra_compress_settings. */
typedef struct kelvra_setting {
  int param; /* a kelvra_param */
  int64_t value;
} kelvra_setting;

/* Where a writer's archive goes: called with each piece in order; returns
 * 0 when all size bytes are taken, anything else to stop the run (which
 * then fails with KELVRA_IO_ERROR). */
typedef int (*kelvra_write_fn)(void* opaque, const void* data, size_t size);

/* Asked now and then during a long call on a writer or a reader, in the
 * thread that made the call; nonzero stops the call, which then fails with
 * KELVRA_CANCELLED ("Cancelled"). See kelvra_writer_set_cancel and
 * kelvra_reader_set_cancel for when. */
typedef int (*kelvra_cancel_fn)(void* opaque);

/* Extraction flags, for kelvra_reader_extract. */
#define KELVRA_EXTRACT_REPLACE 1u /* replace existing files (otherwise the run stops at one) */
#define KELVRA_EXTRACT_NO_ATTRIBUTES 2u /* do not restore stored modes and times */

/* ---- The functions, once per variant ------------------------------- */

/* Kelvra archives (libkelvra_c): kelvra_dictionary_t, kelvra_version, ... */
#define KELVRA_C(name) kelvra_##name
#include "kelvra/kelvra_c_variant.h"
#undef KELVRA_C

/* KelvraCC archives (libkelvracc_c): kelvracc_dictionary_t,
 * kelvracc_version, ... */
#define KELVRA_C(name) kelvracc_##name
#include "kelvra/kelvra_c_variant.h"
#undef KELVRA_C

#ifdef __cplusplus
}
#endif

#endif /* KELVRA_KELVRA_C_H_ */
