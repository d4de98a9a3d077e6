// The grammar's one keyword table and what it answers about identifiers.
#pragma once

#include <cstdint>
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

// The words the grammar asks about, in byte order of their text: every
// keyword, with its class (N: a name), and the words that are keywords only
// from a later edition on or only in one position.
#define ZARN_WORDS(X) \
  X(kDollarCrate, "$crate", P) \
  X(kSelfType, "Self", P) \
  X(kUnderscore, "_", S) \
  X(kAbstract, "abstract", R) \
  X(kAs, "as", S) \
  X(kAsync, "async", N) \
  X(kAuto, "auto", N) \
  X(kAwait, "await", N) \
  X(kBecome, "become", R) \
  X(kBox, "box", R) \
  X(kBreak, "break", S) \
  X(kConst, "const", S) \
  X(kContinue, "continue", S) \
  X(kCrate, "crate", P) \
  X(kDefault, "default", N) \
  X(kDo, "do", R) \
  X(kDyn, "dyn", N) \
  X(kElse, "else", S) \
  X(kEnum, "enum", S) \
  X(kExtern, "extern", S) \
  X(kFalse, "false", S) \
  X(kFinal, "final", R) \
  X(kFn, "fn", S) \
  X(kFor, "for", S) \
  X(kIf, "if", S) \
  X(kImpl, "impl", S) \
  X(kIn, "in", S) \
  X(kLet, "let", S) \
  X(kLoop, "loop", S) \
  X(kMacro, "macro", R) \
  X(kMacroRules, "macro_rules", N) \
  X(kMatch, "match", S) \
  X(kMod, "mod", S) \
  X(kMove, "move", S) \
  X(kMut, "mut", S) \
  X(kOverride, "override", R) \
  X(kPriv, "priv", R) \
  X(kPub, "pub", S) \
  X(kRaw, "raw", N) \
  X(kRef, "ref", S) \
  X(kReturn, "return", S) \
  X(kSafe, "safe", N) \
  X(kSelfValue, "self", P) \
  X(kStatic, "static", S) \
  X(kStruct, "struct", S) \
  X(kSuper, "super", P) \
  X(kTrait, "trait", S) \
  X(kTrue, "true", S) \
  X(kTry, "try", N) \
  X(kType, "type", S) \
  X(kTypeof, "typeof", R) \
  X(kUnion, "union", N) \
  X(kUnsafe, "unsafe", S) \
  X(kUnsized, "unsized", R) \
  X(kUse, "use", S) \
  X(kVirtual, "virtual", R) \
  X(kWhere, "where", S) \
  X(kWhile, "while", S) \
  X(kYield, "yield", R)

// A word's id: one of the words above, or kNone for any other text. The
// cursor finds each identifier's id once, so that the grammar's keyword tests
// compare small numbers.
enum class Word : uint8_t {
  kNone,
#define ZARN_WORD(id, text, cls) id,
  ZARN_WORDS(ZARN_WORD)
#undef ZARN_WORD
};

// A set of the words above, one bit per id: a test of a word against many
// is one shift.
using WordSet = uint64_t;
inline constexpr WordSet word_bit(Word word) { return WordSet{1} << static_cast<unsigned>(word); }
inline constexpr bool in_set(WordSet set, Word word) { return ((set >> static_cast<unsigned>(word)) & 1u) != 0; }
#define ZARN_WORD(id, text, cls) +1
static_assert(0 ZARN_WORDS(ZARN_WORD) < 64, "every word id fits a WordSet");
#undef ZARN_WORD

// The id of `text` (kNone for a word not above, and for the empty text).
Word word_id(std::string_view text);
// The text of a word above.
std::string_view word_text(Word word);
// The class of a word above; None for kNone.
KeywordClass word_class(Word word);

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
// The same by the id `Cursor::peek_word_id` gives (kNone for a name, a raw
// identifier or another token).
inline bool is_plain_word(Word word) { return word_class(word) == KeywordClass::None; }
inline bool is_path_segment_word(Word word) {
  KeywordClass cls = word_class(word);
  return cls == KeywordClass::None || cls == KeywordClass::PathStart;
}

}  // namespace zarn_derive::syntax
