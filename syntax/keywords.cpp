#include "syntax/keywords.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

namespace zarn_derive::syntax {

namespace {

struct Keyword {
  std::string_view text;
  KeywordClass cls;
};

constexpr KeywordClass S = KeywordClass::Strict;
constexpr KeywordClass P = KeywordClass::PathStart;
constexpr KeywordClass R = KeywordClass::Reserved;

// In byte order of the text, for the binary search below.
constexpr auto kKeywords = std::to_array<Keyword>({
    {"$crate", P},  {"Self", P},     {"_", S},       {"abstract", R}, {"as", S},
    {"become", R},  {"box", R},      {"break", S},   {"const", S},    {"continue", S},
    {"crate", P},   {"do", R},       {"else", S},    {"enum", S},     {"extern", S},
    {"false", S},   {"final", R},    {"fn", S},      {"for", S},      {"if", S},
    {"impl", S},    {"in", S},       {"let", S},     {"loop", S},     {"macro", R},
    {"match", S},   {"mod", S},      {"move", S},    {"mut", S},      {"override", R},
    {"priv", R},    {"pub", S},      {"ref", S},     {"return", S},   {"self", P},
    {"static", S},  {"struct", S},   {"super", P},   {"trait", S},    {"true", S},
    {"type", S},    {"typeof", R},   {"unsafe", S},  {"unsized", R},  {"use", S},
    {"virtual", R}, {"where", S},    {"while", S},   {"yield", R},
});

// Strictly increasing: sorted, and no text twice.
constexpr bool strictly_sorted() {
  for (size_t i = 1; i < kKeywords.size(); ++i) {
    if (!(kKeywords[i - 1].text < kKeywords[i].text)) return false;
  }
  return true;
}
static_assert(strictly_sorted());

constexpr size_t kLongest = 8;

// For each length and first byte, whether some keyword has them: most names
// are turned away by one lookup, before any comparison.
constexpr auto kStarts = [] {
  std::array<std::array<bool, 256>, kLongest + 1> starts{};
  for (const Keyword& k : kKeywords) starts[k.text.size()][static_cast<uint8_t>(k.text[0])] = true;
  return starts;
}();
constexpr bool lengths_fit() {
  for (const Keyword& k : kKeywords) {
    if (k.text.empty() || k.text.size() > kLongest) return false;
  }
  return true;
}
static_assert(lengths_fit());

}  // namespace

KeywordClass keyword_class(std::string_view text) {
  if (text.empty() || text.size() > kLongest || !kStarts[text.size()][static_cast<uint8_t>(text[0])]) {
    return KeywordClass::None;
  }
  // Binary search for the first keyword not before `text`.
  size_t lo = 0, hi = kKeywords.size();
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    if (kKeywords[mid].text < text) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo < kKeywords.size() && kKeywords[lo].text == text ? kKeywords[lo].cls : KeywordClass::None;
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
