// The stack this thread has left, and a deep stack to run on. The parser
// bounds its nesting by a count of levels and, below that, by the stack left:
// how deep the stack lets it go depends on the thread it runs on (the
// compiler's, a tool's main thread) and on how large the build makes frames.
// An entry that must take every depth up to the count runs on the deep stack.
#pragma once

#include <cstddef>

namespace zarn_derive::syntax {

// Whether this build puts AddressSanitizer's redzones around locals, which
// makes frames several times as large (GCC and Clang say so differently).
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitizedFrames = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kSanitizedFrames = true;
#else
inline constexpr bool kSanitizedFrames = false;
#endif
#else
inline constexpr bool kSanitizedFrames = false;
#endif

// Bytes between the caller's frame and the end of the stack it runs on (which
// grows down): the deep stack's while `run_on_deep_stack` runs there, else this
// thread's, whose end comes from its stack bounds, looked up once per thread;
// when they cannot be had, 1 MiB below the frame of the first call.
std::size_t stack_left();

// The size of the deep stack: room for the parser's deepest nesting
// (`kMaxNesting` in cursor.hpp) at the largest frames an unoptimised build
// makes (some 12 KiB a level at -O0 for the costliest shapes), with the
// reserve below it. Mapped without reserving memory: only what a derive
// touches is ever backed.
inline constexpr std::size_t kDeepStackSize = std::size_t{1} << 30;

// Runs `body(arg)` on this thread's deep stack, mapped at the first call and
// kept until the thread ends, and returns true; returns false without running
// it when the stack cannot be mapped. Same thread, other stack: thread-local
// state (the bridge, the symbol table) is the caller's. `body` must not throw.
// A call made while already on the deep stack runs `body` where it is.
bool run_on_deep_stack(void (*body)(void*), void* arg) noexcept;

}  // namespace zarn_derive::syntax
