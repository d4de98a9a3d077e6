#include "syntax/keywords.hpp"

#include <algorithm>
#include <array>

namespace zarn_derive::syntax {

namespace {

// Sorted, for binary search.
constexpr std::array<std::string_view, 49> kKeywords = {
    "Self",  "_",      "abstract", "as",     "become", "box",      "break",  "const",  "continue",
    "crate", "do",     "else",     "enum",   "extern", "false",    "final",  "fn",     "for",
    "if",    "impl",   "in",       "let",    "loop",   "macro",    "match",  "mod",    "move",
    "mut",   "override", "priv",   "pub",    "ref",    "return",   "self",   "static", "struct",
    "super", "trait",  "true",     "type",   "typeof", "unsafe",   "unsized", "use",   "virtual",
    "where", "while",  "yield",    "$crate",
};

bool sorted_lookup(std::string_view text) {
  static const auto sorted = [] {
    auto copy = kKeywords;
    std::sort(copy.begin(), copy.end());
    return copy;
  }();
  return std::binary_search(sorted.begin(), sorted.end(), text);
}

}  // namespace

bool is_keyword(std::string_view text) { return sorted_lookup(text); }

bool is_plain_ident(const Ident& ident) { return ident.is_raw() || !is_keyword(ident.text()); }

bool is_path_segment_ident(const Ident& ident) {
  if (ident.is_raw()) return true;
  std::string_view t = ident.text();
  return !is_keyword(t) || t == "self" || t == "Self" || t == "super" || t == "crate" ||
         t == "$crate";
}

}  // namespace zarn_derive::syntax
