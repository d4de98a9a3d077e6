// Which identifiers the grammar treats as keywords.
#pragma once

#include <string_view>

#include "host/token/token.hpp"

namespace zarn_derive::syntax {

// A keyword that can never be an identifier, whatever the edition (`struct`,
// `fn`, `Self`, reserved words such as `yield`), and `_`. Words that are
// keywords only in later editions (`async`, `await`, `dyn`, `try`, `gen`) and
// weak keywords (`union`, `auto`, `default`, `macro_rules`, `raw`, `safe`) are
// not: rejecting them would refuse valid code of an earlier edition.
bool is_keyword(std::string_view text);

// An identifier usable as a name: raw, or not a keyword.
bool is_plain_ident(const Ident& ident);

// A word that may start or continue a path: a non-keyword identifier or one of
// `self`, `Self`, `super`, `crate`, `$crate`.
bool is_path_segment_ident(const Ident& ident);

}  // namespace zarn_derive::syntax
