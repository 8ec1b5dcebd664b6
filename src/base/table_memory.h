// TableMemory: where one coder's model tables come from.
//
// Every table a coder uses is taken here, zero-filled, and counted, so the
// memory figures of each level can be checked and a coder's whole footprint
// is known. Large tables are placed so that huge pages can back them. Each
// coder owns its own TableMemory: two coders never share a pool or a count.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelvra {

class TableMemory {
 public:
  TableMemory() = default;
  ~TableMemory();
  TableMemory(const TableMemory&) = delete;
  TableMemory& operator=(const TableMemory&) = delete;

  // Zero-filled block of the given size; throws std::bad_alloc when the
  // memory cannot be had (the archive layer turns that into a status).
  // The block lives until release() or the destruction of this object's
  // owner's tables; it must be released here, with the same size.
  void* allocate(size_t bytes);
  void release(void* block, size_t bytes);

  // Bytes handed out by allocate() and not yet released.
  size_t allocatedBytes() const { return allocated_; }

 private:
  // Middle-sized blocks are carved one after another out of shared 32 MiB
  // mappings, so that they too sit in huge pages. A mapping is returned once
  // every block carved from it has been released; its space is never reused
  // before that, so every block is fresh, zero-filled memory.
  struct Pool {
    uint8_t* base = nullptr;
    size_t used = 0;
    int liveBlocks = 0;
  };
  static constexpr int kMaxPools = 64;

  void* poolBlock(size_t bytes);
  bool releasePoolBlock(void* block);

  Pool pools_[kMaxPools];
  size_t allocated_ = 0;
};

// TableBlock: one table's memory, owned. Taken zero-filled from a coder's
// TableMemory (which already places it for huge pages) and given back when
// the block is reset or destroyed, so a table owner holds no release code of
// its own. Move-only; an empty block holds nothing.
class TableBlock {
 public:
  TableBlock() = default;
  TableBlock(TableMemory& memory, size_t bytes)
      : memory_(&memory), data_(static_cast<uint8_t*>(memory.allocate(bytes))), bytes_(bytes) {}
  ~TableBlock() { reset(); }
  TableBlock(TableBlock&& other) noexcept
      : memory_(other.memory_), data_(other.data_), bytes_(other.bytes_) {
    other.memory_ = nullptr;
    other.data_ = nullptr;
    other.bytes_ = 0;
  }
  TableBlock& operator=(TableBlock&& other) noexcept {
    if (this != &other) {
      reset();
      memory_ = other.memory_;
      data_ = other.data_;
      bytes_ = other.bytes_;
      other.memory_ = nullptr;
      other.data_ = nullptr;
      other.bytes_ = 0;
    }
    return *this;
  }
  TableBlock(const TableBlock&) = delete;
  TableBlock& operator=(const TableBlock&) = delete;

  // Gives the memory back; the block is empty afterwards.
  void reset() {
    if (memory_ != nullptr) memory_->release(data_, bytes_);
    memory_ = nullptr;
    data_ = nullptr;
    bytes_ = 0;
  }

  uint8_t* data() const { return data_; }
  template <typename T>
  T* as() const {
    return reinterpret_cast<T*>(data_);
  }
  size_t bytes() const { return bytes_; }
  bool empty() const { return data_ == nullptr; }

 private:
  TableMemory* memory_ = nullptr;
  uint8_t* data_ = nullptr;
  size_t bytes_ = 0;
};

}  // namespace kelvra
