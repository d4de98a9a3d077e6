// The panic text of a call, for tests of panics.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "host/panic.hpp"

namespace zarn_derive::testing {

// The panic text of `f`, "<no text>" for a panic without text, nothing when
// it does not panic.
inline std::optional<std::string> panic_text(const std::function<void()>& f) {
  try {
    f();
  } catch (const Panic& p) {
    return p.message().value_or("<no text>");
  }
  return std::nullopt;
}

}  // namespace zarn_derive::testing
