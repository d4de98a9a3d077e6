// Helpers of the expression, statement, pattern and item tests.
#pragma once

#include <string>
#include <string_view>

#include "syntax/parser.hpp"
#include "syntax/tree.hpp"

namespace zarn_derive::exprs_test {

// The node as one line: `Kind(child child ...)`; paths (expression, type and
// plain) collapse into their text, leaves print as their text, raw leaves as
// `raw{...}`.
std::string dump(const syntax::Node& node);

// The printed tokens of a node as source text.
std::string printed(const syntax::Node& node);

// The texts of a stream's tokens, one blank between them, groups shown by
// their delimiters; spacing plays no part.
std::string token_texts(const TokenStream& stream);

// Parses `text` as an expression or file: the tree, or the error's text and
// "line:column" as "message @ l:c".
struct Parsed {
  syntax::NodePtr node = nullptr;
  std::string error;
};
Parsed expr_of(std::string_view text);
Parsed file_of(std::string_view text);

// "line:column" of a span.
std::string where(Span span);

}  // namespace zarn_derive::exprs_test
