/*
 * Builds, grows, copies and renders a list of error entries kept in a raw array. New entries pass
 * through `push`, which handles the array's growth; `add` first stamps them with the calling
 * thread's mark. A copy is filled through `push` as well, while a move hands over the pointer and
 * empties the source, so an array has one owner and `release` frees it once.
 */
#include "core/derive_error.hpp"

#include <new>

#include "core/result.hpp"
#include "host/token/rules.hpp"

namespace zarn_derive {

namespace {
thread_local char THREAD_MARK;
}  // namespace

void result_holds_error() { panic("the value of a result that holds an error"); }

void result_holds_value() { panic("the error of a result that holds a value"); }

// The address of a thread-local differs between running threads, but a later thread may get the
// address of one that has ended.
uintptr_t this_thread_mark() { return reinterpret_cast<uintptr_t>(&THREAD_MARK); }

void DeriveError::push(ErrorEntry& entry) {
  ErrorEntries& e = entries_;
  if (e.size_ == e.capacity_) {
    // Room goes 1, 2, 4, 8: a third entry moves two into space for four. The allocation comes
    // before any change, so if it throws, the list is as it was.
    const size_t room = e.capacity_ == 0 ? 1 : e.capacity_ * 2;
    ErrorEntry* grown = static_cast<ErrorEntry*>(::operator new(room * sizeof(ErrorEntry)));
    for (size_t i = 0; i < e.size_; ++i) {
      new (&grown[i]) ErrorEntry(static_cast<ErrorEntry&&>(e.data_[i]));
      e.data_[i].~ErrorEntry();
    }
    ::operator delete(e.data_);
    e.data_ = grown;
    e.capacity_ = room;
  }
  new (&e.data_[e.size_]) ErrorEntry(static_cast<ErrorEntry&&>(entry));
  ++e.size_;
}

void DeriveError::release() noexcept {
  for (size_t i = 0; i < entries_.size_; ++i) entries_.data_[i].~ErrorEntry();
  ::operator delete(entries_.data_);
  entries_ = ErrorEntries();
}

DeriveError::DeriveError(const DeriveError& other) {
  // Made in a local first, which frees what it holds if a copy throws.
  DeriveError made;
  for (const ErrorEntry& entry : other.entries_) {
    ErrorEntry copy = entry;
    made.push(copy);
  }
  entries_ = made.entries_;
  // Without this, the destructor of `made` would free the array just taken over.
  made.entries_ = ErrorEntries();
}

DeriveError::DeriveError(DeriveError&& other) noexcept : entries_(other.entries_) {
  other.entries_ = ErrorEntries();
}

DeriveError& DeriveError::operator=(const DeriveError& other) {
  // The copy is complete before the old entries are released, so a copy that throws leaves this
  // error unchanged.
  if (this != &other) *this = DeriveError(other);
  return *this;
}

DeriveError& DeriveError::operator=(DeriveError&& other) noexcept {
  if (this != &other) {
    release();
    entries_ = other.entries_;
    other.entries_ = ErrorEntries();
  }
  return *this;
}

DeriveError::~DeriveError() { release(); }

DeriveError DeriveError::at(Span span, std::string text) {
  DeriveError e;
  e.add(text, span, span);
  return e;
}

DeriveError DeriveError::over(const std::vector<TokenTree>& tokens, std::string text) {
  DeriveError e;
  if (tokens.empty()) {
    const Span here = Span::call_site();
    e.add(text, here, here);
  } else {
    e.add(text, tokens.front().span(), tokens.back().span());
  }
  return e;
}

void DeriveError::add(std::string& text, Span start, Span end) {
  ErrorEntry entry{std::move(text), start, end, this_thread_mark()};
  push(entry);
}

// `other` is this call's own object, so its entries can be moved from, even when an error is
// combined with itself; its destructor then destroys what is left of them.
void DeriveError::combine(DeriveError other) {
  for (size_t i = 0; i < other.entries_.size_; ++i) push(other.entries_.data_[i]);
}

ParseError::ParseError(DeriveError error) : error_(std::move(error)) {}

ParseError::~ParseError() = default;

const char* ParseError::what() const noexcept { return "parse error"; }

std::string DeriveError::display() const { return entries_.empty() ? "" : entries_.front().text; }

// An error without entries takes the list form and gives `Error([])`.
std::string DeriveError::debug() const {
  std::string out = "Error(";
  if (entries_.size() == 1) {
    out += debug_quoted(entries_.front().text);
  } else {
    out += "[";
    for (size_t i = 0; i < entries_.size(); ++i) {
      if (i) out += ", ";
      out += debug_quoted(entries_[i].text);
    }
    out += "]";
  }
  out += ")";
  return out;
}

}  // namespace zarn_derive
