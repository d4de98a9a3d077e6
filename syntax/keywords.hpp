// The grammar's one keyword table and what it answers about identifiers.
#pragma once

#include <string_view>

#include "host/token/token.hpp"

namespace zarn_derive::syntax {

// What a word is to the grammar when it is not written raw.
enum class KeywordClass {
  None,       // a name
  Strict,     // a keyword of every edition that never names anything (`struct`, `fn`), and `_`
  PathStart,  // a keyword that starts or continues a path: `self`, `Self`, `super`, `crate`, `$crate`
  Reserved,   // set aside for later use in every edition (`box`, `yield`, `typeof`)
};

// Words that are keywords only from a later edition on (`async`, `await`,
// `dyn`, `try`, `gen`) and words that are keywords only in one position
// (`union`, `auto`, `default`, `macro_rules`, `raw`, `safe`) are names here:
// refusing them would refuse valid code. The grammar reads them as keywords
// where their keyword form follows.
KeywordClass keyword_class(std::string_view text);

// An identifier usable as a name: raw, or not a keyword of any class.
bool is_plain_ident(const Ident& ident);

// A word that may start or continue a path: a name, or a keyword of class
// PathStart.
bool is_path_segment_ident(const Ident& ident);

// The same two questions about an identifier's word as `Cursor::peek_word`
// gives it: the text, or empty for a raw identifier.
inline bool is_plain_word(std::string_view word) { return keyword_class(word) == KeywordClass::None; }
inline bool is_path_segment_word(std::string_view word) {
  KeywordClass cls = keyword_class(word);
  return cls == KeywordClass::None || cls == KeywordClass::PathStart;
}

}  // namespace zarn_derive::syntax
