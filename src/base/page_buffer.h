// PageBuffer: a growable byte buffer whose large stretches are pages of
// its own, mapped from the system and given back the moment it is released
// or goes away.
//
// The blocks of a container (the input of a block being packed, a block's
// archive, the decoded members of a block) are held for a while by one
// thread and dropped by another, some megabytes each. Taken from the C
// library's heap, a dropped block may stay in its thread's arena for reuse,
// so what a run holds would depend on the allocator's choices. Mapped on
// their own, what a run holds is the blocks in flight. Small buffers (below
// kMapFrom) stay on the heap, where a block of many small members would
// otherwise cost a page and a mapping each.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelvra {

class PageBuffer {
 public:
  // Buffers of at least this capacity are mapped on their own.
  static constexpr size_t kMapFrom = size_t{1} << 20;

  PageBuffer() = default;
  ~PageBuffer() { release(); }
  PageBuffer(PageBuffer&& other) noexcept;
  PageBuffer& operator=(PageBuffer&& other) noexcept;
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;

  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }

  // Room for n bytes in all (never less than the size); throws
  // std::bad_alloc when the memory cannot be had.
  void reserve(size_t n);
  // Appends n bytes, growing as a vector grows.
  void append(const void* bytes, size_t n);
  // The size set to n; bytes added are zero.
  void resize(size_t n);
  // Empty, holding no memory.
  void release();

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
  bool mapped_ = false;
};

}  // namespace kelvra
