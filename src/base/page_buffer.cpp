/*
 * Keeps a growable byte buffer in a malloc block or an anonymous mapping, with mapped_ recording
 * which of the two must free it. append() and resize() both get room through reserve(), which
 * copies the filled bytes into a new block and frees the old one through release(). Pointers taken
 * from data() are therefore invalid after a growth. A move hands over the block and leaves the
 * source empty.
 */
#include "base/page_buffer.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace kelvra {

namespace {

constexpr size_t kPage = size_t{1} << 12;

// Rounds up to whole pages, so 4097 becomes 8192. Near SIZE_MAX the sum wraps to a small value,
// which reserve() notices as room < n.
size_t pagesFor(size_t bytes) { return (bytes + kPage - 1) & ~(kPage - 1); }

}  // namespace

PageBuffer::PageBuffer(PageBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      mapped_(std::exchange(other.mapped_, false)) {}

PageBuffer& PageBuffer::operator=(PageBuffer&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    mapped_ = std::exchange(other.mapped_, false);
  }
  return *this;
}

void PageBuffer::reserve(size_t n) {
  if (n <= capacity_) return;
  uint8_t* fresh;
  size_t room;
  const bool map = n >= kMapFrom;
  if (map) {
    room = pagesFor(n);
    if (room < n) throw std::bad_alloc();
    void* p = mmap(nullptr, room, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    fresh = static_cast<uint8_t*>(p);
  } else {
    room = n;
    fresh = static_cast<uint8_t*>(std::malloc(room));
    if (fresh == nullptr) throw std::bad_alloc();
  }
  if (size_ > 0) std::memcpy(fresh, data_, size_);
  // release() zeroes size_, so the size is kept aside.
  const size_t size = size_;
  release();
  data_ = fresh;
  size_ = size;
  capacity_ = room;
  mapped_ = map;
}

void PageBuffer::append(const void* bytes, size_t n) {
  if (n == 0) return;
  if (n > capacity_ - size_) {
    if (n > SIZE_MAX - size_) throw std::bad_alloc();
    const size_t need = size_ + n;
    // Doubles where that covers need, else takes need exactly: a full 100 bytes plus 50 gives 200,
    // plus 300 gives 400.
    reserve(capacity_ > need / 2 && capacity_ <= SIZE_MAX / 2 ? 2 * capacity_ : need);
  }
  std::memcpy(data_ + size_, bytes, n);
  size_ += n;
}

void PageBuffer::resize(size_t n) {
  reserve(n);
  if (n > size_) std::memset(data_ + size_, 0, n - size_);
  size_ = n;
}

void PageBuffer::release() {
  if (data_ != nullptr) {
    if (mapped_) {
      munmap(data_, capacity_);
    } else {
      std::free(data_);
    }
  }
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
  mapped_ = false;
}

}  // namespace kelvra
