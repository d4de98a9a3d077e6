// The growth of every PodArray.
#include "host/pod_array.hpp"

#include <cstdlib>
#include <cstring>
#include <new>

namespace zarn_derive {

void* pod_grow(void* data, size_t size, size_t* capacity, size_t elem, size_t more) {
  const size_t most = SIZE_MAX / 2 / elem;
  if (more > most || size > most - more) throw std::bad_alloc();
  size_t room = *capacity * 2;
  if (room < size + more) room = size + more;
  if (room < 8) room = 8;
  if (room > most) room = most;
  void* grown = std::malloc(room * elem);
  if (grown == nullptr) throw std::bad_alloc();
  if (size != 0) std::memcpy(grown, data, size * elem);
  std::free(data);
  *capacity = room;
  return grown;
}

void pod_free(void* data) noexcept { std::free(data); }

}  // namespace zarn_derive
