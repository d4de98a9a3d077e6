// A value or the DeriveError that refused it: what the parser, the structure
// walker and the generator return.
#pragma once

#include <optional>
#include <utility>

#include "core/derive_error.hpp"

namespace zarn_derive {

template <class T>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}            // NOLINT
  Result(DeriveError error) : error_(std::move(error)) {}  // NOLINT
  bool ok() const { return value_.has_value(); }
  // The value (panics for an error) or the error (panics for a value).
  const T& value() const {
    if (!value_) panic("the value of a result that holds an error");
    return *value_;
  }
  T& value() {
    if (!value_) panic("the value of a result that holds an error");
    return *value_;
  }
  const DeriveError& error() const {
    if (!error_) panic("the error of a result that holds a value");
    return *error_;
  }

 private:
  std::optional<T> value_;
  std::optional<DeriveError> error_;
};

// The parser's name for it.
template <class T>
using ParseResult = Result<T>;

}  // namespace zarn_derive
