#include "core/derive_error.hpp"
#include "core/result.hpp"

#include "host/token/rules.hpp"

namespace zarn_derive {

namespace {
thread_local char THREAD_MARK;
}  // namespace

void result_holds_error() { panic("the value of a result that holds an error"); }

void result_holds_value() { panic("the error of a result that holds a value"); }

uintptr_t this_thread_mark() { return reinterpret_cast<uintptr_t>(&THREAD_MARK); }

// Copies through the one insertion that `add` compiles already.
DeriveError::DeriveError(const DeriveError& other) {
  for (const ErrorEntry& entry : other.entries_) {
    entries_.push_back(ErrorEntry{entry.text, entry.start, entry.end, entry.thread});
  }
}

DeriveError::DeriveError(DeriveError&& other) noexcept = default;

DeriveError& DeriveError::operator=(const DeriveError& other) {
  if (this != &other) {
    DeriveError copy(other);
    entries_.swap(copy.entries_);
  }
  return *this;
}

DeriveError& DeriveError::operator=(DeriveError&& other) noexcept {
  entries_.swap(other.entries_);
  other.entries_.clear();
  return *this;
}

DeriveError::~DeriveError() = default;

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
  entries_.push_back(ErrorEntry{std::move(text), start, end, this_thread_mark()});
}

void DeriveError::combine(DeriveError other) {
  for (ErrorEntry& entry : other.entries_) entries_.push_back(std::move(entry));
}

ParseError::ParseError(DeriveError error) : error_(std::move(error)) {}

ParseError::~ParseError() = default;

const char* ParseError::what() const noexcept { return "parse error"; }

std::string DeriveError::display() const { return entries_.empty() ? "" : entries_.front().text; }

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
