// Panics raised out of line, so that no call site builds the exception.
#include "host/panic.hpp"

#include <utility>

namespace zarn_derive {

Panic::Panic(Maybe<std::string> message) : message_(std::move(message)) {}

Panic::~Panic() = default;

const char* Panic::what() const noexcept { return message_ ? message_->c_str() : "explicit panic"; }

void panic(const char* message) { throw Panic(std::string(message)); }

void panic(std::string_view message) { throw Panic(std::string(message)); }

void panic(std::string message) { throw Panic(std::move(message)); }

void panic_without_text() { throw Panic(kNothing); }

void panic_empty_maybe() { panic("called `value` on an empty Maybe"); }

}  // namespace zarn_derive
