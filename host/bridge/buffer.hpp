// The 40-byte record in which bytes cross between compiler and plug-in. A buffer
// carries the reserve and drop functions of the side that allocated it and is
// grown and released only through them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zarn_derive {

extern "C" {
struct Buffer {
  uint8_t* data;
  size_t len;
  size_t capacity;
  Buffer (*reserve)(Buffer, size_t);
  void (*drop)(Buffer);
};
}
static_assert(sizeof(Buffer) == 40);

}  // namespace zarn_derive
