// Test helpers shared by the structure and generator tests: parsing from text,
// and flat token views that make printed output comparable, spans and spacing
// included.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "host/token/token.hpp"
#include "syntax/item.hpp"
#include "syntax/parser.hpp"
#include "syntax/tree.hpp"

namespace zarn_derive::testing {

inline syntax::NodePtr type_of(std::string_view text) {
  ParseResult<syntax::NodePtr> r = syntax::parse_type(TokenStream::from_str(text));
  if (!r.ok()) ADD_FAILURE() << "type does not parse: " << text << ": " << r.error().debug();
  return r.ok() ? r.value() : nullptr;
}

inline DeriveItem item_of(std::string_view text) {
  ParseResult<DeriveItem> r = parse_derive_item(TokenStream::from_str(text));
  if (!r.ok()) {
    ADD_FAILURE() << "item does not parse: " << text << ": " << r.error().debug();
    return DeriveItem{};
  }
  return std::move(r.value());
}

// One token of a flattened sequence: a group contributes its opening and its
// closing delimiter, each with its own span.
struct FlatToken {
  std::string text;
  Span span;
  bool joint = false;
  bool raw = false;
  bool operator==(const FlatToken&) const = default;
};

inline void flatten_into(const std::vector<TokenTree>& trees, std::vector<FlatToken>& out) {
  for (const TokenTree& t : trees) {
    if (t.is_group()) {
      const Group& g = t.group();
      static constexpr const char* open[] = {"(", "{", "[", "<none"};
      static constexpr const char* close[] = {")", "}", "]", "none>"};
      auto d = static_cast<std::size_t>(g.delimiter());
      out.push_back({open[d], g.span_open(), false, false});
      flatten_into(g.stream().trees(), out);
      out.push_back({close[d], g.span_close(), false, false});
    } else if (t.is_punct()) {
      out.push_back({t.punct().to_string(), t.span(), t.punct().spacing() == Spacing::Joint, false});
    } else if (t.is_ident()) {
      out.push_back({t.ident().to_string(), t.span(), false, t.ident().is_raw()});
    } else {
      out.push_back({t.literal().to_string(), t.span(), false, false});
    }
  }
}

inline std::vector<FlatToken> flatten(const std::vector<TokenTree>& trees) {
  std::vector<FlatToken> out;
  flatten_into(trees, out);
  return out;
}

inline std::vector<TokenTree> printed(const syntax::Node& node) {
  std::vector<TokenTree> out;
  syntax::print_to(node, out);
  return out;
}

// Texts separated by blanks; a Joint punctuation character is followed by `~`
// so that `::` reads `:~ :` and a spacing slip shows.
inline std::string render(const std::vector<TokenTree>& trees) {
  std::string s;
  for (const FlatToken& t : flatten(trees)) {
    if (!s.empty()) s += ' ';
    s += t.text;
    if (t.joint) s += '~';
  }
  return s;
}

// The rendering of source text as the lexer reads it.
inline std::string render_source(std::string_view text) {
  return render(TokenStream::from_str(text).trees());
}

}  // namespace zarn_derive::testing
