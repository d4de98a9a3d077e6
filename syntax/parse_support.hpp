// Grammar helpers shared by every parser file (not part of the grammar's
// interface): lookahead predicates, child lists, comma-separated lists and
// path helpers.
#pragma once

#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "syntax/cursor.hpp"
#include "syntax/grammar.hpp"
#include "syntax/keywords.hpp"
#include "syntax/tree.hpp"

namespace zarn_derive::syntax {

using Children = std::vector<Child>;

// Appends a node when there is one (optional parts come back null).
inline void push(Children& ch, NodePtr n) {
  if (n) ch.emplace_back(std::move(n));
}
inline void push_all(Children& ch, std::vector<NodePtr> nodes) {
  for (auto& n : nodes) push(ch, std::move(n));
}

// A single `=`, not the start of `==` or `=>`.
bool peek_single_eq(const Cursor& c, size_t n = 0);
// A single `:`, not the start of `::`.
bool peek_single_colon(const Cursor& c, size_t n = 0);
// The token `n` ahead starts a path: `::`, `<` (qualified) or a path
// identifier.
bool peek_path_start(const Cursor& c, size_t n = 0);

// ---- Comma-separated lists ----

// Where a comma-separated list ends, and what an entry followed by neither a
// comma nor the end means.
struct ListEnd {
  bool (*at)(const Cursor& c);
  // Reported as "expected ..." at such a token; empty: the list stops there
  // and its caller deals with the token (a group's leftover check, the
  // closing token it expects).
  std::string_view expected;
};

bool at_cursor_end(const Cursor& c);
bool at_closing_angle(const Cursor& c);
// The entries of a group: a missing comma is an error.
inline constexpr ListEnd kGroupList{at_cursor_end, "`,`"};
// The entries of a group: a missing comma ends the list, and what stands
// there is left over in the group.
inline constexpr ListEnd kGroupListUntilGap{at_cursor_end, ""};
// Angle-bracketed entries up to the `>`, which the caller reads.
inline constexpr ListEnd kAngleList{at_closing_angle, "`,` or `>`"};

// Reads entries with the commas between them into `out` until `end`; a comma
// after the last entry is kept. `entry(c)` reads one entry and returns it
// (a node or another child). An entry that must end the list appends itself:
// `entry(c, out)` returns false after such an entry.
template <class Entry>
void parse_comma_list(Cursor& c, Children& out, const ListEnd& end, Entry&& entry) {
  while (!end.at(c)) {
    if constexpr (std::is_invocable_v<Entry&, Cursor&, Children&>) {
      if (!entry(c, out)) return;
    } else {
      out.emplace_back(entry(c));
    }
    if (end.at(c)) return;
    if (!c.peek_punct(',')) {
      if (end.expected.empty()) return;
      c.error_expected(end.expected);
    }
    out.emplace_back(c.expect_op(","));
  }
}

// A `delimiter` group that holds one comma list and nothing after it, as a
// node of `kind` (entries as for parse_comma_list).
template <class Entry>
NodePtr parse_group_list(Cursor& c, Delimiter delimiter, NodeKind kind, const ListEnd& end,
                         Entry&& entry) {
  GroupInfo info;
  Cursor inner = c.enter_group(delimiter, info);
  Children ch;
  if (!inner.eof()) ch.reserve(4);
  parse_comma_list(inner, ch, end, std::forward<Entry>(entry));
  inner.finish();
  return make_group_node(kind, info, std::move(ch));
}

// ---- Invisible groups ----

// When the next tree is an invisible group (a macro's fragment) whose whole
// contents `parse(inner, arg)` reads: that node, with `info` set to the
// group's delimiter and spans, and the cursor past the group. Otherwise null,
// with nothing read (a parse error inside is no error here).
using GroupParse = NodePtr (*)(Cursor& inner, int arg);
NodePtr parse_in_invisible_group(Cursor& c, GroupInfo& info, GroupParse parse, int arg = 0);
// The same node recorded as standing in the group (Node::invisible).
NodePtr parse_invisible(Cursor& c, GroupParse parse, int arg = 0);

// ---- Paths ----

// A path of kind `kind` (TypePath or ExprPath) in `style`, possibly qualified
// (`<T as Tr>::X`, `<T>::X`).
NodePtr parse_qualified_path(Cursor& c, NodeKind kind, PathStyle style);

// The same children under another kind (a TypePath without qualified self
// becomes the Path of a trait bound or macro call).
NodePtr with_kind(const Node& node, NodeKind kind);
// Whether a TypePath can be read as a plain path (no qualified self).
bool is_plain_type_path(const Node& node);

// A single-segment type path `Name` or `Name<...>` that an angle-bracketed
// argument list may turn into a binding (`Name = T`) or a constraint
// (`Name: Bound`).
bool is_binding_head(const Node& type);

}  // namespace zarn_derive::syntax
