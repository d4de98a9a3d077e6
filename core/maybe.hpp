// Maybe<T>: a value or nothing, the engine's optional. It offers the part of
// the standard optional that the engine uses (test, `*`, `->`, `value_or`,
// `emplace`, `reset`) without that header's machinery, which costs each unit
// that includes it more to compile than the engine's uses of it. A Maybe of a
// trivially copyable type is trivially copyable, so it travels in registers.
#pragma once

#include <new>
#include <type_traits>

namespace zarn_derive {

// Panics: `value()` of an empty Maybe. Defined with the other panics in
// host/panic.cpp, since the host uses Maybe and is linked below core.
[[noreturn]] void panic_empty_maybe();

// The empty value: `return kNothing;`, `x = kNothing;`, `x == kNothing`.
struct Nothing {
  explicit constexpr Nothing(int) {}
};
inline constexpr Nothing kNothing{0};

namespace maybe_detail {

struct InPlace {};

// A Maybe's storage, with the special members: those of a trivially copyable
// T are the implicit (trivial) ones, any other T's construct, assign and
// destroy the value that is there. Chosen by specialization, not by
// constrained special members, which Clang selects only from version 16 on.
// A member rather than a base, so that GCC at -Og keeps a returned Maybe of a
// trivially copyable T in registers.
template <class T, bool = std::is_trivially_copyable_v<T>>
struct Storage {
  constexpr Storage() noexcept : none_() {}
  template <class... Args>
  explicit Storage(InPlace, Args&&... args) : value_(static_cast<Args&&>(args)...), has_(true) {}

  struct None {};
  union {
    None none_;
    T value_;
  };
  bool has_ = false;
};

template <class T>
struct Storage<T, false> {
  constexpr Storage() noexcept : none_() {}
  template <class... Args>
  explicit Storage(InPlace, Args&&... args) : value_(static_cast<Args&&>(args)...), has_(true) {}
  Storage(const Storage& other) : none_() {
    if (other.has_) construct(other.value_);
  }
  Storage(Storage&& other) noexcept : none_() {
    if (other.has_) construct(static_cast<T&&>(other.value_));
  }
  Storage& operator=(const Storage& other) {
    if (this != &other) {
      if (!other.has_) {
        reset();
      } else if (has_) {
        value_ = other.value_;
      } else {
        construct(other.value_);
      }
    }
    return *this;
  }
  Storage& operator=(Storage&& other) noexcept {
    if (this != &other) {
      if (!other.has_) {
        reset();
      } else if (has_) {
        value_ = static_cast<T&&>(other.value_);
      } else {
        construct(static_cast<T&&>(other.value_));
      }
    }
    return *this;
  }
  ~Storage() { reset(); }

  template <class U>
  void construct(U&& value) {
    ::new (static_cast<void*>(&value_)) T(static_cast<U&&>(value));
    has_ = true;
  }
  void reset() noexcept {
    if (has_) {
      value_.~T();
      has_ = false;
    }
  }

  struct None {};
  union {
    None none_;
    T value_;
  };
  bool has_ = false;
};

}  // namespace maybe_detail

template <class T>
class Maybe {
 public:
  constexpr Maybe() noexcept = default;
  constexpr Maybe(Nothing) noexcept {}  // NOLINT: nothing converts
  Maybe(const T& value) : s_(maybe_detail::InPlace{}, value) {}  // NOLINT: a value converts
  Maybe(T&& value) : s_(maybe_detail::InPlace{}, static_cast<T&&>(value)) {}  // NOLINT

  Maybe& operator=(Nothing) noexcept {
    reset();
    return *this;
  }

  bool has_value() const noexcept { return s_.has_; }
  explicit operator bool() const noexcept { return s_.has_; }

  // The value; reading an empty Maybe this way is a fault of the caller.
  T& operator*() & noexcept { return s_.value_; }
  const T& operator*() const& noexcept { return s_.value_; }
  T&& operator*() && noexcept { return static_cast<T&&>(s_.value_); }
  T* operator->() noexcept { return &s_.value_; }
  const T* operator->() const noexcept { return &s_.value_; }
  // The value, or a panic when there is none.
  const T& value() const& {
    if (!s_.has_) panic_empty();
    return s_.value_;
  }
  T& value() & {
    if (!s_.has_) panic_empty();
    return s_.value_;
  }
  T&& value() && {
    if (!s_.has_) panic_empty();
    return static_cast<T&&>(s_.value_);
  }
  T value_or(T fallback) const& { return s_.has_ ? s_.value_ : fallback; }

  template <class... Args>
  T& emplace(Args&&... args) {
    reset();
    ::new (static_cast<void*>(&s_.value_)) T(static_cast<Args&&>(args)...);
    s_.has_ = true;
    return s_.value_;
  }
  void reset() noexcept {
    if (s_.has_) {
      s_.value_.~T();
      s_.has_ = false;
    }
  }

  friend bool operator==(const Maybe& a, Nothing) noexcept { return !a.s_.has_; }
  friend bool operator==(const Maybe& a, const Maybe& b) {
    return a.s_.has_ == b.s_.has_ && (!a.s_.has_ || a.s_.value_ == b.s_.value_);
  }
  friend bool operator==(const Maybe& a, const T& b) { return a.s_.has_ && a.s_.value_ == b; }

 private:
  static void panic_empty() { panic_empty_maybe(); }

  maybe_detail::Storage<T> s_;
};

}  // namespace zarn_derive
