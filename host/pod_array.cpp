// The growth of every PodArray.
#include "host/pod_array.hpp"

#include <cstdlib>
#include <cstring>
#include <new>

namespace zarn_derive {

void* pod_grow(void* data, size_t size, size_t* capacity, size_t elem, size_t more) {
  // Halving SIZE_MAX keeps both `room * elem` and the doubling below from wrapping; the check
  // subtracts because `size + more` could itself wrap.
  const size_t most = SIZE_MAX / 2 / elem;
  if (more > most || size > most - more) throw std::bad_alloc();
  // A full array of 8 asked for 1 more gets 16; asked for 20 more, it gets 28.
  size_t room = *capacity * 2;
  if (room < size + more) room = size + more;
  if (room < 8) room = 8;
  if (room > most) room = most;
  void* grown = std::malloc(room * elem);
  if (grown == nullptr) throw std::bad_alloc();
  // Before the first growth `data` is null, which memcpy must not be given even for 0 bytes.
  if (size != 0) std::memcpy(grown, data, size * elem);
  std::free(data);
  *capacity = room;
  return grown;
}

void pod_free(void* data) noexcept { std::free(data); }

PodBuffer::~PodBuffer() { pod_free(data_); }

void PodBuffer::release() noexcept {
  pod_free(data_);
  // Nulled so that the destructor does not free the block twice.
  data_ = nullptr;
  size_ = capacity_ = 0;
}

void PodBuffer::grow(size_t elem, size_t more) { data_ = pod_grow(data_, size_, &capacity_, elem, more); }

void PodBuffer::swap_with(PodBuffer& other) noexcept {
  void* data = data_;
  size_t size = size_;
  size_t capacity = capacity_;
  data_ = other.data_;
  size_ = other.size_;
  capacity_ = other.capacity_;
  other.data_ = data;
  other.size_ = size;
  other.capacity_ = capacity;
}

}  // namespace zarn_derive
