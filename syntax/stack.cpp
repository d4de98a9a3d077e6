#include "syntax/stack.hpp"

#include <pthread.h>

#include <cstdint>

namespace zarn_derive::syntax {

namespace {

constexpr std::uintptr_t kUnknownStack = std::uintptr_t{1} << 20;

// The caller's frame: the stack pointer of the caller, near enough. The frame
// address and not the address of a local, which a sanitizer may move to a heap
// "fake stack".
[[gnu::noinline]] std::uintptr_t frame_address() {
  return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
}

std::uintptr_t find_stack_end() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    void* low = nullptr;
    std::size_t size = 0;
    int rc = pthread_attr_getstack(&attr, &low, &size);
    pthread_attr_destroy(&attr);
    if (rc == 0 && low != nullptr && size != 0) return reinterpret_cast<std::uintptr_t>(low);
  }
  std::uintptr_t here = frame_address();
  return here > kUnknownStack ? here - kUnknownStack : 0;
}

// 0 until looked up; a thread's stack does not move.
thread_local std::uintptr_t stack_end = 0;

}  // namespace

std::size_t stack_left() {
  if (stack_end == 0) stack_end = find_stack_end();
  std::uintptr_t here = frame_address();
  return here > stack_end ? here - stack_end : 0;
}

}  // namespace zarn_derive::syntax
