// Panics: a state outside the invariants. A panic is a C++ exception that carries
// an optional text; the run function catches every panic and answers the compiler
// with a panic reply, so no exception ever reaches the compiler.
#pragma once

#include <exception>
#include <optional>
#include <string>

namespace zarn_derive {

class Panic : public std::exception {
 public:
  explicit Panic(std::optional<std::string> message) : message_(std::move(message)) {}
  // The panic's text, absent for a payload without text.
  const std::optional<std::string>& message() const noexcept { return message_; }
  const char* what() const noexcept override {
    return message_ ? message_->c_str() : "explicit panic";
  }

 private:
  std::optional<std::string> message_;
};

[[noreturn]] inline void panic(std::string message) { throw Panic(std::move(message)); }
[[noreturn]] inline void panic_without_text() { throw Panic(std::nullopt); }

}  // namespace zarn_derive
