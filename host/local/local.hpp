// The in-process backend: the lexer behind `TokenStream::from_str` and the
// printer behind `TokenStream::to_string`, used when no invocation runs.
#pragma once

#include <cstddef>
#include "core/maybe.hpp"
#include <string>
#include <string_view>
#include <vector>

#include "host/token/token.hpp"

namespace zarn_derive::local {

// Lexes Rust source text into trees; throws LexError with the line and column.
// As in the compiler, a leading byte-order mark and a `#!` line (one that does
// not start an inner attribute) are skipped first.
std::vector<TokenTree> lex(std::string_view text);

// Lexes a whole source file (the same as `lex`).
std::vector<TokenTree> lex_file(std::string_view text);

// The length of the shebang line that starts `text` and that lexing skips, or 0.
std::size_t shebang_length(std::string_view text);

// One literal, optionally a number with a leading '-'; throws LexError.
Literal literal_from_str(std::string_view text);

// Prints trees as source text that re-lexes to the same trees.
std::string print(const std::vector<TokenTree>& trees);

// The Unicode identifier check for non-ASCII text: the text to use (NFC), or
// nothing when it is no identifier.
Maybe<std::string> check_ident(std::string_view text);

}  // namespace zarn_derive::local
