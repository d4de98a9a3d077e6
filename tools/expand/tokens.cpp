// Reading attributes, macro invocations and lists off token trees.
#include "tools/expand/tokens.hpp"

#include <string_view>

namespace zarn_derive::expand {

// Recognizes small syntactic shapes in token trees by position and by delimiter. A `!` counts as a
// macro call from its neighbours alone, and a derive list is searched by cutting its group at
// top-level commas and looking at the tail of each part, so `a::Viradedi` matches as well as
// `Viradedi`.
bool is_macro_bang(const Trees& trees, std::size_t i) {
  if (i == 0 || !trees[i].is_punct('!') || !trees[i - 1].is_ident()) return false;
  if (trees[i].punct().spacing() == Spacing::Joint && i + 1 < trees.size() && trees[i + 1].is_punct('=')) {
    return false;
  }
  const Ident& before = trees[i - 1].ident();
  if (before.is_raw()) return true;
  for (std::string_view keyword : {"if", "while", "match", "return", "in", "let", "else", "break", "yield", "move"}) {
    if (before.text() == keyword) return false;
  }
  return true;
}

std::vector<Trees> comma_parts(const Group& group) {
  std::vector<Trees> parts(1);
  for (const TokenTree& t : trees_of(group)) {
    if (t.is_punct(',')) {
      parts.emplace_back();
    } else {
      parts.back().push_back(t);
    }
  }
  // `a,` leaves an empty last part, dropped here, and an empty group gives no parts. `a,,b` keeps
  // its empty middle part, so callers must check for one.
  if (parts.back().empty()) parts.pop_back();
  return parts;
}

std::optional<Span> derive_entry(const Group& attribute) {
  const Trees& inner = trees_of(attribute);
  if (inner.size() != 2 || !inner[0].is_ident("derive") || !is_paren(inner[1])) return std::nullopt;
  // The last identifier of each comma-separated path.
  for (const Trees& path : comma_parts(inner[1].group())) {
    if (!path.empty() && path.back().is_ident() && path.back().ident().text() == "Viradedi") {
      return path.back().span();
    }
  }
  return std::nullopt;
}

}  // namespace zarn_derive::expand
