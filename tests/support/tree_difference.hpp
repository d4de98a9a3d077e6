// Why two token-tree lists differ, for the checks that printed trees lex back
// to the same trees (the derive corpus test and the source fuzz target).
#pragma once

#include <string>
#include <vector>

#include "host/token/token.hpp"

namespace zarn_derive::testing {

// The first difference, or nothing. Spacing is compared where it means
// something: on punctuation followed by punctuation, and on an apostrophe.
// Spans are not compared.
inline std::string tree_difference(const std::vector<TokenTree>& a, const std::vector<TokenTree>& b) {
  if (a.size() != b.size()) return "tree counts " + std::to_string(a.size()) + " and " + std::to_string(b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    const TokenTree& x = a[i];
    const TokenTree& y = b[i];
    std::string at = " at tree " + std::to_string(i) + " (" + x.to_string() + ")";
    if (x.kind() != y.kind()) return "kinds differ" + at;
    if (x.is_ident()) {
      if (x.ident().text() != y.ident().text() || x.ident().is_raw() != y.ident().is_raw()) return "idents differ" + at;
    } else if (x.is_punct()) {
      if (x.punct().as_char() != y.punct().as_char()) return "puncts differ" + at;
      bool matters = x.punct().as_char() == '\'' || (i + 1 < a.size() && a[i + 1].is_punct());
      if (matters && x.punct().spacing() != y.punct().spacing()) return "spacing differs" + at;
    } else if (x.is_literal()) {
      const Literal& l = x.literal();
      const Literal& m = y.literal();
      if (l.kind() != m.kind() || l.text() != m.text() || l.suffix() != m.suffix()) return "literals differ" + at;
    } else {
      if (x.group().delimiter() != y.group().delimiter()) return "delimiters differ" + at;
      std::string inner = tree_difference(x.group().stream().trees(), y.group().stream().trees());
      if (!inner.empty()) return inner + " inside" + at;
    }
  }
  return {};
}

}  // namespace zarn_derive::testing
