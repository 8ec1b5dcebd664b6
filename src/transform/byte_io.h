// Byte sources and sinks for the compression and decompression drivers.
//
// A member is read from a file or from memory (an x86-filtered image), never
// past the length listed in the archive header, and written to a file, to
// memory (an image still to be unfiltered) or to nothing (a member that
// cannot be created is decoded all the same, to stay in step).
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

namespace kelvra {

// Reads at most `limit` bytes from a FILE or a memory block.
struct InputSource {
  std::FILE* file = nullptr;
  const uint8_t* data = nullptr;  // used when file is null
  int64_t dataSize = 0;
  int64_t limit = 0;     // bytes that may be read in all
  int64_t consumed = 0;  // bytes read so far

  static InputSource fromFile(std::FILE* f, int64_t limit) {
    InputSource s;
    s.file = f;
    s.limit = limit;
    return s;
  }
  static InputSource fromMemory(const uint8_t* data, int64_t size) {
    InputSource s;
    s.data = data;
    s.dataSize = size;
    s.limit = size;
    return s;
  }

  // Next byte, or -1 at the end (limit reached, end of file or read error).
  int get() {
    if (consumed >= limit) return -1;
    int c;
    if (file != nullptr) {
      c = std::getc(file);
      if (c == EOF) return -1;
    } else {
      if (consumed >= dataSize) return -1;
      c = data[consumed];
    }
    consumed++;
    return c;
  }

  // The last two of the next `count` bytes (count >= 2), read without
  // moving the read position. False when they cannot be had.
  bool peekTail(int64_t count, int* secondLast, int* last) {
    if (count < 2 || consumed + count > limit) return false;
    if (file == nullptr) {
      if (consumed + count > dataSize) return false;
      *secondLast = data[consumed + count - 2];
      *last = data[consumed + count - 1];
      return true;
    }
    long here = std::ftell(file);
    if (here < 0 || std::fseek(file, here + static_cast<long>(count) - 2, SEEK_SET) != 0) {
      return false;
    }
    *secondLast = std::getc(file);
    *last = std::getc(file);
    bool ok = std::fseek(file, here, SEEK_SET) == 0;
    return ok && *secondLast != EOF && *last != EOF;
  }
};

// Writes to a FILE, to a memory vector, or discards (both null).
struct OutputSink {
  std::FILE* file = nullptr;
  std::vector<uint8_t>* memory = nullptr;
  int64_t written = 0;

  static OutputSink toFile(std::FILE* f) {
    OutputSink s;
    s.file = f;
    return s;
  }
  static OutputSink toMemory(std::vector<uint8_t>* v) {
    OutputSink s;
    s.memory = v;
    return s;
  }
  static OutputSink discard() { return OutputSink(); }

  void put(int c) {
    if (file != nullptr) {
      std::putc(c, file);
    } else if (memory != nullptr) {
      memory->push_back(static_cast<uint8_t>(c));
    }
    written++;
  }
};

}  // namespace kelvra
