// Grammar helpers shared by every parser file (not part of the grammar's
// interface): lookahead predicates, child lists, comma-separated lists and
// path helpers.
#pragma once

#include <string_view>
#include <vector>

#include "syntax/cursor.hpp"
#include "syntax/grammar.hpp"
#include "syntax/keywords.hpp"
#include "syntax/tree.hpp"

namespace zarn_derive::syntax {

inline void unwind_to(ChildStack& stack, size_t mark) { stack.truncate(mark); }

// The children of one node being built: a run on top of the parse's stack of
// children (ParseState::children), from `base` up. A node's children are
// pushed while no node started after it is still being built, and making the
// node copies them into the tree arena and pops them, so that building a node
// allocates nothing of its own. A plain value: a parse that fails leaves what
// it pushed, and whatever goes on after the failure (`attempt`, a trial in an
// invisible group) first pops back to where it started (`unwind_to`).
class Build {
 public:
  explicit Build(const Cursor& c) : stack_(&c.state().children), base_(stack_->size()) {}
  // The children pushed since `base` (a caller's mark) are this node's first.
  Build(const Cursor& c, size_t base) : stack_(&c.state().children), base_(base) {}

  void push_back(const Child& child) { stack_->push(child); }
  // The same for what converts to a child, made out of line.
  void push_back(const Node* node);
  void push_back(const Ident& ident);
  void push_back(const OpLeaf& op);
  // Reads from `c` and appends: the operator `op` (an error when it is not
  // next), the next identifier, the keyword `word` (an error when it is not
  // next), the next tree as a raw leaf, a lifetime.
  void push_op(Cursor& c, std::string_view op);
  // The same for a one-character operator (one argument less at the call).
  void push_op(Cursor& c, char op);
  void push_ident(Cursor& c);
  void push_keyword(Cursor& c, Word word);
  void push_raw(Cursor& c);
  void push_lifetime(Cursor& c);
  // Appends the keyword `word` when it is next; whether it was.
  bool eat_keyword(Cursor& c, Word word);
  size_t base() const { return base_; }
  size_t size() const { return stack_->size() - base_; }
  bool empty() const { return stack_->size() == base_; }
  // The i-th child pushed (valid until the next push).
  const Child& operator[](size_t i) const { return (*stack_)[base_ + i]; }
  // A node of the children pushed, which are popped.
  NodePtr make(NodeKind kind);
  NodePtr make_group(NodeKind kind, const GroupInfo& group);
  // Pops the children without making a node.
  void drop() { unwind_to(*stack_, base_); }

 private:
  NodePtr make_group(NodeKind kind, const GroupInfo* group);

  ChildStack* stack_;
  size_t base_;
};

// Where the stack of children of `c`'s parse stands, and back to there.
inline size_t children_mark(const Cursor& c) { return c.state().children.size(); }

// Appends a node when there is one (optional parts come back null); out of
// line, so that each of the grammar's many optional parts is one call.
void push(Build& ch, NodePtr n);

// Whether the identifier `n` ahead is one of the `count` of `words` (not raw).
bool peek_any(const Cursor& c, const Word* words, size_t count, size_t n = 0);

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

// Reads one entry of a list and returns it (a node or another child); `arg`
// is the caller's (a flag, a style).
using ListEntry = Child (*)(Cursor& c, int arg);
// Reads one entry and appends it to `out`; returns false after an entry that
// must end the list.
using ListEntryUntil = bool (*)(Cursor& c, Build& out, int arg);
// A type as a list entry.
Child type_entry(Cursor& c, int);

// Reads entries with the commas between them into `out` until `end`; a comma
// after the last entry is kept.
void parse_comma_list(Cursor& c, Build& out, const ListEnd& end, ListEntry entry, int arg = 0);
void parse_comma_list(Cursor& c, Build& out, const ListEnd& end, ListEntryUntil entry, int arg = 0);

// A `delimiter` group that holds one comma list and nothing after it, as a
// node of `kind` (entries as for parse_comma_list).
NodePtr parse_group_list(Cursor& c, Delimiter delimiter, NodeKind kind, const ListEnd& end, ListEntry entry,
                         int arg = 0);
NodePtr parse_group_list(Cursor& c, Delimiter delimiter, NodeKind kind, const ListEnd& end,
                         ListEntryUntil entry, int arg = 0);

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

// Whether a TypePath can be read as a plain path (no qualified self).
bool is_plain_type_path(const Node& node);

// A single-segment type path `Name` or `Name<...>` that an angle-bracketed
// argument list may turn into a binding (`Name = T`) or a constraint
// (`Name: Bound`).
bool is_binding_head(const Node& type);

}  // namespace zarn_derive::syntax
