// Inputs as deep as they are long, and threads with a stack of a chosen size,
// for the tests that no input overflows the stack.
#pragma once

#include <pthread.h>
#include <sys/mman.h>

#include <cstddef>
#include <cstring>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "syntax/stack.hpp"

namespace zarn_derive::testing {

// The length of the long chains. Sanitized debug builds run the parser about
// fifteen times slower: there a tenth, still ten times what overflowed the
// stack under them before trees were torn down without recursion.
inline constexpr std::size_t kChainTerms = syntax::kSanitizedFrames ? 100'000 : 1'000'000;

// One expression of `terms` operators in a row, each applied to all before
// it: postfix operators (`.max(1)`, `.0`, `[0]`, `.b`, `?`), then casts, then
// a sum. Its tree is as deep as the expression is long.
inline std::string operator_chain(std::size_t terms) {
  static const char* const kPostfix[] = {".max(1)", ".0", "[0]", ".b", "?"};
  std::string out = "x";
  const std::size_t postfix = terms * 5 / 7, casts = terms / 7, sums = terms - postfix - casts;
  for (std::size_t i = 0; i < postfix; ++i) out += kPostfix[i % 5];
  for (std::size_t i = 0; i < casts; ++i) out += " as usize";
  for (std::size_t i = 0; i < sums; ++i) out += " + 1";
  return out;
}

// `text` `n` times.
inline std::string repeat(std::string_view text, std::size_t n) {
  std::string out;
  out.reserve(text.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += text;
  return out;
}

namespace detail {

constexpr unsigned char kPaint = 0xA5;

// Read past what the sanitizer knows of the thread that is gone.
[[gnu::no_sanitize_address]] inline std::size_t untouched(const unsigned char* low, std::size_t size) {
  std::size_t n = 0;
  while (n < size && low[n] == kPaint) ++n;
  return n;
}

struct Job {
  const std::function<void()>* body;
  std::exception_ptr error;
};

inline void* run_job(void* arg) {
  Job& job = *static_cast<Job*>(arg);
  try {
    (*job.body)();
  } catch (...) {
    job.error = std::current_exception();
  }
  return nullptr;
}

}  // namespace detail

// Runs `body` on a new thread whose stack is `size` bytes and returns how many
// bytes at the stack's far end it never touched (the stack is painted before).
// Token trees belong to the thread that made them: `body` makes its own. An
// exception from `body` comes back here.
inline std::size_t run_on_stack(std::size_t size, const std::function<void()>& body) {
  void* stack = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (stack == MAP_FAILED) throw std::runtime_error("cannot map a stack");
  std::memset(stack, detail::kPaint, size);
  detail::Job job{&body, nullptr};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstack(&attr, stack, size);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, detail::run_job, &job);
  pthread_attr_destroy(&attr);
  if (rc == 0) pthread_join(thread, nullptr);
  std::size_t free = detail::untouched(static_cast<const unsigned char*>(stack), size);
  ::munmap(stack, size);
  if (rc != 0) throw std::runtime_error("cannot start a thread");
  if (job.error) std::rethrow_exception(job.error);
  return free;
}

}  // namespace zarn_derive::testing
