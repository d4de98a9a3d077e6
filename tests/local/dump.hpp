// Compact text forms of token trees for the lexer tests.
#pragma once

#include <string>
#include <vector>

#include "host/token/token.hpp"

namespace zarn_derive::testing {

// One word per tree: `x` / `r#x` identifiers, `+A` / `+J` punctuation by
// spacing, `Str"text"` / `Int"1"u8` literals (kind, text, suffix), groups as
// `( ... )`, `[ ... ]`, `{ ... }`, `<< ... >>` for invisible ones.
std::string dump(const std::vector<TokenTree>& trees);

// True when both sequences agree in kinds, texts, spacing and delimiters
// (spans are not compared); `why` tells the first difference.
bool same_trees(const std::vector<TokenTree>& a, const std::vector<TokenTree>& b,
                std::string* why);

}  // namespace zarn_derive::testing
