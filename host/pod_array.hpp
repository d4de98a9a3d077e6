// A growable array of trivially copyable values for the host's own tables:
// its inline members are plain loads and stores, and growing is one
// out-of-line function shared by every element type (no std::vector
// machinery compiled per type).
#pragma once

#include <cstddef>
#include <cstdint>

namespace zarn_derive {

// Moves `size` elements of `elem` bytes into new memory with room for at
// least `size + more` of them (capacity doubled at least, 8 at the least),
// frees the old memory and updates `*capacity`. Throws std::bad_alloc when
// the memory cannot be had.
void* pod_grow(void* data, size_t size, size_t* capacity, size_t elem, size_t more);
// Frees memory that pod_grow gave.
void pod_free(void* data) noexcept;

template <class T>
class PodArray {
 public:
  PodArray() = default;
  PodArray(const PodArray&) = delete;
  PodArray& operator=(const PodArray&) = delete;
  ~PodArray() { pod_free(data_); }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }
  T& back() { return data_[size_ - 1]; }

  void push(const T& value) {
    if (size_ == capacity_) grow(1);
    data_[size_++] = value;
  }
  void pop() { --size_; }
  // Makes room for `n` more elements at the end and returns the first of
  // them, for the caller to fill (their values are unset until then).
  T* extend(size_t n) {
    if (capacity_ - size_ < n) grow(n);
    T* at = data_ + size_;
    size_ += n;
    return at;
  }
  // Keeps the first `n` elements (n at most the size).
  void shrink_to(size_t n) { size_ = n; }
  void clear() { size_ = 0; }
  // Empties the array and gives its memory back.
  void release() {
    pod_free(data_);
    data_ = nullptr;
    size_ = capacity_ = 0;
  }
  // `n` elements of `value` (grown when the capacity is smaller).
  void assign(size_t n, const T& value) {
    size_ = 0;
    if (capacity_ < n) grow(n);
    for (size_t i = 0; i < n; ++i) data_[i] = value;
    size_ = n;
  }
  // Swaps contents with `other`.
  void swap(PodArray& other) {
    T* d = data_;
    size_t s = size_, c = capacity_;
    data_ = other.data_;
    size_ = other.size_;
    capacity_ = other.capacity_;
    other.data_ = d;
    other.size_ = s;
    other.capacity_ = c;
  }

 private:
  void grow(size_t more) { data_ = static_cast<T*>(pod_grow(data_, size_, &capacity_, sizeof(T), more)); }
  T* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace zarn_derive
