/* Packs a short English text with Kelvra's C interface, in both variants:
 * in one call (kelvracc_compress / kelvracc_decompress) and as a stream
 * (kelvra_writer_push / kelvra_reader_read), and checks that it comes back
 * unchanged. Links both shared libraries, libkelvra_c and libkelvracc_c.
 *   example_roundtrip_c [WORD_LIST]   (default: the one found as the programs find theirs)
 */
#include <kelvra/kelvra_c.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char kText[] =
    "The river was low that summer, and the boats that used to carry grain\n"
    "down to the coast stood on the mud below the town. Every morning the\n"
    "old ferryman walked out to look at the water, and every evening he\n"
    "told the people in the inn that the rain would come within the week.\n";

/* The format adds no line break after the message, so a NULL message is replaced by one. free()
   accepts NULL, and the fixed return value lets callers write return failed(...). */
static int failed(const char* what, int code, char* message) {
  fprintf(stderr, "%s failed (code %d): %s", what, code, message != NULL ? message : "\n");
  free(message);
  return 1;
}

/* The archive as the writer makes it, in a growing buffer. */
struct Buffer {
  /* Starts as NULL with size 0, which realloc treats as a first allocation; streamed() frees it at
     its end. */
  unsigned char* data;
  size_t size;
};

/* The writer's output callback: opaque is the struct Buffer given to kelvra_writer_create, and a
   nonzero result reports failure. The result of realloc goes into a separate pointer, because on
   failure the old block is still valid and must stay reachable through b->data. */
static int append(void* opaque, const void* data, size_t size) {
  struct Buffer* b = (struct Buffer*)opaque;
  unsigned char* grown = (unsigned char*)realloc(b->data, b->size + size);
  if (grown == NULL) return 1;
  memcpy(grown + b->size, data, size);
  b->data = grown;
  b->size += size;
  return 0;
}

/* KelvraCC in one call each way. */
static int oneShot(const char* wordList) {
  kelvracc_dictionary_t* words = NULL;
  char* message = NULL;
  void* archive = NULL;
  void* restored = NULL;
  size_t archiveSize = 0, restoredSize = 0;
  int code = kelvracc_dictionary_load(wordList, &words, &message);
  if (code != KELVRA_OK) return failed("Loading the word list", code, message);
  code = kelvracc_compress(words, kText, strlen(kText), 5, 1, &archive, &archiveSize, &message);
  if (code != KELVRA_OK) return failed("kelvracc_compress", code, message);
  code = kelvracc_decompress(words, archive, archiveSize, &restored, &restoredSize, &message);
  if (code != KELVRA_OK) return failed("kelvracc_decompress", code, message);
  /* The size is compared first, so memcmp runs only when both sides hold that many bytes. */
  if (restoredSize != strlen(kText) || memcmp(restored, kText, restoredSize) != 0) {
    fprintf(stderr, "%s: the text came back changed\n", kelvracc_variant());
    return 1;
  }
  /* A damaged archive fails, and gives no bytes. */
  ((unsigned char*)archive)[archiveSize / 2] ^= 0x20;
  /* The line above flipped one bit of the middle byte; in an archive of 200 bytes that would be
     byte 100. The results go into separate variables so that restored still points to the good
     copy, which is freed below. */
  void* damaged = NULL;
  size_t damagedSize = 0;
  code = kelvracc_decompress(words, archive, archiveSize, &damaged, &damagedSize, &message);
  /* Here success is the error: the test passes only when decompression reports a failure. */
  if (code == KELVRA_OK) {
    fprintf(stderr, "%s: a damaged archive was taken\n", kelvracc_variant());
    return 1;
  }
  /* The expected failure may have left a message, which is released here because failed() is not
     called for it. */
  kelvracc_free(message);
  printf("%s %s: %zu bytes of text in an archive of %zu bytes, restored unchanged\n",
         kelvracc_variant(), kelvracc_version(), strlen(kText), archiveSize);
  kelvracc_free(archive);
  kelvracc_free(restored);
  kelvracc_dictionary_free(words);
  return 0;
}

/* Kelvra as a stream: the text pushed in pieces, read back in pieces. */
static int streamed(const char* wordList) {
  kelvra_dictionary_t* words = NULL;
  kelvra_writer_t* writer = NULL;
  kelvra_reader_t* reader = NULL;
  struct Buffer archive = {NULL, 0};
  /* sizeof counts the terminating NUL, so the buffer has one byte more than the text. A member one
     byte too long would therefore show up in restoredSize. */
  char restored[sizeof kText];
  size_t restoredSize = 0, got = 0, count = 0;
  char* message = NULL;
  int code = kelvra_dictionary_load(wordList, &words, &message);
  if (code != KELVRA_OK) return failed("Loading the word list", code, message);
  /* append receives &archive on each call, so the struct must outlive the writer's use of it. */
  code = kelvra_writer_create(words, append, &archive, &writer, &message);
  /* Each step runs only while code is still KELVRA_OK, so the first failure's code and message
     reach the single check after finish. */
  if (code == KELVRA_OK) code = kelvra_writer_set(writer, KELVRA_PARAM_LEVEL, 3, &message);
  if (code == KELVRA_OK) code = kelvra_writer_set_name(writer, "river.txt", &message);
  for (size_t at = 0; code == KELVRA_OK && at < strlen(kText); at += 50) {
    /* The text has 275 bytes: five pushes of 50, then at = 250 leaves 25 for the sixth. */
    size_t n = strlen(kText) - at < 50 ? strlen(kText) - at : 50;
    code = kelvra_writer_push(writer, kText + at, n, &message);
  }
  /* The archive is complete only after finish, so the buffer is not opened before it. */
  if (code == KELVRA_OK) code = kelvra_writer_finish(writer, &message);
  if (code != KELVRA_OK) return failed("Writing", code, message);
  kelvra_writer_free(writer);

  code = kelvra_reader_open_buffer(words, archive.data, archive.size, &reader, &message);
  if (code == KELVRA_OK) code = kelvra_reader_member_count(reader, &count, &message);
  if (code != KELVRA_OK) return failed("Opening", code, message);
  /* The count is checked first, so that member 0 is known to exist when its name and length are
     asked for. */
  if (count != 1 || strcmp(kelvra_reader_member_name(reader, 0), "river.txt") != 0 ||
      kelvra_reader_member_length(reader, 0) != (int64_t)strlen(kText)) {
    fprintf(stderr, "%s: the member list is wrong\n", kelvra_variant());
    return 1;
  }
  /* Reads until a call yields 0 bytes or the buffer is full. If each read fills its request, four
     reads of 64 reach 256, the next asks for the 20 bytes left and gets 19, and the last asks for
     1 and gets 0. */
  do {
    code = kelvra_reader_read(
        reader, restored + restoredSize,
        64 < sizeof restored - restoredSize ? 64 : sizeof restored - restoredSize, &got, &message);
    restoredSize += got;
  } while (code == KELVRA_OK && got != 0 && restoredSize < sizeof restored);
  if (code != KELVRA_OK) return failed("Reading", code, message);
  /* The reader must also report the end, so matching bytes alone do not pass. */
  if (!kelvra_reader_eof(reader) || restoredSize != strlen(kText) ||
      memcmp(restored, kText, restoredSize) != 0) {
    fprintf(stderr, "%s: the text came back changed\n", kelvra_variant());
    return 1;
  }
  printf("%s %s: %zu bytes of text pushed into an archive of %zu bytes, read back unchanged\n",
         kelvra_variant(), kelvra_version(), strlen(kText), archive.size);
  /* The reader goes before the archive bytes it was opened on, and the word list last. */
  kelvra_reader_free(reader);
  free(archive.data);
  kelvra_dictionary_free(words);
  return 0;
}

int main(int argc, char** argv) {
  const char* wordList = argc > 1 ? argv[1] : NULL;
  /* The streamed test runs only if oneShot returned 0, and || turns the outcome into an exit
     status of 0 or 1. */
  return oneShot(wordList) || streamed(wordList);
}
