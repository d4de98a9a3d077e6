// A value or the DeriveError that refused it: what the parser, the structure
// walker and the generator return.
#pragma once

#include <new>
#include <utility>

#include "core/derive_error.hpp"

namespace zarn_derive {

// The panics of a result read as the other kind; out of line, so that each
// instantiation's accessors are a test and a call.
[[noreturn]] void result_holds_error();
[[noreturn]] void result_holds_value();

template <class T>
class Result {
 public:
  // The value or the error is built in place from the argument: a return of
  // either converts with one move, and no empty member is made or destroyed.
  Result(T&& value) : ok_(true) { new (&value_) T(static_cast<T&&>(value)); }           // NOLINT
  Result(const T& value) : ok_(true) { new (&value_) T(value); }                         // NOLINT
  Result(DeriveError&& error) : ok_(false) { new (&error_) DeriveError(static_cast<DeriveError&&>(error)); }  // NOLINT
  Result(const DeriveError& error) : ok_(false) { new (&error_) DeriveError(error); }    // NOLINT
  Result(Result&& other) : ok_(other.ok_) {
    if (ok_) {
      new (&value_) T(static_cast<T&&>(other.value_));
    } else {
      new (&error_) DeriveError(static_cast<DeriveError&&>(other.error_));
    }
  }
  Result(const Result& other) : ok_(other.ok_) {
    if (ok_) {
      new (&value_) T(other.value_);
    } else {
      new (&error_) DeriveError(other.error_);
    }
  }
  Result& operator=(Result&& other) {
    if (this != &other) {
      this->~Result();
      new (this) Result(static_cast<Result&&>(other));
    }
    return *this;
  }
  Result& operator=(const Result& other) {
    if (this != &other) {
      this->~Result();
      new (this) Result(other);
    }
    return *this;
  }
  ~Result() {
    if (ok_) {
      value_.~T();
    } else {
      error_.~DeriveError();
    }
  }

  bool ok() const { return ok_; }
  // The value (panics for an error) or the error (panics for a value).
  const T& value() const {
    if (!ok_) result_holds_error();
    return value_;
  }
  T& value() {
    if (!ok_) result_holds_error();
    return value_;
  }
  const DeriveError& error() const {
    if (ok_) result_holds_value();
    return error_;
  }

 private:
  union {
    T value_;
    DeriveError error_;
  };
  bool ok_;
};

// The parser's name for it.
template <class T>
using ParseResult = Result<T>;

}  // namespace zarn_derive
