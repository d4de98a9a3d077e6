// What the expand tool's scans read off token trees: attributes, macro
// invocations, comma-separated lists and the derive list that names ours.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "host/token/token.hpp"

namespace zarn_derive::expand {

using Trees = std::vector<TokenTree>;

// The trees of an in-process stream, without a copy.
inline const Trees& trees_of(const Group& group) { return group.stream_ref().local_trees(); }

inline bool is_paren(const TokenTree& t) { return t.is_group() && t.group().delimiter() == Delimiter::Parenthesis; }
inline bool is_bracket(const TokenTree& t) { return t.is_group() && t.group().delimiter() == Delimiter::Bracket; }

// `#[...]` at `i`.
inline bool is_outer_attribute(const Trees& trees, std::size_t i) {
  return i + 1 < trees.size() && trees[i].is_punct('#') && is_bracket(trees[i + 1]);
}

// `#![...]` at `i`.
inline bool is_inner_attribute(const Trees& trees, std::size_t i) {
  return i + 2 < trees.size() && trees[i].is_punct('#') && trees[i + 1].is_punct('!') && is_bracket(trees[i + 2]);
}

// The `!` of a macro invocation (`name!`) at `i`, not a negation after a
// keyword (`if !x`) nor a `!=`.
bool is_macro_bang(const Trees& trees, std::size_t i);

// The comma-separated parts of a group's trees, a trailing comma dropped.
std::vector<Trees> comma_parts(const Group& group);

// The `Viradedi` of a `derive(...)` attribute (its bracket group) whose list
// has a path ending in `Viradedi`.
std::optional<Span> derive_entry(const Group& attribute);

}  // namespace zarn_derive::expand
