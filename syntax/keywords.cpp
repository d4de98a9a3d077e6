#include "syntax/keywords.hpp"

#include <algorithm>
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

constexpr bool by_text(const Keyword& a, const Keyword& b) { return a.text < b.text; }
static_assert(std::is_sorted(kKeywords.begin(), kKeywords.end(), by_text));
static_assert(std::adjacent_find(kKeywords.begin(), kKeywords.end(), [](const Keyword& a, const Keyword& b) {
                return a.text == b.text;
              }) == kKeywords.end());

constexpr size_t kLongest = 8;

// For each length and first byte, whether some keyword has them: most names
// are turned away by one lookup, before any comparison.
constexpr auto kStarts = [] {
  std::array<std::array<bool, 256>, kLongest + 1> starts{};
  for (const Keyword& k : kKeywords) starts[k.text.size()][static_cast<uint8_t>(k.text[0])] = true;
  return starts;
}();
static_assert(std::all_of(kKeywords.begin(), kKeywords.end(), [](const Keyword& k) {
  return !k.text.empty() && k.text.size() <= kLongest;
}));

}  // namespace

KeywordClass keyword_class(std::string_view text) {
  if (text.empty() || text.size() > kLongest || !kStarts[text.size()][static_cast<uint8_t>(text[0])]) {
    return KeywordClass::None;
  }
  auto it = std::lower_bound(kKeywords.begin(), kKeywords.end(), Keyword{text, KeywordClass::None}, by_text);
  return it != kKeywords.end() && it->text == text ? it->cls : KeywordClass::None;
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
