#include "syntax/stack.hpp"

#include <pthread.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdint>

#if defined(__SANITIZE_ADDRESS__)
#define ZARN_FIBER_ANNOTATIONS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZARN_FIBER_ANNOTATIONS 1
#endif
#endif
#ifdef ZARN_FIBER_ANNOTATIONS
#include <sanitizer/common_interface_defs.h>
#endif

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

// The end of the stack being run on: 0 until looked up; the deep stack's
// while a body runs there. A thread's stack does not move.
thread_local std::uintptr_t stack_end = 0;

// This thread's deep stack: a guard page at its low end, then `kDeepStackSize`
// bytes, mapped at first use and unmapped when the thread ends.
struct DeepStack {
  void* mapping = nullptr;
  std::size_t mapped = 0;
  bool failed = false;  // mapping was refused: not asked again
  bool running = false;
  ucontext_t caller{};
  ucontext_t callee{};
  void (*body)(void*) = nullptr;
  void* arg = nullptr;
#ifdef ZARN_FIBER_ANNOTATIONS
  const void* caller_bottom = nullptr;
  std::size_t caller_size = 0;
#endif

  DeepStack() = default;
  DeepStack(const DeepStack&) = delete;
  DeepStack& operator=(const DeepStack&) = delete;
  ~DeepStack() {
    if (mapping != nullptr) ::munmap(mapping, mapped);
  }

  unsigned char* low() const { return static_cast<unsigned char*>(mapping) + (mapped - kDeepStackSize); }

  bool map() {
    if (mapping != nullptr) return true;
    if (failed) return false;
    auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    std::size_t size = kDeepStackSize + page;
    void* m = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK,
                     -1, 0);
    if (m == MAP_FAILED) {
      failed = true;
      return false;
    }
    // Running off the low end faults instead of writing into a neighbour.
    ::mprotect(m, page, PROT_NONE);
    mapping = m;
    mapped = size;
    return true;
  }
};

thread_local DeepStack deep_stack;

void enter_deep_stack() {
  DeepStack& d = deep_stack;
#ifdef ZARN_FIBER_ANNOTATIONS
  __sanitizer_finish_switch_fiber(nullptr, &d.caller_bottom, &d.caller_size);
#endif
  d.body(d.arg);
#ifdef ZARN_FIBER_ANNOTATIONS
  // This context ends here: nothing of its stack is kept.
  __sanitizer_start_switch_fiber(nullptr, d.caller_bottom, d.caller_size);
#endif
  // Returning resumes `caller` (uc_link).
}

}  // namespace

std::size_t stack_left() {
  if (stack_end == 0) stack_end = find_stack_end();
  std::uintptr_t here = frame_address();
  return here > stack_end ? here - stack_end : 0;
}

bool run_on_deep_stack(void (*body)(void*), void* arg) noexcept {
  DeepStack& d = deep_stack;
  if (d.running) {
    body(arg);
    return true;
  }
  // A context that starts `enter_deep_stack` at the top of the stack and
  // resumes `caller` when it returns, made anew for every run: makecontext
  // keeps part of its state on the stack it sets up, which a run overwrites.
  if (!d.map() || ::getcontext(&d.callee) != 0) return false;
  d.callee.uc_stack.ss_sp = d.low();
  d.callee.uc_stack.ss_size = kDeepStackSize;
  d.callee.uc_link = &d.caller;
  ::makecontext(&d.callee, &enter_deep_stack, 0);
  d.body = body;
  d.arg = arg;
  std::uintptr_t thread_end = stack_end;
  stack_end = reinterpret_cast<std::uintptr_t>(d.low());
  d.running = true;
#ifdef ZARN_FIBER_ANNOTATIONS
  void* fake_stack = nullptr;
  __sanitizer_start_switch_fiber(&fake_stack, d.low(), kDeepStackSize);
#endif
  int rc = ::swapcontext(&d.caller, &d.callee);
#ifdef ZARN_FIBER_ANNOTATIONS
  __sanitizer_finish_switch_fiber(fake_stack, nullptr, nullptr);
#endif
  d.running = false;
  stack_end = thread_end;
  return rc == 0;
}

}  // namespace zarn_derive::syntax
