// Maybe<T>: a value or nothing, the engine's optional. It offers the part of
// the standard optional that the engine uses (test, `*`, `->`, `value_or`,
// `emplace`, `reset`) without that header's machinery, which costs each unit
// that includes it more to compile than the engine's uses of it. A Maybe of a
// trivially copyable type is trivially copyable, so it travels in registers.
// (Its special members come from a storage base chosen by that property rather
// than from constrained special members, which clang 14 does not take.)
#pragma once

#include <new>

namespace zarn_derive {

// Panics: `value()` of an empty Maybe.
[[noreturn]] void panic_empty_maybe();

// The empty value: `return kNothing;`, `x = kNothing;`, `x == kNothing`.
struct Nothing {
  explicit constexpr Nothing(int) {}
};
inline constexpr Nothing kNothing{0};

namespace maybe_detail {

struct None {};

// The value's slot and whether it holds one. For a trivially copyable T every
// special member is trivial.
template <class T, bool = __is_trivially_copyable(T)>
struct Storage {
  constexpr Storage() noexcept : none_() {}
  void destroy() noexcept { has_ = false; }

  union {
    None none_;
    T value_;
  };
  bool has_ = false;
};

// Any other T: copies and moves construct or assign the value, the
// destructor destroys it.
template <class T>
struct Storage<T, false> {
  Storage() noexcept : none_() {}
  Storage(const Storage& other) : none_() {
    if (other.has_) construct(other.value_);
  }
  Storage(Storage&& other) noexcept : none_() {
    if (other.has_) construct(static_cast<T&&>(other.value_));
  }
  Storage& operator=(const Storage& other) {
    if (this != &other) {
      if (!other.has_) {
        destroy();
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
        destroy();
      } else if (has_) {
        value_ = static_cast<T&&>(other.value_);
      } else {
        construct(static_cast<T&&>(other.value_));
      }
    }
    return *this;
  }
  ~Storage() { destroy(); }

  template <class U>
  void construct(U&& value) {
    ::new (static_cast<void*>(&value_)) T(static_cast<U&&>(value));
    has_ = true;
  }
  void destroy() noexcept {
    if (has_) {
      value_.~T();
      has_ = false;
    }
  }

  union {
    None none_;
    T value_;
  };
  bool has_ = false;
};

}  // namespace maybe_detail

template <class T>
class Maybe : private maybe_detail::Storage<T> {
  using Base = maybe_detail::Storage<T>;
  using Base::has_;
  using Base::value_;

 public:
  constexpr Maybe() noexcept = default;
  constexpr Maybe(Nothing) noexcept {}  // NOLINT: nothing converts
  Maybe(const T& value) { emplace(value); }  // NOLINT: a value converts
  Maybe(T&& value) { emplace(static_cast<T&&>(value)); }  // NOLINT

  Maybe& operator=(Nothing) noexcept {
    reset();
    return *this;
  }

  bool has_value() const noexcept { return has_; }
  explicit operator bool() const noexcept { return has_; }

  // The value; reading an empty Maybe this way is a fault of the caller.
  T& operator*() & noexcept { return value_; }
  const T& operator*() const& noexcept { return value_; }
  T&& operator*() && noexcept { return static_cast<T&&>(value_); }
  T* operator->() noexcept { return &value_; }
  const T* operator->() const noexcept { return &value_; }
  // The value, or a panic when there is none.
  const T& value() const& {
    if (!has_) panic_empty_maybe();
    return value_;
  }
  T& value() & {
    if (!has_) panic_empty_maybe();
    return value_;
  }
  T&& value() && {
    if (!has_) panic_empty_maybe();
    return static_cast<T&&>(value_);
  }
  T value_or(T fallback) const& { return has_ ? value_ : fallback; }

  template <class... Args>
  T& emplace(Args&&... args) {
    reset();
    ::new (static_cast<void*>(&value_)) T(static_cast<Args&&>(args)...);
    has_ = true;
    return value_;
  }
  void reset() noexcept {
    if (has_) {
      value_.~T();
      has_ = false;
    }
  }

  friend bool operator==(const Maybe& a, Nothing) noexcept { return !a.has_; }
  friend bool operator==(const Maybe& a, const Maybe& b) {
    return a.has_ == b.has_ && (!a.has_ || a.value_ == b.value_);
  }
  friend bool operator==(const Maybe& a, const T& b) { return a.has_ && a.value_ == b; }
};

}  // namespace zarn_derive
