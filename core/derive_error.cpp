#include "core/derive_error.hpp"

#include "host/token/rules.hpp"

namespace zarn_derive {

namespace {
thread_local char THREAD_MARK;
}  // namespace

uintptr_t this_thread_mark() { return reinterpret_cast<uintptr_t>(&THREAD_MARK); }

DeriveError DeriveError::at(Span span, std::string text) {
  DeriveError e;
  e.entries_.push_back(ErrorEntry{std::move(text), span, span, this_thread_mark()});
  return e;
}

DeriveError DeriveError::over(const std::vector<TokenTree>& tokens, std::string text) {
  if (tokens.empty()) return at(Span::call_site(), std::move(text));
  DeriveError e;
  e.entries_.push_back(ErrorEntry{std::move(text), tokens.front().span(), tokens.back().span(),
                                  this_thread_mark()});
  return e;
}

void DeriveError::combine(DeriveError other) {
  for (auto& entry : other.entries_) entries_.push_back(std::move(entry));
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
