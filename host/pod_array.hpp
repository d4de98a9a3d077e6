// A growable array of trivially copyable values, for the engine's own tables
// and stacks: its inline members are plain loads and stores, and growing is
// one out-of-line function shared by every element type (no std::vector
// machinery compiled per type).
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace zarn_derive {

// Moves `size` elements of `elem` bytes into new memory with room for at
// least `size + more` of them (capacity doubled at least, 8 at the least),
// frees the old memory and updates `*capacity`. Throws std::bad_alloc when
// the memory cannot be had.
void* pod_grow(void* data, size_t size, size_t* capacity, size_t elem, size_t more);
// Frees memory that pod_grow gave.
void pod_free(void* data) noexcept;

// What every PodArray holds, untyped, with the members that do not depend on
// the element type: compiled once for all of them.
class PodBuffer {
 public:
  PodBuffer(const PodBuffer&) = delete;
  PodBuffer& operator=(const PodBuffer&) = delete;

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void pop() { --size_; }
  // Pops down to `n` elements (nothing when there are no more).
  void truncate(size_t n) {
    if (n < size_) size_ = n;
  }
  void clear() { size_ = 0; }
  // Empties the array and gives its memory back.
  void release() noexcept;

 protected:
  PodBuffer() = default;
  ~PodBuffer();
  // Room for `more` elements of `elem` bytes beyond the size.
  void grow(size_t elem, size_t more);
  void swap_with(PodBuffer& other) noexcept;

  void* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

template <class T>
class PodArray : public PodBuffer {
  // Elements are moved as bytes and never destroyed.
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  PodArray() = default;

  T* data() { return static_cast<T*>(data_); }
  const T* data() const { return static_cast<const T*>(data_); }
  T& operator[](size_t i) { return data()[i]; }
  const T& operator[](size_t i) const { return data()[i]; }
  T& back() { return data()[size_ - 1]; }
  const T& back() const { return data()[size_ - 1]; }

  void push(const T& value) {
    if (size_ == capacity_) grow(sizeof(T), 1);
    data()[size_++] = value;
  }
  // Makes room for `n` more elements at the end and returns the first of
  // them, for the caller to fill (their values are unset until then).
  T* extend(size_t n) {
    if (capacity_ - size_ < n) grow(sizeof(T), n);
    T* at = data() + size_;
    size_ += n;
    return at;
  }
  // Room for at least `count` elements without moving the memory.
  void reserve(size_t count) {
    if (capacity_ < count) grow(sizeof(T), count - size_);
  }
  // `n` elements of `value` (grown when the capacity is smaller).
  void assign(size_t n, const T& value) {
    size_ = 0;
    if (capacity_ < n) grow(sizeof(T), n);
    for (size_t i = 0; i < n; ++i) data()[i] = value;
    size_ = n;
  }
  // Swaps contents with `other`.
  void swap(PodArray& other) noexcept { swap_with(other); }
};

}  // namespace zarn_derive
