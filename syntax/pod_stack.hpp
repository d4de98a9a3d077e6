// A stack of plain values (trivially copyable and destructible) in one
// block that grows and is freed with the stack: what the walks, the printer
// and the cursor keep while they go, without a container's code for each
// element type. The typed face only casts; the block is managed out of line.
#pragma once

#include <cstddef>
#include <type_traits>

namespace zarn_derive::syntax {

class PodBlock {
 public:
  explicit PodBlock(std::size_t element) : element_(element) {}
  PodBlock(const PodBlock&) = delete;
  PodBlock& operator=(const PodBlock&) = delete;
  ~PodBlock();

  // Room for one more value on top (its bytes undefined).
  void* grow_one() {
    if (size_ == capacity_) reserve(size_ + 1);
    return data_ + element_ * size_++;
  }
  // Room for at least `count` values without moving the block.
  void reserve(std::size_t count);
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void* at(std::size_t i) const { return data_ + element_ * i; }
  void pop() { --size_; }
  // Pops down to `size` values (nothing when there are no more).
  void truncate(std::size_t size) {
    if (size < size_) size_ = size;
  }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  std::size_t element_;
};

template <class T>
class PodStack {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  PodStack() : block_(sizeof(T)) {}

  void push(const T& value) { *static_cast<T*>(block_.grow_one()) = value; }
  void reserve(std::size_t count) { block_.reserve(count); }
  std::size_t size() const { return block_.size(); }
  bool empty() const { return block_.empty(); }
  T* data() const { return static_cast<T*>(block_.at(0)); }
  T& operator[](std::size_t i) const { return data()[i]; }
  T& back() const { return data()[block_.size() - 1]; }
  void pop() { block_.pop(); }
  void truncate(std::size_t size) { block_.truncate(size); }
  void clear() { block_.truncate(0); }

 private:
  PodBlock block_;
};

}  // namespace zarn_derive::syntax
