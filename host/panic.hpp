// Panics: a state outside the invariants. A panic is a C++ exception that carries
// an optional text; the run function catches every panic and answers the compiler
// with a panic reply, so no exception ever reaches the compiler.
#pragma once

#include <exception>
#include "core/maybe.hpp"
#include <string>
#include <string_view>

namespace zarn_derive {

class Panic : public std::exception {
 public:
  explicit Panic(Maybe<std::string> message);
  ~Panic() override;
  // The panic's text, absent for a payload without text.
  const Maybe<std::string>& message() const noexcept { return message_; }
  const char* what() const noexcept override;

 private:
  Maybe<std::string> message_;
};

// Raise a Panic with the text. Out of line: a call site passes a pointer or a
// view, and builds no string and no exception of its own.
[[noreturn]] void panic(const char* message);
[[noreturn]] void panic(std::string_view message);
[[noreturn]] void panic(std::string message);
[[noreturn]] void panic_without_text();

}  // namespace zarn_derive
