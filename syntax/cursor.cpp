#include "syntax/cursor.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include "core/decimal.hpp"

namespace zarn_derive::syntax {

// One sequence of trees: the input, or the contents of a group. A group's
// contents are taken out of its stream the first time the parser looks into
// it (one request on the compiler backend); `rebuild` puts such a group back
// together when it must come out exactly as written.
struct Cursor::Level {
  std::vector<TokenTree> trees;
  Slot* slots;  // one per tree

  explicit Level(std::vector<TokenTree>&& t) : trees(std::move(t)) {
    slots = static_cast<Slot*>(std::calloc(trees.size() + 1, sizeof(Slot)));
    if (slots == nullptr) throw std::bad_alloc();
    for (size_t i = 0; i < trees.size(); ++i) {
      if (trees[i].is_ident() && !trees[i].ident().is_raw()) slots[i].id = word_id(trees[i].ident().text());
    }
  }
  Level(const Level&) = delete;
  Level& operator=(const Level&) = delete;
  ~Level() { std::free(slots); }

  Level* child(ParseState& state, size_t i) {
    if (slots[i].kid == nullptr) slots[i].kid = state.new_level(trees[i].group().stream_mut().into_trees());
    return slots[i].kid;
  }

  TokenTree rebuild(size_t i) const;
};

namespace {

// A group being made again: owner->trees[at] is the group,
// owner->slots[at].kid its contents.
struct Rebuilding {
  const Cursor::Level* owner;
  size_t at;
  size_t next;  // the next tree of the contents
  size_t base;  // where its contents start in the list of rebuilt trees
};

}  // namespace

// Tree `i` as the input had it. A group whose contents were taken out is made
// again around its rebuilt contents, innermost groups first, with a stack of
// the groups being made; every group's contents are the tail of one list.
TokenTree Cursor::Level::rebuild(size_t i) const {
  if (!slots[i].kid) return trees[i];
  PodArray<Rebuilding> open;
  std::vector<TokenTree> done;
  open.push(Rebuilding{this, i, 0, 0});
  for (;;) {
    Rebuilding& top = open.back();
    const Level& contents = *top.owner->slots[top.at].kid;
    if (top.next < contents.trees.size()) {
      size_t k = top.next++;
      if (contents.slots[k].kid) {
        open.push(Rebuilding{&contents, k, 0, done.size()});
      } else {
        done.push_back(TokenTree(contents.trees[k]));
      }
      continue;
    }
    const Group& original = top.owner->trees[top.at].group();
    group_tail(done, top.base,
               GroupInfo{original.delimiter(), original.span_open(), original.span_close(), original.span()});
    open.pop();
    if (open.empty()) return std::move(done.back());
  }
}

namespace {

bool is_invisible(const TokenTree& t) {
  return t.is_group() && t.group().delimiter() == Delimiter::None;
}

const char* closing_text(Delimiter d) {
  switch (d) {
    case Delimiter::Parenthesis: return "unexpected token, expected `)`";
    case Delimiter::Brace: return "unexpected token, expected `}`";
    case Delimiter::Bracket: return "unexpected token, expected `]`";
    case Delimiter::None: break;
  }
  return "unexpected token";
}

}  // namespace

namespace {

// The block of the last parse's stack of children, for the next parse on
// this thread.
thread_local ChildStack SPARE_CHILDREN;

}  // namespace

ParseState::ParseState() { children.swap(SPARE_CHILDREN); }

ParseState::~ParseState() {
  for (size_t i = 0; i < levels_.size(); ++i) delete static_cast<Cursor::Level*>(levels_[i]);
  for (size_t i = 0; i < blocks_.size(); ++i) std::free(blocks_[i]);
  std::free(scratch_);
  children.truncate(0);
  children.swap(SPARE_CHILDREN);
}

Cursor::Level* ParseState::new_level(std::vector<TokenTree>&& trees) {
  levels_.reserve(levels_.size() + 1);
  auto* level = new Cursor::Level(std::move(trees));
  levels_.push(level);
  return level;
}

void* ParseState::keep(size_t bytes) {
  constexpr size_t kBlock = 4096;
  bytes = (bytes + 15) & ~size_t{15};
  if (bytes > left_) {
    size_t size = bytes > kBlock ? bytes : kBlock;
    blocks_.reserve(blocks_.size() + 1);
    void* block = std::malloc(size);
    if (block == nullptr) throw std::bad_alloc();
    blocks_.push(block);
    block_ = static_cast<char*>(block);
    left_ = size;
  }
  void* out = block_;
  block_ += bytes;
  left_ -= bytes;
  return out;
}

void* ParseState::scratch(size_t bytes) {
  if (bytes > scratch_size_) {
    void* block = std::malloc(bytes);
    if (block == nullptr) throw std::bad_alloc();
    std::free(scratch_);
    scratch_ = block;
    scratch_size_ = bytes;
  }
  return scratch_;
}

static_assert(std::is_trivially_destructible_v<Cursor>);

Cursor::Cursor(const Cursor& other) { copy_frames(other, false); }

Cursor::Cursor(const Cursor& other, bool scratch) { copy_frames(other, scratch); }

Cursor& Cursor::operator=(const Cursor& other) {
  if (this != &other) copy_frames(other, false);
  return *this;
}

void Cursor::copy_frames(const Cursor& other, bool scratch) {
  state_ = other.state_;
  delimiter_ = other.delimiter_;
  end_span_ = other.end_span_;
  if (other.depth_ <= kInlineFrames) {
    frames_ = inline_;
    capacity_ = kInlineFrames;
  } else if (frames_ == inline_ || capacity_ < other.depth_) {
    size_t bytes = sizeof(Frame) * other.capacity_;
    frames_ = static_cast<Frame*>(scratch ? state_->scratch(bytes) : state_->keep(bytes));
    capacity_ = other.capacity_;
  }
  depth_ = other.depth_;
  std::memcpy(static_cast<void*>(frames_), other.frames_, sizeof(Frame) * depth_);
}

void Cursor::push_frame(const Frame& f) {
  if (depth_ == capacity_) {
    auto* frames = static_cast<Frame*>(state_->keep(sizeof(Frame) * capacity_ * 2));
    std::memcpy(static_cast<void*>(frames), frames_, sizeof(Frame) * depth_);
    frames_ = frames;
    capacity_ *= 2;
  }
  frames_[depth_++] = f;
}

Cursor::Frame Cursor::frame(Level* level) {
  return Frame{level, 0, level->trees.data(), level->slots, level->trees.size()};
}

Span error_span(const TokenTree& tree) {
  return tree.is_group() ? tree.group().span_open() : tree.span();
}

Cursor Cursor::top(ParseState& state, std::vector<TokenTree> trees) {
  Cursor c;
  c.state_ = &state;
  c.push_frame(frame(state.new_level(std::move(trees))));
  c.end_span_ = Span::call_site();
  c.settle();
  return c;
}

Cursor Cursor::top(ParseState& state, TokenStream input) { return top(state, input.into_trees()); }

// Moves past finished look-through frames and into invisible groups, so that
// the top frame points at a visible token or the cursor's end.
void Cursor::settle() {
  for (;;) {
    Frame& f = top_frame();
    if (f.index >= f.size) {
      if (depth_ == 1) return;
      --depth_;
      top_frame().index++;
      continue;
    }
    if (is_invisible(f.trees[f.index])) {
      Level* inner = f.level->child(*state_, f.index);
      push_frame(frame(inner));
      continue;
    }
    return;
  }
}

const TokenTree* Cursor::current() const {
  const Frame& f = top_frame();
  return f.index < f.size ? f.trees + f.index : nullptr;
}

void Cursor::advance() {
  Frame& f = top_frame();
  if (f.index >= f.size) return;
  // Within the level and not into an invisible group: nothing to settle.
  if (++f.index < f.size && !is_invisible(f.trees[f.index])) return;
  settle();
}

void Cursor::skip(size_t n) {
  for (size_t i = 0; i < n; ++i) advance();
}

const TokenTree* Cursor::peek_ahead(size_t n) const {
  // Fast path: no look-through within reach.
  const Frame& f = top_frame();
  if (depth_ == 1) {
    bool plain = f.index + n < f.size;
    for (size_t i = f.index; plain && i <= f.index + n; ++i) {
      if (is_invisible(f.trees[i])) plain = false;
    }
    if (plain) return &f.trees[f.index + n];
  }
  // The pointed-to tree lives in a level of the parse state.
  Cursor copy(*this, true);
  copy.skip(n);
  return copy.current();
}

bool Cursor::peek_punct(char ch) const {
  const TokenTree* t = peek();
  return t && t->is_punct(ch);
}

bool Cursor::peek_punct(char ch, size_t n) const {
  const TokenTree* t = peek(n);
  return t && t->is_punct(ch);
}

bool Cursor::peek_joint_punct(char ch, size_t n) const {
  const TokenTree* t = peek(n);
  return t && t->is_punct(ch) && t->punct().spacing() == Spacing::Joint;
}

std::string_view Cursor::peek_word(size_t n) const {
  const TokenTree* t = peek(n);
  return t && t->is_ident() && !t->ident().is_raw() ? t->ident().text() : std::string_view();
}

Word Cursor::word_id_ahead(size_t n) const {
  const TokenTree* t = peek_ahead(n);
  if (t == nullptr) return Word::kNone;
  const Frame& f = top_frame();
  auto at = reinterpret_cast<std::uintptr_t>(t);
  auto lo = reinterpret_cast<std::uintptr_t>(f.trees);
  if (at >= lo && at < lo + f.size * sizeof(TokenTree)) return f.slots[t - f.trees].id;
  return t->is_ident() && !t->ident().is_raw() ? word_id(t->ident().text()) : Word::kNone;
}

bool Cursor::peek_ident(size_t n) const {
  const TokenTree* t = peek(n);
  return t && t->is_ident();
}

bool Cursor::peek_op(std::string_view op) const { return peek_op(op, 0); }

bool Cursor::peek_op(std::string_view op, size_t n) const {
  for (size_t i = 0; i < op.size(); ++i) {
    const TokenTree* t = peek(n + i);
    if (!t || !t->is_punct(op[i])) return false;
    if (i + 1 < op.size() && t->punct().spacing() != Spacing::Joint) return false;
  }
  return !op.empty();
}

bool Cursor::peek_lifetime(size_t n) const {
  return peek_joint_punct('\'', n) && peek_ident(n + 1);
}

bool Cursor::peek_group(Delimiter delimiter) const {
  const TokenTree* t = peek();
  return t && t->is_group() && t->group().delimiter() == delimiter;
}

bool Cursor::peek_group(Delimiter delimiter, size_t n) const {
  const TokenTree* t = peek(n);
  return t && t->is_group() && t->group().delimiter() == delimiter;
}

bool Cursor::peek_literal(size_t n) const {
  const TokenTree* t = peek(n);
  return t && t->is_literal();
}

const TokenTree* Cursor::peek_tree() const {
  // The frames are settled into invisible groups; the tree that opened the
  // outermost group entered at the current position is what the grammar sees.
  size_t depth = depth_;
  while (depth > 1 && frames_[depth - 1].index == 0) --depth;
  if (depth < depth_) {
    const Frame& f = frames_[depth - 1];
    return &f.level->trees[f.index];
  }
  return current();
}

bool Cursor::peek_invisible_group() const {
  const TokenTree* t = peek_tree();
  return t && is_invisible(*t);
}

TokenTree Cursor::next() {
  if (current() == nullptr) error("unexpected end of input");
  // A group that a cursor has entered had its contents taken out: rebuild it.
  const Frame& f = top_frame();
  TokenTree out = f.level->rebuild(f.index);
  advance();
  return out;
}

Child Cursor::next_raw() { return Child(RawLeaf{next()}); }

Ident Cursor::next_ident() {
  const TokenTree* t = current();
  if (t == nullptr) error("unexpected end of input");
  Ident out = t->ident();  // a tree of another kind panics here
  advance();
  return out;
}

Span Cursor::next_span() {
  const TokenTree* t = current();
  if (t == nullptr || t->is_group()) return next().span();
  Span out = t->span();
  advance();
  return out;
}

Ident Cursor::expect_ident(std::string_view what) {
  if (!peek_ident()) error_expected(what);
  return next_ident();
}

Ident Cursor::expect_keyword(Word word) {
  if (!peek_keyword(word)) error_expected_token(word_text(word));
  return next_ident();
}

Maybe<Ident> Cursor::eat_keyword(Word word) {
  if (!peek_keyword(word)) return kNothing;
  return next_ident();
}

OpLeaf Cursor::expect_op(std::string_view op) {
  if (!peek_op(op)) error_expected_token(op);
  Span spans[OpText::kCapacity];
  size_t n = op.size() < OpText::kCapacity ? op.size() : OpText::kCapacity;
  for (size_t i = 0; i < n; ++i) spans[i] = next_span();
  return OpLeaf(op, spans, n);
}

Maybe<OpLeaf> Cursor::eat_op(std::string_view op) {
  if (!peek_op(op)) return kNothing;
  return expect_op(op);
}

size_t Cursor::groups_holding(size_t n, GroupInfo* out) const {
  size_t d = depth_ - 1;
  const Frame& inner = frames_[d];
  if (d == 0 || inner.index != 0 || inner.size != n) return 0;
  for (size_t i = 0; i < n; ++i) {
    if (is_invisible(inner.trees[i])) return 0;
  }
  // Outwards from the innermost group, each holding only the one inside it;
  // written from the end of `out`, then moved to its start.
  size_t count = 0;
  size_t room = depth_ - 1;
  for (; d > 0 && frames_[d].index == 0 && (d + 1 == depth_ || frames_[d].size == 1); --d) {
    const Frame& owner = frames_[d - 1];
    const Group& g = owner.trees[owner.index].group();
    out[room - ++count] = GroupInfo{Delimiter::None, g.span_open(), g.span_close(), g.span()};
  }
  for (size_t i = 0; i < count; ++i) out[i] = out[room - count + i];
  return count;
}

NodePtr Cursor::expect_lifetime() {
  if (!peek_lifetime()) error_expected("lifetime");
  GroupInfo* groups = nullptr;
  size_t count = 0;
  if (depth_ > 1) {
    groups = static_cast<GroupInfo*>(tree_arena_allocate(sizeof(GroupInfo) * (depth_ - 1), alignof(GroupInfo)));
    count = groups_holding(2, groups);
  }
  Span apostrophe = next_span();
  Child parts[] = {Child(OpLeaf("'", &apostrophe, 1)), Child(next_ident())};
  NodePtr lifetime = make_node(NodeKind::Lifetime, nullptr, parts, 2);
  return count == 0 ? lifetime : with_invisible(*lifetime, groups, count);
}

Literal Cursor::expect_literal() {
  if (!peek_literal()) error_expected("literal");
  Literal out = current()->literal();  // a literal is never entered: as written
  advance();
  return out;
}

Cursor Cursor::enter_group(Delimiter delimiter, GroupInfo& info) {
  if (!peek_group(delimiter)) {
    switch (delimiter) {
      case Delimiter::Parenthesis: error_expected("parentheses");
      case Delimiter::Brace: error_expected("curly braces");
      case Delimiter::Bracket: error_expected("square brackets");
      case Delimiter::None: error_expected("invisible group");
    }
  }
  Frame& f = top_frame();
  const Group& g = f.level->trees[f.index].group();
  info = GroupInfo{g.delimiter(), g.span_open(), g.span_close(), g.span()};
  Cursor inner;
  inner.state_ = state_;
  inner.push_frame(frame(f.level->child(*state_, f.index)));
  inner.delimiter_ = delimiter;
  inner.end_span_ = info.close;
  inner.settle();
  advance();
  return inner;
}

Cursor Cursor::enter_invisible_group(GroupInfo& info) {
  if (!peek_invisible_group()) error_expected("invisible group");
  size_t depth = depth_;
  while (depth > 1 && frames_[depth - 1].index == 0) --depth;
  // Unwind the look-through into this group, then enter it as a group.
  depth_ = static_cast<uint32_t>(depth);
  Frame& f = top_frame();
  const Group& g = f.level->trees[f.index].group();
  info = GroupInfo{g.delimiter(), g.span_open(), g.span_close(), g.span()};
  Cursor inner;
  inner.state_ = state_;
  inner.push_frame(frame(f.level->child(*state_, f.index)));
  inner.delimiter_ = Delimiter::None;
  inner.end_span_ = info.close;
  inner.settle();
  f.index++;
  settle();
  return inner;
}

void Cursor::finish() const {
  if (eof() || state_->leftover) return;
  state_->leftover = DeriveError::at(span(), closing_text(delimiter_.value_or(Delimiter::None)));
}

Cursor::Mark Cursor::mark() const {
  // Marks are taken at the cursor's own level, before any look-through.
  size_t depth = depth_;
  while (depth > 1 && frames_[depth - 1].index == 0) --depth;
  return Mark{depth, frames_[depth - 1].index};
}

std::vector<TokenTree> Cursor::raw_since(Mark m) const {
  std::vector<TokenTree> out;
  if (m.depth > depth_) return out;
  const Frame& f = frames_[m.depth - 1];
  size_t end = f.index;
  // Inside a group that was looked through: it was consumed in part, and
  // comes back whole.
  if (depth_ > m.depth && top_frame().index > 0) end = f.index + 1;
  for (size_t i = m.index; i < end && i < f.level->trees.size(); ++i) {
    out.push_back(f.level->rebuild(i));
  }
  return out;
}

Span Cursor::span() const {
  const TokenTree* t = peek();
  return t ? error_span(*t) : end_span_;
}

namespace {

// Throws the parse error of the message `a` `b` `c` `d` at `span`.
[[noreturn]] void fail(Span span, std::string_view a, std::string_view b = {}, std::string_view c = {},
                       std::string_view d = {}) {
  std::string message;
  message.reserve(a.size() + b.size() + c.size() + d.size());
  message.append(a.data(), a.size());
  message.append(b.data(), b.size());
  message.append(c.data(), c.size());
  message.append(d.data(), d.size());
  throw ParseError(DeriveError::at(span, std::move(message)));
}

const char* expected_prefix(const Cursor& c) {
  return c.eof() ? "unexpected end of input, expected " : "expected ";
}

}  // namespace

void parse_error_at(Span span, std::string_view message) { fail(span, message); }

void Cursor::error(std::string_view message) const { fail(span(), message); }

void Cursor::error_expected(std::string_view what) const { fail(span(), expected_prefix(*this), what); }

void Cursor::error_expected_token(std::string_view token) const {
  fail(span(), expected_prefix(*this), "`", token, "`");
}

void enter_nesting(const Cursor& cursor, Nesting nesting) {
  ParseState& state = cursor.state();
  const int counted = nesting == Nesting::Level ? 1 : 0;
  if (state.depth + counted > kMaxNesting || stack_left() < kNestingReserve) {
    fail(cursor.span(), "nesting too deep: more than ", Decimal(static_cast<unsigned>(state.depth)).view(), " levels");
  }
  state.depth += counted;
}

}  // namespace zarn_derive::syntax
