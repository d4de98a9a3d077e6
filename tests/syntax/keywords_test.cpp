// The keyword table: each word's class, and the two questions the grammar
// asks about an identifier.
#include <gtest/gtest.h>

#include "syntax/keywords.hpp"

namespace zarn_derive::syntax {
namespace {

// Each word is looked up by its text and again through its id, so a disagreement between the two
// lookups fails even if one of them gives the expected class.
TEST(Keywords, ClassOfEachKindOfWord) {
  struct Case {
    const char* word;
    KeywordClass cls;
  } cases[] = {
      {"struct", KeywordClass::Strict},  {"fn", KeywordClass::Strict},     {"_", KeywordClass::Strict},
      {"as", KeywordClass::Strict},      {"while", KeywordClass::Strict},  {"self", KeywordClass::PathStart},
      {"Self", KeywordClass::PathStart}, {"super", KeywordClass::PathStart}, {"crate", KeywordClass::PathStart},
      {"$crate", KeywordClass::PathStart}, {"box", KeywordClass::Reserved}, {"yield", KeywordClass::Reserved},
      {"abstract", KeywordClass::Reserved}, {"virtual", KeywordClass::Reserved},
      // Keywords of later editions and of one position only are names.
      {"async", KeywordClass::None},     {"await", KeywordClass::None},    {"dyn", KeywordClass::None},
      {"try", KeywordClass::None},       {"gen", KeywordClass::None},      {"union", KeywordClass::None},
      {"auto", KeywordClass::None},      {"default", KeywordClass::None},  {"macro_rules", KeywordClass::None},
      {"raw", KeywordClass::None},       {"safe", KeywordClass::None},
      // Near misses.
      {"Struct", KeywordClass::None},    {"structs", KeywordClass::None},  {"", KeywordClass::None},
      {"$", KeywordClass::None},         {"__", KeywordClass::None},       {"zzz", KeywordClass::None},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(keyword_class(c.word), c.cls) << c.word;
    // The same by the word's id (kNone for a name).
    EXPECT_EQ(word_class(word_id(c.word)), c.cls) << c.word;
    // Both questions have an overload for an id and one for a text. For a text without an id the
    // first sees just `kNone`, so the answer for `kNone` has to match the one for any ordinary
    // name.
    EXPECT_EQ(is_plain_word(word_id(c.word)), is_plain_word(std::string_view(c.word))) << c.word;
    EXPECT_EQ(is_path_segment_word(word_id(c.word)), is_path_segment_word(std::string_view(c.word))) << c.word;
  }
}

// The table is walked through its own macro, so a new entry is checked here without editing the
// test. The count must equal the number of `kYield`, which holds when the ids run without gaps
// from one and `kYield` comes last.
TEST(Keywords, EveryWordHasItsIdAndOtherTextsNone) {
  int words = 0;
#define ZARN_WORD(id, text, cls)                              \
  EXPECT_EQ(word_id(text), Word::id) << text;                 \
  EXPECT_EQ(word_text(Word::id), std::string_view(text)) << text; \
  ++words;
  ZARN_WORDS(ZARN_WORD)
#undef ZARN_WORD
  EXPECT_EQ(words, static_cast<int>(Word::kYield));
  // `macro_rule` and `macro_rules_` are one character short and one too long, so a lookup that
  // compares only a prefix fails here.
  for (const char* text : {"", "x", "Struct", "structs", "macro_rule", "macro_rules_", "$", "gen", "__"}) {
    EXPECT_EQ(word_id(text), Word::kNone) << text;
  }
  // This word has an id although its class is `None`: having an id does not make a word a keyword.
  EXPECT_EQ(word_id("macro_rules"), Word::kMacroRules);
  EXPECT_EQ(word_id("Self"), Word::kSelfType);
  EXPECT_EQ(word_id("self"), Word::kSelfValue);
}

// The answers differ in one direction only: `self` and `Self` may stand in a path but are not
// plain names. Rawness lifts the restriction, so `struct` fails both questions while `r#struct`
// passes both.
TEST(Keywords, NamesAndPathSegments) {
  Span s = Span::call_site();
  struct Case {
    Ident ident;
    bool plain;
    bool segment;
  } cases[] = {
      {Ident("x", s), true, true},
      {Ident("union", s), true, true},
      {Ident("struct", s), false, false},
      {Ident::new_raw("struct", s), true, true},
      {Ident("self", s), false, true},
      {Ident("Self", s), false, true},
      {Ident("_", s), false, false},
      {Ident("yield", s), false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_plain_ident(c.ident), c.plain) << c.ident.to_string();
    EXPECT_EQ(is_path_segment_ident(c.ident), c.segment) << c.ident.to_string();
  }
}

}  // namespace
}  // namespace zarn_derive::syntax
