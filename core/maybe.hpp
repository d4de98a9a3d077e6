// Maybe<T>: a value or nothing, the engine's optional. It offers the part of
// the standard optional that the engine uses (test, `*`, `->`, `value_or`,
// `emplace`, `reset`) without that header's machinery, which costs each unit
// that includes it more to compile than the engine's uses of it. A Maybe of a
// trivially copyable type is trivially copyable, so it travels in registers.
#pragma once

#include <new>
#include <type_traits>

namespace zarn_derive {

// Panics: `value()` of an empty Maybe.
[[noreturn]] void panic_empty_maybe();

// The empty value: `return kNothing;`, `x = kNothing;`, `x == kNothing`.
struct Nothing {
  explicit constexpr Nothing(int) {}
};
inline constexpr Nothing kNothing{0};

template <class T>
class Maybe {
 public:
  constexpr Maybe() noexcept : none_() {}
  constexpr Maybe(Nothing) noexcept : none_() {}  // NOLINT: nothing converts
  Maybe(const T& value) : value_(value), has_(true) {}  // NOLINT: a value converts
  Maybe(T&& value) : value_(static_cast<T&&>(value)), has_(true) {}  // NOLINT

  Maybe(const Maybe&) requires std::is_trivially_copy_constructible_v<T> = default;
  Maybe(const Maybe& other) : none_() {
    if (other.has_) emplace(other.value_);
  }
  Maybe(Maybe&&) requires std::is_trivially_move_constructible_v<T> = default;
  Maybe(Maybe&& other) noexcept : none_() {
    if (other.has_) emplace(static_cast<T&&>(other.value_));
  }
  Maybe& operator=(const Maybe&) requires std::is_trivially_copy_assignable_v<T> = default;
  Maybe& operator=(const Maybe& other) {
    if (this != &other) {
      if (other.has_) {
        assign(other.value_);
      } else {
        reset();
      }
    }
    return *this;
  }
  Maybe& operator=(Maybe&&) requires std::is_trivially_move_assignable_v<T> = default;
  Maybe& operator=(Maybe&& other) noexcept {
    if (this != &other) {
      if (other.has_) {
        assign(static_cast<T&&>(other.value_));
      } else {
        reset();
      }
    }
    return *this;
  }
  Maybe& operator=(Nothing) noexcept {
    reset();
    return *this;
  }
  ~Maybe() requires std::is_trivially_destructible_v<T> = default;
  ~Maybe() {
    if (has_) value_.~T();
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
    if (!has_) panic_empty();
    return value_;
  }
  T& value() & {
    if (!has_) panic_empty();
    return value_;
  }
  T&& value() && {
    if (!has_) panic_empty();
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

 private:
  template <class U>
  void assign(U&& value) {
    if (has_) {
      value_ = static_cast<U&&>(value);
    } else {
      emplace(static_cast<U&&>(value));
    }
  }
  static void panic_empty() { panic_empty_maybe(); }

  struct None {};
  union {
    None none_;
    T value_;
  };
  bool has_ = false;
};

}  // namespace zarn_derive
