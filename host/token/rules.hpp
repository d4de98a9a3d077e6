// Token rules that both backends share: identifier and punctuation checks,
// string-literal escaping, and the printed form of literals.
#pragma once

#include "core/maybe.hpp"
#include <string>
#include <string_view>

#include "host/token/token.hpp"

namespace zarn_derive {

// Checks identifier text for `Ident::new` (raw false) and `Ident::new_raw`
// (raw true) and interns it. ASCII text is checked here; text with other
// characters goes to the compiler during an invocation, else to the in-process
// Unicode check. Panics with the texts the compiler's own client uses.
Symbol new_ident(std::string_view text, bool raw);

// Whether `c` is one of the 22 punctuation characters of the token model.
bool is_punct_char(char32_t c);

// Checks a punctuation character; panics with "unsupported character `'c'`".
void check_punct(char ch);

// Escapes string-literal text (the compiler's escape_debug, apostrophe kept).
std::string escape_bytes(std::string_view text);

// The printed form of a literal by its kind, followed by its suffix.
std::string with_stringify_parts(LitKind kind, uint8_t hashes, std::string_view text,
                                 std::string_view suffix);

// Writes `text` as a quoted string literal in debug form ("\"a-b\"").
std::string debug_quoted(std::string_view text);

}  // namespace zarn_derive
