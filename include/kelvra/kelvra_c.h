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
 * kelvra_... functions are described below; each kelvracc_... one does the
 * same for KelvraCC archives. The static libraries libkelvra.a and
 * libkelvracc.a hold the same functions (link one of those, never both).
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
  KELVRA_PARAM_CONTAINER = 6     /* 1: a block container even for one block, so that outputs
                                    joined end to end are one container; default 0 */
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

/* ---- Kelvra archives (libkelvra_c) ---------------------------------- */

typedef struct kelvra_dictionary_t kelvra_dictionary_t;
typedef struct kelvra_writer_t kelvra_writer_t;
typedef struct kelvra_reader_t kelvra_reader_t;
typedef struct kelvra_packer_t kelvra_packer_t;

/* "1.0.0"; "Kelvra"; the first bytes of every archive, "Kelvra44". */
KELVRA_C_EXPORT const char* kelvra_version(void);
KELVRA_C_EXPORT const char* kelvra_variant(void);
KELVRA_C_EXPORT const char* kelvra_magic(void);
/* Frees a message or a buffer this interface made. */
KELVRA_C_EXPORT void kelvra_free(void* p);

/* Loads the word list at path; NULL: the one found as the programs find
 * theirs, kelvra.dic in the folder of the library (the shared library, or
 * the program a static one is linked into), then ../share/kelvra/ from
 * there. */
KELVRA_C_EXPORT int kelvra_dictionary_load(const char* path, kelvra_dictionary_t** out,
                                           char** errmsg);
/* The path kelvra_dictionary_load(NULL, ...) loads; free it with kelvra_free. */
KELVRA_C_EXPORT char* kelvra_dictionary_default_path(void);
/* Frees the handle; writers and readers made with it keep the word list. */
KELVRA_C_EXPORT void kelvra_dictionary_free(kelvra_dictionary_t* d);

/* One-shot: codes size bytes at data as an archive of one member named
 * "-" (as the programs name standard input) at the level, with threads
 * coding threads (0: the machine's choice); *out gets a buffer made with
 * malloc (free with kelvra_free), *out_size its length. */
KELVRA_C_EXPORT int kelvra_compress(const kelvra_dictionary_t* d, const void* data, size_t size,
                                    int level, int threads, void** out, size_t* out_size,
                                    char** errmsg);
/* One-shot, with the writer's settings: as kelvra_compress, the count
 * settings applied in order over a writer's defaults (level 5, one thread,
 * the library's block size, a plain archive for one block), each checked
 * as kelvra_writer_set checks it. */
KELVRA_C_EXPORT int kelvra_compress_settings(const kelvra_dictionary_t* d, const void* data,
                                             size_t size, const kelvra_setting* settings,
                                             size_t count, void** out, size_t* out_size,
                                             char** errmsg);
/* One-shot: the bytes of every member of the archive at data, one after
 * another. A damaged archive fails and gives no bytes. */
KELVRA_C_EXPORT int kelvra_decompress(const kelvra_dictionary_t* d, const void* data, size_t size,
                                      void** out, size_t* out_size, char** errmsg);

/* Streaming writer: an archive of one member, its bytes pushed in pieces,
 * of any total length. Bytes that end within one block give the archive
 * kelvra_compress gives of them; more become a block container, whose
 * blocks go to write(opaque, ...) in order as they are coded (at most one
 * block is held besides those being coded). */
KELVRA_C_EXPORT int kelvra_writer_create(const kelvra_dictionary_t* d, kelvra_write_fn write,
                                         void* opaque, kelvra_writer_t** out, char** errmsg);
/* A setting (kelvra_param), before the first kelvra_writer_push. */
KELVRA_C_EXPORT int kelvra_writer_set(kelvra_writer_t* w, int param, int64_t value, char** errmsg);
/* The member's name in the archive (default "-"), before the first push. */
KELVRA_C_EXPORT int kelvra_writer_set_name(kelvra_writer_t* w, const char* name, char** errmsg);
KELVRA_C_EXPORT int kelvra_writer_push(kelvra_writer_t* w, const void* data, size_t size,
                                       char** errmsg);
/* Codes what is left and completes the archive; the writer takes no more. */
KELVRA_C_EXPORT int kelvra_writer_finish(kelvra_writer_t* w, char** errmsg);
/* Who may stop push and finish (NULL: nobody), asked at least once per
 * block and per MiB coded; a writer stopped so takes no more. Any time. */
KELVRA_C_EXPORT int kelvra_writer_set_cancel(kelvra_writer_t* w, kelvra_cancel_fn cancelled,
                                             void* opaque, char** errmsg);
/* The member's length and the archive's size so far. */
KELVRA_C_EXPORT int64_t kelvra_writer_input_bytes(const kelvra_writer_t* w);
KELVRA_C_EXPORT int64_t kelvra_writer_output_bytes(const kelvra_writer_t* w);
/* Frees the writer; an unfinished archive is dropped. */
KELVRA_C_EXPORT void kelvra_writer_free(kelvra_writer_t* w);

/* Writer of an archive of files, as the programs pack them: each file
 * added is a member with its mode and modification time, a folder a folder
 * entry (named with a trailing '/'; its contents are added one by one), a
 * symbolic link a link. Settings as for kelvra_writer_set (a new packer
 * codes in one thread, a plain archive for one block). Adding examines the
 * file; writing codes every member, as a block container where they pass
 * one block, onto write(opaque, ...) in order. */
KELVRA_C_EXPORT int kelvra_packer_create(const kelvra_dictionary_t* d, kelvra_packer_t** out,
                                         char** errmsg);
KELVRA_C_EXPORT int kelvra_packer_set(kelvra_packer_t* p, int param, int64_t value,
                                      char** errmsg);
/* Adds the file, folder or link at path as the member member_name (NULL:
 * path itself). A file that cannot be added fails here, and is left out. */
KELVRA_C_EXPORT int kelvra_packer_add_file(kelvra_packer_t* p, const char* path,
                                           const char* member_name, char** errmsg);
/* Codes every member added; the packer takes no more. */
KELVRA_C_EXPORT int kelvra_packer_write(kelvra_packer_t* p, kelvra_write_fn write, void* opaque,
                                        char** errmsg);
KELVRA_C_EXPORT void kelvra_packer_free(kelvra_packer_t* p);

/* Streaming reader over the archive file at path (read in place), over a
 * copy of size bytes at data, or over bytes fed in pieces. With d NULL a
 * file is opened for listing only (no coding tables are taken). */
KELVRA_C_EXPORT int kelvra_reader_open_file(const kelvra_dictionary_t* d, const char* path,
                                            kelvra_reader_t** out, char** errmsg);
KELVRA_C_EXPORT int kelvra_reader_open_buffer(const kelvra_dictionary_t* d, const void* data,
                                              size_t size, kelvra_reader_t** out, char** errmsg);
KELVRA_C_EXPORT int kelvra_reader_create(const kelvra_dictionary_t* d, kelvra_reader_t** out,
                                         char** errmsg);
/* A reader of bytes fed in pieces that decodes them as they come, in the
 * feeding thread: kelvra_reader_read gives what the feeding so far has
 * decoded (*got 0 when nothing is ready yet): the blocks of a container as
 * each passes its checks, a plain archive's data when kelvra_reader_feed_end
 * has returned (it keeps its side stream at its end). The bytes of a feed
 * or feed_end that fails are never given. Memory stays within the decoding
 * tables, a few blocks and the data not read yet, whatever the length of
 * the stream. A stream has no member list and is not extracted. */
KELVRA_C_EXPORT int kelvra_reader_create_stream(const kelvra_dictionary_t* d, kelvra_reader_t** out,
                                                char** errmsg);
/* Feeds archive bytes to a reader made by kelvra_reader_create or
 * kelvra_reader_create_stream; feed_end says there are no more. */
KELVRA_C_EXPORT int kelvra_reader_feed(kelvra_reader_t* r, const void* data, size_t size,
                                       char** errmsg);
KELVRA_C_EXPORT int kelvra_reader_feed_end(kelvra_reader_t* r, char** errmsg);
/* Takes up to capacity bytes of the members' data, one member after
 * another, into buffer; *got is how many. Blocks until bytes are there,
 * the data ends (*got 0, kelvra_reader_eof 1) or, for a fed reader, more
 * input is needed (*got 0, kelvra_reader_eof 0). The last piece of each
 * member is held back until its checks agree: a damaged member fails here
 * before it ends. */
KELVRA_C_EXPORT int kelvra_reader_read(kelvra_reader_t* r, void* buffer, size_t capacity,
                                       size_t* got, char** errmsg);
KELVRA_C_EXPORT int kelvra_reader_eof(const kelvra_reader_t* r);
/* Who may stop read and extract (NULL: nobody): asked every tenth of a
 * second while read waits for decoded bytes, and at least once per block
 * while extract decodes a block container (a plain archive's extraction
 * runs to its end). A read stopped so has taken nothing and may be called
 * again; a stopped extraction leaves the members it completed. Any time. */
KELVRA_C_EXPORT int kelvra_reader_set_cancel(kelvra_reader_t* r, kelvra_cancel_fn cancelled,
                                             void* opaque, char** errmsg);

/* The member list, once the header is read (at once for a file or a
 * buffer, for a fed reader once kelvra_reader_feed_end has returned;
 * before, member_count fails with KELVRA_INVALID_ARGUMENT): count, and for
 * member i its name (valid while the reader lives; NULL past the end) and
 * length (-1 past the end); attributes give 1 and fill mode (permission
 * bits) and mtime (seconds since 1970) where the archive stores them, else
 * 0. */
KELVRA_C_EXPORT int kelvra_reader_member_count(const kelvra_reader_t* r, size_t* count,
                                               char** errmsg);
KELVRA_C_EXPORT const char* kelvra_reader_member_name(const kelvra_reader_t* r, size_t i);
KELVRA_C_EXPORT int64_t kelvra_reader_member_length(const kelvra_reader_t* r, size_t i);
KELVRA_C_EXPORT int kelvra_reader_member_attributes(const kelvra_reader_t* r, size_t i,
                                                    uint32_t* mode, int64_t* mtime);
/* Extracts the members into files below folder (NULL or "": the current
 * folder; made when missing) under their stored names, as the programs
 * do: names with a ".." component or through a symbolic link are not
 * written, nothing existing is replaced without KELVRA_EXTRACT_REPLACE.
 * selected: NULL for every member, or count flags, nonzero for the members
 * to write. Instead of kelvra_reader_read, on a reader not yet read. */
KELVRA_C_EXPORT int kelvra_reader_extract(kelvra_reader_t* r, const char* folder, unsigned flags,
                                          const unsigned char* selected, size_t count,
                                          char** errmsg);
/* After kelvra_reader_extract: the name of the i-th member it did not
 * write, as the programs name it (valid while the reader lives); NULL past
 * the last. A member not written makes the extraction fail with
 * KELVRA_NOT_RESTORED once every other member is written, its message the
 * programs' lines ("NAME: name has a '..' component, skipping...", ...,
 * "2 members not restored"). */
KELVRA_C_EXPORT const char* kelvra_reader_not_restored(const kelvra_reader_t* r, size_t i);
/* Frees the reader, stopping its decoding. */
KELVRA_C_EXPORT void kelvra_reader_free(kelvra_reader_t* r);

/* ---- KelvraCC archives (libkelvracc_c): the same, for KelvraCC ------- */

typedef struct kelvracc_dictionary_t kelvracc_dictionary_t;
typedef struct kelvracc_writer_t kelvracc_writer_t;
typedef struct kelvracc_reader_t kelvracc_reader_t;
typedef struct kelvracc_packer_t kelvracc_packer_t;

KELVRA_C_EXPORT const char* kelvracc_version(void);
KELVRA_C_EXPORT const char* kelvracc_variant(void);
KELVRA_C_EXPORT const char* kelvracc_magic(void);
KELVRA_C_EXPORT void kelvracc_free(void* p);
KELVRA_C_EXPORT int kelvracc_dictionary_load(const char* path, kelvracc_dictionary_t** out,
                                             char** errmsg);
KELVRA_C_EXPORT char* kelvracc_dictionary_default_path(void);
KELVRA_C_EXPORT void kelvracc_dictionary_free(kelvracc_dictionary_t* d);
KELVRA_C_EXPORT int kelvracc_compress(const kelvracc_dictionary_t* d, const void* data, size_t size,
                                      int level, int threads, void** out, size_t* out_size,
                                      char** errmsg);
KELVRA_C_EXPORT int kelvracc_compress_settings(const kelvracc_dictionary_t* d, const void* data,
                                               size_t size, const kelvra_setting* settings,
                                               size_t count, void** out, size_t* out_size,
                                               char** errmsg);
KELVRA_C_EXPORT int kelvracc_decompress(const kelvracc_dictionary_t* d, const void* data,
                                        size_t size, void** out, size_t* out_size, char** errmsg);
KELVRA_C_EXPORT int kelvracc_writer_create(const kelvracc_dictionary_t* d, kelvra_write_fn write,
                                           void* opaque, kelvracc_writer_t** out, char** errmsg);
KELVRA_C_EXPORT int kelvracc_writer_set(kelvracc_writer_t* w, int param, int64_t value,
                                        char** errmsg);
KELVRA_C_EXPORT int kelvracc_writer_set_name(kelvracc_writer_t* w, const char* name, char** errmsg);
KELVRA_C_EXPORT int kelvracc_writer_push(kelvracc_writer_t* w, const void* data, size_t size,
                                         char** errmsg);
KELVRA_C_EXPORT int kelvracc_writer_finish(kelvracc_writer_t* w, char** errmsg);
KELVRA_C_EXPORT int kelvracc_writer_set_cancel(kelvracc_writer_t* w, kelvra_cancel_fn cancelled,
                                               void* opaque, char** errmsg);
KELVRA_C_EXPORT int64_t kelvracc_writer_input_bytes(const kelvracc_writer_t* w);
KELVRA_C_EXPORT int64_t kelvracc_writer_output_bytes(const kelvracc_writer_t* w);
KELVRA_C_EXPORT void kelvracc_writer_free(kelvracc_writer_t* w);
KELVRA_C_EXPORT int kelvracc_packer_create(const kelvracc_dictionary_t* d, kelvracc_packer_t** out,
                                           char** errmsg);
KELVRA_C_EXPORT int kelvracc_packer_set(kelvracc_packer_t* p, int param, int64_t value,
                                        char** errmsg);
KELVRA_C_EXPORT int kelvracc_packer_add_file(kelvracc_packer_t* p, const char* path,
                                             const char* member_name, char** errmsg);
KELVRA_C_EXPORT int kelvracc_packer_write(kelvracc_packer_t* p, kelvra_write_fn write,
                                          void* opaque, char** errmsg);
KELVRA_C_EXPORT void kelvracc_packer_free(kelvracc_packer_t* p);
KELVRA_C_EXPORT int kelvracc_reader_open_file(const kelvracc_dictionary_t* d, const char* path,
                                              kelvracc_reader_t** out, char** errmsg);
KELVRA_C_EXPORT int kelvracc_reader_open_buffer(const kelvracc_dictionary_t* d, const void* data,
                                                size_t size, kelvracc_reader_t** out,
                                                char** errmsg);
KELVRA_C_EXPORT int kelvracc_reader_create(const kelvracc_dictionary_t* d, kelvracc_reader_t** out,
                                           char** errmsg);
KELVRA_C_EXPORT int kelvracc_reader_create_stream(const kelvracc_dictionary_t* d,
                                                  kelvracc_reader_t** out, char** errmsg);
KELVRA_C_EXPORT int kelvracc_reader_feed(kelvracc_reader_t* r, const void* data, size_t size,
                                         char** errmsg);
KELVRA_C_EXPORT int kelvracc_reader_feed_end(kelvracc_reader_t* r, char** errmsg);
KELVRA_C_EXPORT int kelvracc_reader_read(kelvracc_reader_t* r, void* buffer, size_t capacity,
                                         size_t* got, char** errmsg);
KELVRA_C_EXPORT int kelvracc_reader_eof(const kelvracc_reader_t* r);
KELVRA_C_EXPORT int kelvracc_reader_set_cancel(kelvracc_reader_t* r, kelvra_cancel_fn cancelled,
                                               void* opaque, char** errmsg);
KELVRA_C_EXPORT int kelvracc_reader_member_count(const kelvracc_reader_t* r, size_t* count,
                                                 char** errmsg);
KELVRA_C_EXPORT const char* kelvracc_reader_member_name(const kelvracc_reader_t* r, size_t i);
KELVRA_C_EXPORT int64_t kelvracc_reader_member_length(const kelvracc_reader_t* r, size_t i);
KELVRA_C_EXPORT int kelvracc_reader_member_attributes(const kelvracc_reader_t* r, size_t i,
                                                      uint32_t* mode, int64_t* mtime);
KELVRA_C_EXPORT int kelvracc_reader_extract(kelvracc_reader_t* r, const char* folder,
                                            unsigned flags, const unsigned char* selected,
                                            size_t count, char** errmsg);
KELVRA_C_EXPORT const char* kelvracc_reader_not_restored(const kelvracc_reader_t* r, size_t i);
KELVRA_C_EXPORT void kelvracc_reader_free(kelvracc_reader_t* r);

#ifdef __cplusplus
}
#endif

#endif /* KELVRA_KELVRA_C_H_ */
