// Helpers of the syntax tests: lexing, compact tree dumps, flattened tokens.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/token/token.hpp"
#include "syntax/parser.hpp"
#include "syntax/tree.hpp"

namespace zarn_derive::testing {

// The node as one line: `Kind(child child ...)`, identifiers as printed,
// operators by text, literals as printed, raw leaves as `raw{...}`.
std::string dump(const syntax::Node& node);
std::string dump(const syntax::NodePtr& node);

// A token of a flattened stream: group delimiters become their own entries.
struct FlatToken {
  std::string text;
  Span span;
  bool joint = false;  // punctuation only
};
std::vector<FlatToken> flatten(const TokenStream& stream);
std::vector<FlatToken> flatten(const std::vector<TokenTree>& trees);

// Texts of a flattened stream, separated by single blanks.
std::string flat_text(const std::vector<FlatToken>& tokens);

// "line:column" of a span.
std::string where(Span span);

// The definition's tokens, reassembled from the typed view alone (attributes,
// visibility, keyword, name, generics, where clause, fields or variants with
// their commas and delimiters), as `flat_text` writes them.
std::string reassemble(const DeriveItem& item);

// Parses `text` as one type; fails the test (and returns null) on an error.
syntax::NodePtr type_of(std::string_view text);

}  // namespace zarn_derive::testing
