// The error value with which the parser, the structure walker and the generator
// refuse an input: an ordered, never empty list of entries, each a text between
// two spans, made by one thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/token/token.hpp"

namespace zarn_derive {

struct ErrorEntry {
  std::string text;
  Span start;
  Span end;
  // The thread that made the entry (`this_thread_mark`): its spans mean
  // something on that thread only.
  uintptr_t thread;
};

// A DeriveError's entries in order: read as a vector is (size, indexing,
// front, back, iteration). Grown and freed by DeriveError out of line, so
// that no vector of entries is compiled where errors are made or read.
class ErrorEntries {
 public:
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const ErrorEntry& operator[](size_t i) const { return data_[i]; }
  const ErrorEntry& front() const { return data_[0]; }
  const ErrorEntry& back() const { return data_[size_ - 1]; }
  const ErrorEntry* begin() const { return data_; }
  const ErrorEntry* end() const { return data_ + size_; }

 private:
  friend class DeriveError;
  ErrorEntry* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// A number that tells this thread apart from every other running thread.
uintptr_t this_thread_mark();

class DeriveError {
 public:
  DeriveError() = default;
  // Out of line: a copy, move or destruction at a call site is one call, not
  // the entries' vector and strings compiled there.
  DeriveError(const DeriveError& other);
  DeriveError(DeriveError&& other) noexcept;
  DeriveError& operator=(const DeriveError& other);
  DeriveError& operator=(DeriveError&& other) noexcept;
  ~DeriveError();

  // One entry at `span`.
  static DeriveError at(Span span, std::string text);
  // One entry from the first to the last of `tokens` (a group counts as one
  // tree and contributes its whole span); the call-site span when empty.
  static DeriveError over(const std::vector<TokenTree>& tokens, std::string text);

  const ErrorEntries& entries() const { return entries_; }
  // Appends the entries of `other` (rendering handles several entries).
  void combine(DeriveError other);

  // The first entry's text.
  std::string display() const;
  // `Error("text")` for one entry, `Error(["a", "b"])` for several.
  std::string debug() const;

 private:
  // Appends an entry from `start` to `end`, taking `text` over.
  void add(std::string& text, Span start, Span end);
  // Appends `entry`, taking it over.
  void push(ErrorEntry& entry);
  // Destroys every entry and frees the memory.
  void release() noexcept;
  ErrorEntries entries_;
};

// Thrown by the parser at the first departure from the grammar.
class ParseError : public std::exception {
 public:
  explicit ParseError(DeriveError error);
  ~ParseError() override;
  const DeriveError& error() const { return error_; }
  const char* what() const noexcept override;

 private:
  DeriveError error_;
};

}  // namespace zarn_derive
