#include "syntax/keywords.hpp"

#include <cstddef>
#include <cstdint>

namespace zarn_derive::syntax {

namespace {

struct Keyword {
  std::string_view text;
  KeywordClass cls;
};

constexpr KeywordClass N = KeywordClass::None;
constexpr KeywordClass S = KeywordClass::Strict;
constexpr KeywordClass P = KeywordClass::PathStart;
constexpr KeywordClass R = KeywordClass::Reserved;

// The words in the order of their ids (from 1): in byte order of the text,
// for the binary search below.
constexpr Keyword kKeywords[] = {
#define ZARN_WORD(id, text, cls) {text, cls},
    ZARN_WORDS(ZARN_WORD)
#undef ZARN_WORD
};
constexpr size_t kWordCount = sizeof(kKeywords) / sizeof(kKeywords[0]);

// Strictly increasing: sorted, and no text twice.
constexpr bool strictly_sorted() {
  for (size_t i = 1; i < kWordCount; ++i) {
    if (!(kKeywords[i - 1].text < kKeywords[i].text)) return false;
  }
  return true;
}
static_assert(strictly_sorted());

constexpr size_t kLongest = 11;

// The words that start with a byte: where they begin in kKeywords (which
// holds them together, being sorted), how many there are, and their lengths
// (bit n for length n). Most names are turned away by one lookup, the rest
// compared with the few words of their first byte.
struct Bucket {
  uint8_t first;
  uint8_t count;
  uint16_t lengths;
};
static_assert(kLongest < 16, "a length is a bit of Bucket::lengths");

constexpr bool lengths_fit() {
  for (const Keyword& k : kKeywords) {
    if (k.text.empty() || k.text.size() > kLongest) return false;
  }
  return true;
}
static_assert(lengths_fit() && kWordCount < 256);

struct Buckets {
  Bucket of[256];
  constexpr const Bucket& operator[](size_t byte) const { return of[byte]; }
};

constexpr Buckets kBuckets = [] {
  Buckets buckets{};
  for (size_t i = 0; i < kWordCount; ++i) {
    Bucket& b = buckets.of[static_cast<uint8_t>(kKeywords[i].text[0])];
    if (b.count == 0) b.first = static_cast<uint8_t>(i);
    ++b.count;
    b.lengths = static_cast<uint16_t>(b.lengths | (1u << kKeywords[i].text.size()));
  }
  return buckets;
}();

// The index of `text` in kKeywords, or its size.
size_t find_word(std::string_view text) {
  if (text.empty() || text.size() > kLongest) return kWordCount;
  const Bucket& b = kBuckets[static_cast<uint8_t>(text[0])];
  if (((b.lengths >> text.size()) & 1u) == 0) return kWordCount;
  for (size_t i = b.first; i < size_t{b.first} + b.count; ++i) {
    const std::string_view word = kKeywords[i].text;
    if (word.size() != text.size()) continue;
    size_t k = 1;
    while (k < word.size() && word[k] == text[k]) ++k;
    if (k == word.size()) return i;
  }
  return kWordCount;
}

}  // namespace

KeywordClass keyword_class(std::string_view text) {
  size_t i = find_word(text);
  return i < kWordCount ? kKeywords[i].cls : KeywordClass::None;
}

Word word_id(std::string_view text) {
  size_t i = find_word(text);
  return i < kWordCount ? static_cast<Word>(i + 1) : Word::kNone;
}

std::string_view word_text(Word word) { return kKeywords[static_cast<size_t>(word) - 1].text; }

KeywordClass word_class(Word word) {
  return word == Word::kNone ? KeywordClass::None : kKeywords[static_cast<size_t>(word) - 1].cls;
}

bool is_plain_ident(const Ident& ident) {
  return ident.is_raw() || keyword_class(ident.text()) == KeywordClass::None;
}

bool is_path_segment_ident(const Ident& ident) {
  if (ident.is_raw()) return true;
  KeywordClass cls = keyword_class(ident.text());
  return cls == KeywordClass::None || cls == KeywordClass::PathStart;
}

}  // namespace zarn_derive::syntax
