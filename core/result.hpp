// A value or the DeriveError that refused it: what the parser, the structure
// walker and the generator return.
#pragma once

#include <utility>
#include <variant>

#include "core/derive_error.hpp"

namespace zarn_derive {

template <class T>
class Result {
 public:
  Result(T value) : v_(std::move(value)) {}            // NOLINT
  Result(DeriveError error) : v_(std::move(error)) {}  // NOLINT
  bool ok() const { return v_.index() == 0; }
  const T& value() const { return std::get<0>(v_); }
  T& value() { return std::get<0>(v_); }
  const DeriveError& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, DeriveError> v_;
};

// The parser's name for it.
template <class T>
using ParseResult = Result<T>;

}  // namespace zarn_derive
