/* The functions of one variant of Kelvra's C interface (kelvra_c.h), each
 * name made by KELVRA_C(name): kelvra_name in the first inclusion,
 * kelvracc_name in the second. Included only by kelvra_c.h, once per
 * variant, so it has no include guard. The comments name the kelvra_...
 * functions; each kelvracc_... one does the same for KelvraCC archives. */

typedef struct KELVRA_C(dictionary_t) KELVRA_C(dictionary_t);
typedef struct KELVRA_C(writer_t) KELVRA_C(writer_t);
typedef struct KELVRA_C(reader_t) KELVRA_C(reader_t);
typedef struct KELVRA_C(packer_t) KELVRA_C(packer_t);

/* "1.0.0"; the variant, "Kelvra" (or "KelvraCC"); the first bytes of every
 * archive, "Kelvra44" (or "KelvraCC44"). */
KELVRA_C_EXPORT const char* KELVRA_C(version)(void);
KELVRA_C_EXPORT const char* KELVRA_C(variant)(void);
KELVRA_C_EXPORT const char* KELVRA_C(magic)(void);
/* Frees a message or a buffer this interface made. */
KELVRA_C_EXPORT void KELVRA_C(free)(void* p);

/* Loads the word list at path; NULL: the one found as the programs find
 * theirs, kelvra.dic in the folder of the library (the shared library, or
 * the program a static one is linked into), then ../share/kelvra/ from
 * there. */
KELVRA_C_EXPORT int KELVRA_C(dictionary_load)(const char* path, KELVRA_C(dictionary_t)** out,
                                              char** errmsg);
/* The path kelvra_dictionary_load(NULL, ...) loads; free it with kelvra_free. */
KELVRA_C_EXPORT char* KELVRA_C(dictionary_default_path)(void);
/* The same rule for a package that keeps this library elsewhere (the Python
 * package does): kelvra.dic in folder, else the installed list at installed,
 * a path relative to folder (NULL: "../share/kelvra/kelvra.dic"), when that
 * one exists. Free it with kelvra_free. */
KELVRA_C_EXPORT char* KELVRA_C(dictionary_path_in)(const char* folder, const char* installed);
/* Frees the handle; writers and readers made with it keep the word list. */
KELVRA_C_EXPORT void KELVRA_C(dictionary_free)(KELVRA_C(dictionary_t)* d);

/* One-shot: codes size bytes at data as an archive of one member named
 * "-" (as the programs name standard input) at the level, with threads
 * coding threads (0: the machine's choice); *out gets a buffer made with
 * malloc (free with kelvra_free), *out_size its length. */
KELVRA_C_EXPORT int KELVRA_C(compress)(const KELVRA_C(dictionary_t)* d, const void* data,
                                       size_t size, int level, int threads, void** out,
                                       size_t* out_size, char** errmsg);
/* One-shot, with the writer's settings: as kelvra_compress, the count
 * settings applied in order over a writer's defaults (level 5, one thread,
 * the library's block size, a plain archive for one block), each checked
 * as kelvra_writer_set checks it. */
KELVRA_C_EXPORT int KELVRA_C(compress_settings)(const KELVRA_C(dictionary_t)* d, const void* data,
                                                size_t size, const kelvra_setting* settings,
                                                size_t count, void** out, size_t* out_size,
                                                char** errmsg);
/* One-shot: the bytes of every member of the archive at data, one after
 * another. A damaged archive fails and gives no bytes. */
KELVRA_C_EXPORT int KELVRA_C(decompress)(const KELVRA_C(dictionary_t)* d, const void* data,
                                         size_t size, void** out, size_t* out_size, char** errmsg);

/* Streaming writer: an archive of one member, its bytes pushed in pieces,
 * of any total length. Bytes that end within one block give the archive
 * kelvra_compress gives of them; more become a block container, whose
 * blocks go to write(opaque, ...) in order as they are coded (at most one
 * block is held besides those being coded). */
KELVRA_C_EXPORT int KELVRA_C(writer_create)(const KELVRA_C(dictionary_t)* d, kelvra_write_fn write,
                                            void* opaque, KELVRA_C(writer_t)** out, char** errmsg);
/* A setting (kelvra_param), before the first kelvra_writer_push. */
KELVRA_C_EXPORT int KELVRA_C(writer_set)(KELVRA_C(writer_t)* w, int param, int64_t value,
                                         char** errmsg);
/* The member's name in the archive (default "-"), before the first push. */
KELVRA_C_EXPORT int KELVRA_C(writer_set_name)(KELVRA_C(writer_t)* w, const char* name,
                                              char** errmsg);
KELVRA_C_EXPORT int KELVRA_C(writer_push)(KELVRA_C(writer_t)* w, const void* data, size_t size,
                                          char** errmsg);
/* Codes what is left and completes the archive; the writer takes no more. */
KELVRA_C_EXPORT int KELVRA_C(writer_finish)(KELVRA_C(writer_t)* w, char** errmsg);
/* Who may stop push and finish (NULL: nobody), asked at least once per
 * block and per MiB coded; a writer stopped so takes no more. Any time. */
KELVRA_C_EXPORT int KELVRA_C(writer_set_cancel)(KELVRA_C(writer_t)* w, kelvra_cancel_fn cancelled,
                                                void* opaque, char** errmsg);
/* The member's length and the archive's size so far. */
KELVRA_C_EXPORT int64_t KELVRA_C(writer_input_bytes)(const KELVRA_C(writer_t)* w);
KELVRA_C_EXPORT int64_t KELVRA_C(writer_output_bytes)(const KELVRA_C(writer_t)* w);
/* Frees the writer; an unfinished archive is dropped. */
KELVRA_C_EXPORT void KELVRA_C(writer_free)(KELVRA_C(writer_t)* w);

/* Writer of an archive of files, as the programs pack them: each file
 * added is a member with its mode and modification time, a folder a folder
 * entry (named with a trailing '/'; its contents are added one by one), a
 * symbolic link a link. Settings as for kelvra_writer_set (a new packer
 * codes in one thread, a plain archive for one block). Adding examines the
 * file; writing codes every member, as a block container where they pass
 * one block, onto write(opaque, ...) in order. */
KELVRA_C_EXPORT int KELVRA_C(packer_create)(const KELVRA_C(dictionary_t)* d,
                                            KELVRA_C(packer_t)** out, char** errmsg);
KELVRA_C_EXPORT int KELVRA_C(packer_set)(KELVRA_C(packer_t)* p, int param, int64_t value,
                                         char** errmsg);
/* Adds the file, folder or link at path as the member member_name (NULL:
 * path itself). A file that cannot be added fails here, and is left out. */
KELVRA_C_EXPORT int KELVRA_C(packer_add_file)(KELVRA_C(packer_t)* p, const char* path,
                                              const char* member_name, char** errmsg);
/* Codes every member added; the packer takes no more. */
KELVRA_C_EXPORT int KELVRA_C(packer_write)(KELVRA_C(packer_t)* p, kelvra_write_fn write,
                                           void* opaque, char** errmsg);
/* Who may stop kelvra_packer_write (NULL: nobody), asked at least once per
 * block and per MiB coded. Any time. */
KELVRA_C_EXPORT int KELVRA_C(packer_set_cancel)(KELVRA_C(packer_t)* p, kelvra_cancel_fn cancelled,
                                                void* opaque, char** errmsg);
KELVRA_C_EXPORT void KELVRA_C(packer_free)(KELVRA_C(packer_t)* p);

/* Streaming reader over the archive file at path (read in place), over a
 * copy of size bytes at data, or over bytes fed in pieces. With d NULL a
 * file is opened for listing only (no coding tables are taken). */
KELVRA_C_EXPORT int KELVRA_C(reader_open_file)(const KELVRA_C(dictionary_t)* d, const char* path,
                                               KELVRA_C(reader_t)** out, char** errmsg);
KELVRA_C_EXPORT int KELVRA_C(reader_open_buffer)(const KELVRA_C(dictionary_t)* d, const void* data,
                                                 size_t size, KELVRA_C(reader_t)** out,
                                                 char** errmsg);
KELVRA_C_EXPORT int KELVRA_C(reader_create)(const KELVRA_C(dictionary_t)* d,
                                            KELVRA_C(reader_t)** out, char** errmsg);
/* A reader of bytes fed in pieces that decodes them as they come, in the
 * feeding thread: kelvra_reader_read gives what the feeding so far has
 * decoded (*got 0 when nothing is ready yet): the blocks of a container as
 * each passes its checks, a plain archive's data when kelvra_reader_feed_end
 * has returned (it keeps its side stream at its end). The bytes of a feed
 * or feed_end that fails are never given. Memory stays within the decoding
 * tables, a few blocks and the data not read yet, whatever the length of
 * the stream. A stream has no member list and is not extracted. */
KELVRA_C_EXPORT int KELVRA_C(reader_create_stream)(const KELVRA_C(dictionary_t)* d,
                                                   KELVRA_C(reader_t)** out, char** errmsg);
/* Feeds archive bytes to a reader made by kelvra_reader_create or
 * kelvra_reader_create_stream; feed_end says there are no more. */
KELVRA_C_EXPORT int KELVRA_C(reader_feed)(KELVRA_C(reader_t)* r, const void* data, size_t size,
                                          char** errmsg);
KELVRA_C_EXPORT int KELVRA_C(reader_feed_end)(KELVRA_C(reader_t)* r, char** errmsg);
/* Takes up to capacity bytes of the members' data, one member after
 * another, into buffer; *got is how many. Blocks until bytes are there,
 * the data ends (*got 0, kelvra_reader_eof 1) or, for a fed reader, more
 * input is needed (*got 0, kelvra_reader_eof 0). The last piece of each
 * member is held back until its checks agree: a damaged member fails here
 * before it ends. */
KELVRA_C_EXPORT int KELVRA_C(reader_read)(KELVRA_C(reader_t)* r, void* buffer, size_t capacity,
                                          size_t* got, char** errmsg);
KELVRA_C_EXPORT int KELVRA_C(reader_eof)(const KELVRA_C(reader_t)* r);
/* Who may stop read and extract (NULL: nobody): asked every tenth of a
 * second while read waits for decoded bytes, and at least once per block
 * while extract decodes a block container (a plain archive's extraction
 * runs to its end). A read stopped so has taken nothing and may be called
 * again; a stopped extraction leaves the members it completed. Any time. */
KELVRA_C_EXPORT int KELVRA_C(reader_set_cancel)(KELVRA_C(reader_t)* r, kelvra_cancel_fn cancelled,
                                                void* opaque, char** errmsg);

/* The member list, once the header is read (at once for a file or a
 * buffer, for a fed reader once kelvra_reader_feed_end has returned;
 * before, member_count fails with KELVRA_INVALID_ARGUMENT): count, and for
 * member i its name (valid while the reader lives; NULL past the end) and
 * length (-1 past the end); attributes give 1 and fill mode (permission
 * bits) and mtime (seconds since 1970) where the archive stores them, else
 * 0. */
KELVRA_C_EXPORT int KELVRA_C(reader_member_count)(const KELVRA_C(reader_t)* r, size_t* count,
                                                  char** errmsg);
KELVRA_C_EXPORT const char* KELVRA_C(reader_member_name)(const KELVRA_C(reader_t)* r, size_t i);
KELVRA_C_EXPORT int64_t KELVRA_C(reader_member_length)(const KELVRA_C(reader_t)* r, size_t i);
KELVRA_C_EXPORT int KELVRA_C(reader_member_attributes)(const KELVRA_C(reader_t)* r, size_t i,
                                                       uint32_t* mode, int64_t* mtime);
/* Extracts the members into files below folder (NULL or "": the current
 * folder; made when missing) under their stored names, as the programs
 * do: names with a ".." component or through a symbolic link are not
 * written (the call then fails with KELVRA_NOT_RESTORED, see below),
 * nothing existing is replaced without KELVRA_EXTRACT_REPLACE.
 * selected: NULL for every member, or count flags, nonzero for the members
 * to write. Instead of kelvra_reader_read, on a reader not yet read. */
KELVRA_C_EXPORT int KELVRA_C(reader_extract)(KELVRA_C(reader_t)* r, const char* folder,
                                             unsigned flags, const unsigned char* selected,
                                             size_t count, char** errmsg);
/* After kelvra_reader_extract: the name of the i-th member it did not
 * write, as the programs name it (valid while the reader lives); NULL past
 * the last. A member not written makes the extraction fail with
 * KELVRA_NOT_RESTORED once every other member is written, its message the
 * programs' lines ("NAME: name has a '..' component, skipping...", ...,
 * "2 members not restored"). */
KELVRA_C_EXPORT const char* KELVRA_C(reader_not_restored)(const KELVRA_C(reader_t)* r, size_t i);
/* Frees the reader, stopping its decoding. */
KELVRA_C_EXPORT void KELVRA_C(reader_free)(KELVRA_C(reader_t)* r);
