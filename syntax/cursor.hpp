// The parser's cursor over token trees.
//
// A delimited group is one token until the parser enters it, which gives a
// cursor over its contents; leaving that cursor with tokens still in it records
// the first such group, reported once the whole input has otherwise parsed.
// Invisible-delimiter groups (macro expansion wraps fragments in them) are
// looked through by every lookahead and consuming read, as if their contents
// stood in their place; `peek_tree` sees them, for the grammar's grouped forms.
// Group contents are taken from the input only when first looked at.
#pragma once

#include <cstddef>
#include "core/maybe.hpp"
#include <string>
#include <string_view>
#include <vector>

#include "core/derive_error.hpp"
#include "syntax/keywords.hpp"
#include "host/pod_array.hpp"
#include "syntax/stack.hpp"
#include "syntax/tree.hpp"

namespace zarn_derive::syntax {

class ParseState;

// The deepest nesting the parser takes, in levels as written (see
// `enter_nesting`): the same on every thread, beyond what rustc itself takes on
// its default stack for any shape (some 10,600 parenthesised types, 12,800
// `Option`s parsed, fewer type-checked), while the stack lasts. Sanitized test
// builds take fewer: AddressSanitizer cleans up after an exception only
// within 64 MiB of the stack's top, which their frames pass at a few thousand
// levels.
inline constexpr int kMaxNesting = kSanitizedFrames ? 2'048 : 32'768;

// A level of nesting starts only while this much stack is left (see
// `enter_nesting`): room for the deepest chain of calls within one level, the
// parse of what a level holds besides deeper levels, the compiler's handling of
// the requests made there, and throwing the error. The parser's own part of
// that measures a few KiB (some 15 KiB with sanitizers, whose frames are
// several times as large); the rest is for the compiler's side.
inline constexpr std::size_t kNestingReserve = kSanitizedFrames ? std::size_t{1} << 20 : std::size_t{256} << 10;

// A plain value apart from its copies: it is freed without being destroyed
// (its frames are in place or in a block of the parse state), and a copy
// takes its frames along.
class Cursor {
 public:
  Cursor(const Cursor& other);
  Cursor& operator=(const Cursor& other);

  // A cursor over the whole input; errors at its end point at the call site.
  // `state` holds what the parse reads and outlives every cursor of it.
  static Cursor top(ParseState& state, std::vector<TokenTree> trees);
  // Same, from a stream (consumed).
  static Cursor top(ParseState& state, TokenStream input);

  // ---- Lookahead (looks through invisible groups) ----
  // The n-th token ahead; a delimited group counts as one; null past the end.
  //
  // Each lookahead has a form for the next token (no `n`) besides the one for
  // the n-th: the grammar asks about the next token at most of its call sites,
  // which then pass one argument less.
  const TokenTree* peek() const {
    const Frame& f = frames_[depth_ - 1];
    return f.index < f.size ? f.trees + f.index : nullptr;
  }
  const TokenTree* peek(size_t n) const { return n != 0 ? peek_ahead(n) : peek(); }
  bool eof() const { return peek() == nullptr; }
  bool peek_punct(char ch) const;
  bool peek_punct(char ch, size_t n) const;
  bool peek_joint_punct(char ch, size_t n = 0) const;
  // An identifier that is not raw and has this text (keywords, contextual words).
  bool peek_keyword(std::string_view word, size_t n = 0) const { return peek_word(n) == word; }
  // The same for one of the grammar's words (never Word::kNone).
  bool peek_keyword(Word word) const { return peek_word_id() == word; }
  bool peek_keyword(Word word, size_t n) const { return peek_word_id(n) == word; }
  // The id of the identifier n tokens ahead when it is not raw (kNone for
  // anything else), found once per identifier.
  Word peek_word_id() const {
    const Frame& f = frames_[depth_ - 1];
    return f.index < f.size ? f.slots[f.index].id : Word::kNone;
  }
  Word peek_word_id(size_t n) const { return n != 0 ? word_id_ahead(n) : peek_word_id(); }
  // The text of the identifier n tokens ahead when it is not raw; empty for
  // anything else.
  std::string_view peek_word(size_t n = 0) const;
  // Any identifier (raw or not, keywords included).
  bool peek_ident(size_t n = 0) const;
  // An operator starting n tokens ahead: one punctuation token per character,
  // every one but the last Joint.
  bool peek_op(std::string_view op) const;
  bool peek_op(std::string_view op, size_t n) const;
  // A lifetime: an apostrophe with Joint spacing, then an identifier.
  bool peek_lifetime(size_t n = 0) const;
  bool peek_group(Delimiter delimiter) const;
  bool peek_group(Delimiter delimiter, size_t n) const;
  bool peek_literal(size_t n = 0) const;

  // The next tree without looking through an invisible group; null at end.
  const TokenTree* peek_tree() const;
  bool peek_invisible_group() const;

  // ---- Consuming ----
  // The next token, a delimited group whole and exactly as written (also
  // when a cursor has entered it); an error at the end.
  TokenTree next();
  // `next()` as a raw leaf of the tree (kept in the tree arena).
  Child next_raw();
  // Skips the next token.
  void bump() { (void)next(); }
  // `next().ident()` and `next().span()` without copying the tree.
  Ident next_ident();
  Span next_span();
  Ident expect_ident(std::string_view what);
  Ident expect_keyword(Word word);
  Maybe<Ident> eat_keyword(Word word);
  OpLeaf expect_op(std::string_view op);
  Maybe<OpLeaf> eat_op(std::string_view op);
  // Records the apostrophe and identifier of a lifetime (kind Lifetime); the
  // invisible groups that hold exactly that lifetime (a macro's lifetime
  // fragment) are recorded on the node (Node::invisible).
  NodePtr expect_lifetime();
  Literal expect_literal();

  // Enters the next group, which must have this delimiter (looking through
  // invisible groups to find it); `info` receives its delimiter and spans.
  Cursor enter_group(Delimiter delimiter, GroupInfo& info);
  // Enters the next tree, an invisible group (see `peek_invisible_group`).
  Cursor enter_invisible_group(GroupInfo& info);
  // Done with a cursor from `enter_group`: tokens still in it are recorded as
  // "unexpected token, expected `)`" (by delimiter; "unexpected token" for an
  // invisible group) unless an earlier group was recorded.
  void finish() const;

  // ---- Raw capture ----
  struct Mark {
    size_t depth;
    size_t index;
  };
  Mark mark() const;
  // The trees consumed since `mark`, exactly as written (an invisible group
  // that was looked through comes back whole).
  std::vector<TokenTree> raw_since(Mark mark) const;

  // ---- Errors ----
  // The span of the next token (a group's opening span), or where the input
  // ends: the closing delimiter of the entered group, or the call site.
  Span span() const;
  [[noreturn]] void error(std::string_view message) const;
  // "expected WHAT" at the next token, or "unexpected end of input, expected
  // WHAT" at the end.
  [[noreturn]] void error_expected(std::string_view what) const;
  // The same for a token written in backticks (`what`).
  [[noreturn]] void error_expected_token(std::string_view token) const;

  // The state shared by every cursor of one parse.
  ParseState& state() const { return *state_; }

  struct Level;

 private:
  // What a level keeps beside each of its trees: the contents of a group once
  // entered, and the word id of an identifier that is not raw.
  struct Slot {
    Level* kid;
    Word id;
  };
  // Where the cursor is in one level; the top frame is the innermost
  // invisible group looked through.
  struct Frame {
    Level* level;
    size_t index;
    const TokenTree* trees;  // the level's trees, which never move
    const Slot* slots;       // the level's, beside its trees
    size_t size;
  };
  static Frame frame(Level* level);
  // Frames kept in the cursor itself; deeper looks through invisible groups
  // move them to a block of the parse state.
  static constexpr uint32_t kInlineFrames = 3;

  Cursor() = default;
  // A copy whose frames, when they are not in place, go to the parse
  // state's scratch block (for a lookahead, which is done with it before
  // the next).
  Cursor(const Cursor& other, bool scratch);
  void copy_frames(const Cursor& other, bool scratch);
  void push_frame(const Frame& f);
  Frame& top_frame() const { return frames_[depth_ - 1]; }

  const TokenTree* peek_ahead(size_t n) const;
  // Writes the invisible groups looked through here that hold exactly the
  // next `n` tokens, outermost first, to `out` (room for depth_ - 1), and
  // gives their count.
  size_t groups_holding(size_t n, GroupInfo* out) const;
  Word word_id_ahead(size_t n) const;
  void settle();
  const TokenTree* current() const;
  void advance();
  void skip(size_t n);

  // The state first: the grammar reaches it at every node (an offset of zero
  // is the shortest to write).
  ParseState* state_ = nullptr;
  Frame* frames_ = inline_;
  uint32_t depth_ = 0;
  uint32_t capacity_ = kInlineFrames;
  Maybe<Delimiter> delimiter_;  // of the entered group; none at the top
  Span end_span_;
  Frame inline_[kInlineFrames];
};

// The children of the nodes being built (see `Build` in parse_support.hpp):
// plain values in one block, which grows and is never shrunk.
using ChildStack = PodArray<Child>;

// What every cursor of one parse shares: the levels it has read (freed with
// it, all at once), and what the parse records on the way.
class ParseState {
 public:
  ParseState();
  ParseState(const ParseState&) = delete;
  ParseState& operator=(const ParseState&) = delete;
  ~ParseState();

  // The children of the nodes being built, innermost node's last (see
  // `Build` in parse_support.hpp). Its block is this thread's, kept from one
  // parse to the next. First in the state: the grammar reaches it at every
  // node, and an offset of zero is the shortest to write.
  ChildStack children;
  int depth = 0;  // levels of nesting entered, as written
  // The invisible group last found to hold no whole expression: the
  // operand's readers that try it in turn try it once.
  const TokenTree* no_expr_group = nullptr;
  Maybe<DeriveError> leftover;  // the first group left with tokens in it

  // A level over `trees` (moved from), which lives as long as this state.
  Cursor::Level* new_level(std::vector<TokenTree>&& trees);

 private:
  friend class Cursor;
  // Room for `bytes` (aligned for any frame) that lives as long as this state.
  void* keep(size_t bytes);
  // Room for `bytes` that is reused by the next call.
  void* scratch(size_t bytes);

  // Every level made, as untyped pointers: one array type with `blocks_`.
  PodArray<void*> levels_;
  PodArray<void*> blocks_;  // what `keep` handed out, each block malloc'd
  char* block_ = nullptr;   // the current block of `keep`, and what is left in it
  size_t left_ = 0;
  void* scratch_ = nullptr;
  size_t scratch_size_ = 0;
};

// What a guarded step of the grammar is to the depth as written: a level of
// its own (a type, an expression, a pattern, an item, a use tree or a
// parenthesised bound inside another; the right side of an assignment or a
// range), or a step within a level that the next step inside it counts (the
// generic arguments of a path, the bounds of a type or parameter, a qualified
// path's `<..>`, a parameter list or where predicate, a block, an `if`).
enum class Nesting { Level, Within };

// Opens one step of nesting: past `kMaxNesting` levels as written, or with
// less than `kNestingReserve` of stack left, the parse stops with "nesting too
// deep: more than N levels" (N the levels as written that it entered) at the
// token that would open the step. Every recursion of the grammar passes
// through one. A level counts in ParseState::depth until its step calls
// `leave_level` on its way out. A step left by a parse error does not: the
// catch that goes on parsing after one (a trial) sets the depth back to what
// it was when the trial began, so that no step needs a cleanup to unwind.
void enter_nesting(const Cursor& cursor, Nesting nesting = Nesting::Level);
inline void leave_level(const Cursor& cursor) { --cursor.state().depth; }

// Stops the parse with `message` at `span` (a ParseError).
[[noreturn]] void parse_error_at(Span span, std::string_view message);

// The span the parser reports for a token: a group's opening span.
Span error_span(const TokenTree& tree);

}  // namespace zarn_derive::syntax
