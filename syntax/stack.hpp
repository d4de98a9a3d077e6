// The stack this thread has left. The parser bounds its nesting by it, not by
// a fixed count: how deep it may go depends on the thread it runs on (the
// compiler's, a tool's main thread) and on how large the build makes frames.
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

// Bytes between the caller's frame and the end of this thread's stack (which
// grows down). The end comes from the thread's stack bounds, looked up once per
// thread; when they cannot be had, 1 MiB below the frame of the first call.
std::size_t stack_left();

}  // namespace zarn_derive::syntax
