// A template's recipe in its plain form: the steps of its text, and the plan
// of its compiler-backed expansion (per level the pieces to write), as small
// integers in constant arrays. The recipes of the engine's templates are
// written in this form ahead of time (quote/prepared.hpp), so that the engine
// neither lexes nor plans them; a template made at run time is lexed and
// planned into the same form. Included by quote/quote.cpp and the writer of
// the prepared recipes only.
#pragma once

#include <cstdint>
#ifndef ZARN_ALWAYS_CONNECTED
#include <string>
#include <vector>
#endif

namespace zarn_derive::quote::prepared {

// One step. The steps are one array in source order: a group's contents follow
// its step, up to the index in `end`. Eight bytes of whole-byte fields, the
// two small ones serving each kind as it needs.
struct Step {
  uint8_t kind;  // StepKind
  uint8_t code;  // Punct: the character; Group: Delimiter; Literal: LitKind
  // Punct: Spacing; Literal: hashes; Hole: whether it is the placeholder's
  // last use when the recipe is taken group by group, each group's inner
  // groups before its own placeholders.
  uint8_t more;
  uint8_t has_suffix;  // Literal
  uint8_t text;        // Ident, RawIdent, Literal: text id; Hole: placeholder id
  uint8_t suffix;      // Literal with a suffix: text id
  uint16_t end;        // Group: the index just past its contents
};
enum StepKind : uint8_t { kIdent, kRawIdent, kPunct, kLiteral, kGroup, kHole };

// One piece of a level of the plan, by the kind of its step: a run of the
// template's own tokens (its first step, and its trees [first, last) among
// the recipe's encoded trees), a group (its step; `first` is the level of its
// trees), or a placeholder (its step). The pieces of all levels are one
// array, level after level in the order the levels were planned, which is the
// order in which the runs' trees are encoded.
struct Piece {
  uint16_t step;
  uint16_t first, last;
};

// The trees of the top level (level 0) or of one group: its pieces.
struct Level {
  uint16_t first, end;
  uint16_t fixed;   // trees the template writes itself, groups included
  uint16_t groups;  // group pieces
};

// Where a text or a name lies in the characters.
struct Slice {
  uint32_t begin, end;
};

// One prepared template: where its parts are in the arrays of
// quote/prepared.hpp (texts and names in `kSlices`, a use count per name
// from `uses` on in `kUses`), and how many steps its top level has.
struct Recipe {
  uint16_t steps, steps_end, texts, texts_end, names, names_end, uses, pieces, pieces_end, levels, levels_end,
      top_texts, top_texts_end, top_count;
};

#ifndef ZARN_ALWAYS_CONNECTED
// A recipe lexed and planned at run time, in growable arrays; every text and
// name in `chars`. Also what the writer of the prepared recipes reads.
struct Plan {
  std::vector<Step> steps;
  std::vector<Piece> pieces;
  std::vector<Level> levels;
  std::vector<uint8_t> uses;       // per placeholder: how often the recipe uses it
  std::vector<uint8_t> top_texts;  // the texts of the top level's own tokens, each once
  uint32_t top_count = 0;          // steps at the top level
  std::string chars;
  std::vector<Slice> texts;
  std::vector<Slice> names;
};
#endif

}  // namespace zarn_derive::quote::prepared
