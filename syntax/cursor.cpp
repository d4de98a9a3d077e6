#include "syntax/cursor.hpp"

#include <cstdint>
#include <cstdlib>
#include <new>
#include <type_traits>


namespace zarn_derive::syntax {

// One sequence of trees: the input, or the contents of a group. A group's
// contents are taken out of its stream the first time the parser looks into
// it (one request on the compiler backend); `rebuild` puts such a group back
// together when it must come out exactly as written.
struct Cursor::Level {
  std::vector<TokenTree> trees;
  std::vector<Slot> slots;  // one per tree

  explicit Level(std::vector<TokenTree> t) : trees(std::move(t)), slots(trees.size(), Slot{nullptr, {}}) {
    for (size_t i = 0; i < trees.size(); ++i) {
      if (trees[i].is_ident() && !trees[i].ident().is_raw()) slots[i].word = trees[i].ident().text();
    }
  }
  Level(const Level&) = delete;
  Level& operator=(const Level&) = delete;

  Level* child(ParseState& state, size_t i) {
    if (slots[i].kid == nullptr) slots[i].kid = state.new_level(trees[i].group().stream_mut().into_trees());
    return slots[i].kid;
  }

  // Tree `i` as the input had it. A group whose contents were taken out is
  // made again around its rebuilt contents, innermost groups first, with a
  // stack of the groups being made.
  TokenTree rebuild(size_t i) const {
    if (!slots[i].kid) return trees[i];
    struct Open {
      const Level* owner;  // owner->trees[at] is the group, owner->slots[at].kid its contents
      size_t at;
      size_t next;  // the next tree of the contents
      std::vector<TokenTree> inner;
    };
    std::vector<Open> open;
    auto start = [&open](const Level& owner, size_t at) {
      open.push_back(Open{&owner, at, 0, {}});
      open.back().inner.reserve(owner.slots[at].kid->trees.size());
    };
    start(*this, i);
    for (;;) {
      Open& top = open.back();
      const Level& contents = *top.owner->slots[top.at].kid;
      if (top.next < contents.trees.size()) {
        size_t k = top.next++;
        if (contents.slots[k].kid) {
          start(contents, k);
        } else {
          top.inner.push_back(contents.trees[k]);
        }
        continue;
      }
      const Group& original = top.owner->trees[top.at].group();
      TokenStream stream;
      stream.extend(std::move(top.inner));
      Group g(original.delimiter(), std::move(stream));
      g.set_spans(original.span_open(), original.span_close(), original.span());
      open.pop_back();
      if (open.empty()) return g;
      open.back().inner.push_back(std::move(g));
    }
  }
};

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

// Children are copied as bytes and never destroyed.
static_assert(std::is_trivially_copyable_v<Child> && std::is_trivially_destructible_v<Child>);

ChildStack::~ChildStack() { std::free(data_); }

void ChildStack::grow() {
  size_t capacity = capacity_ < 64 ? 64 : capacity_ * 2;
  void* block = std::realloc(static_cast<void*>(data_), capacity * sizeof(Child));
  if (block == nullptr) throw std::bad_alloc();
  data_ = static_cast<Child*>(block);
  capacity_ = capacity;
}

void ChildStack::swap(ChildStack& other) {
  Child* data = data_;
  size_t size = size_;
  size_t capacity = capacity_;
  data_ = other.data_;
  size_ = other.size_;
  capacity_ = other.capacity_;
  other.data_ = data;
  other.size_ = size;
  other.capacity_ = capacity;
}

ParseState::ParseState() { children.swap(SPARE_CHILDREN); }

ParseState::~ParseState() {
  for (Cursor::Level* level : levels_) delete level;
  children.truncate(0);
  children.swap(SPARE_CHILDREN);
}

Cursor::Level* ParseState::new_level(std::vector<TokenTree> trees) {
  levels_.reserve(levels_.size() + 1);
  levels_.push_back(new Cursor::Level(std::move(trees)));
  return levels_.back();
}

Cursor::Frame Cursor::frame(Level* level) {
  return Frame{level, 0, level->trees.data(), level->slots.data(), level->trees.size()};
}

Span error_span(const TokenTree& tree) {
  return tree.is_group() ? tree.group().span_open() : tree.span();
}

Cursor Cursor::top(ParseState& state, std::vector<TokenTree> trees) {
  Cursor c;
  c.state_ = &state;
  c.frames_.push_back(frame(state.new_level(std::move(trees))));
  c.end_span_ = Span::call_site();
  settle(state, c.frames_);
  return c;
}

Cursor Cursor::top(ParseState& state, TokenStream input) { return top(state, input.into_trees()); }

// Moves past finished look-through frames and into invisible groups, so that
// the top frame points at a visible token or the cursor's end.
void Cursor::settle(ParseState& state, Frames& frames) {
  for (;;) {
    Frame& f = frames.back();
    if (f.index >= f.size) {
      if (frames.size() == 1) return;
      frames.pop_back();
      frames.back().index++;
      continue;
    }
    if (is_invisible(f.trees[f.index])) {
      Level* inner = f.level->child(state, f.index);
      frames.push_back(frame(inner));
      continue;
    }
    return;
  }
}

const TokenTree* Cursor::current(const Frames& frames) {
  const Frame& f = frames.back();
  return f.index < f.size ? f.trees + f.index : nullptr;
}

void Cursor::advance(ParseState& state, Frames& frames) {
  Frame& f = frames.back();
  if (f.index >= f.size) return;
  // Within the level and not into an invisible group: nothing to settle.
  if (++f.index < f.size && !is_invisible(f.trees[f.index])) return;
  settle(state, frames);
}

void Cursor::skip(Frames& frames, size_t n) const {
  for (size_t i = 0; i < n; ++i) advance(*state_, frames);
}

const TokenTree* Cursor::peek_ahead(size_t n) const {
  // Fast path: no look-through within reach.
  const Frame& f = frames_.back();
  if (frames_.size() == 1) {
    bool plain = f.index + n < f.size;
    for (size_t i = f.index; plain && i <= f.index + n; ++i) {
      if (is_invisible(f.trees[i])) plain = false;
    }
    if (plain) return &f.trees[f.index + n];
  }
  Frames copy = frames_;
  skip(copy, n);
  const TokenTree* t = current(copy);
  if (t == nullptr) return nullptr;
  // The pointed-to tree lives in a level of the parse state.
  return t;
}

bool Cursor::peek_punct(char ch, size_t n) const {
  const TokenTree* t = peek(n);
  return t && t->is_punct(ch);
}

bool Cursor::peek_joint_punct(char ch, size_t n) const {
  const TokenTree* t = peek(n);
  return t && t->is_punct(ch) && t->punct().spacing() == Spacing::Joint;
}

std::string_view Cursor::word_ahead(size_t n) const {
  const TokenTree* t = peek_ahead(n);
  if (t == nullptr) return {};
  const Frame& f = frames_.back();
  auto at = reinterpret_cast<std::uintptr_t>(t);
  auto lo = reinterpret_cast<std::uintptr_t>(f.trees);
  if (at >= lo && at < lo + f.size * sizeof(TokenTree)) return f.slots[t - f.trees].word;
  return t->is_ident() && !t->ident().is_raw() ? t->ident().text() : std::string_view();
}

bool Cursor::peek_ident(size_t n) const {
  const TokenTree* t = peek(n);
  return t && t->is_ident();
}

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
  size_t depth = frames_.size();
  while (depth > 1 && frames_[depth - 1].index == 0) --depth;
  if (depth < frames_.size()) {
    const Frame& f = frames_[depth - 1];
    return &f.level->trees[f.index];
  }
  return current(frames_);
}

bool Cursor::peek_invisible_group() const {
  const TokenTree* t = peek_tree();
  return t && is_invisible(*t);
}

TokenTree Cursor::next() {
  if (current(frames_) == nullptr) error("unexpected end of input");
  // A group that a cursor has entered had its contents taken out: rebuild it.
  const Frame& f = frames_.back();
  TokenTree out = f.level->rebuild(f.index);
  advance(*state_, frames_);
  return out;
}

Child Cursor::next_raw() { return Child(RawLeaf{next()}); }

Ident Cursor::next_ident() {
  const TokenTree* t = current(frames_);
  if (t == nullptr || !t->is_ident()) return next().ident();
  Ident out = t->ident();
  advance(*state_, frames_);
  return out;
}

Span Cursor::next_span() {
  const TokenTree* t = current(frames_);
  if (t == nullptr || t->is_group()) return next().span();
  Span out = t->span();
  advance(*state_, frames_);
  return out;
}

Ident Cursor::expect_ident(std::string_view what) {
  if (!peek_ident()) error_expected(what);
  return next_ident();
}

Ident Cursor::expect_keyword(std::string_view word) {
  if (!peek_keyword(word)) error_expected_token(word);
  return next_ident();
}

std::optional<Ident> Cursor::eat_keyword(std::string_view word) {
  if (!peek_keyword(word)) return std::nullopt;
  return next_ident();
}

OpLeaf Cursor::expect_op(std::string_view op) {
  if (!peek_op(op)) error_expected_token(op);
  Span spans[OpText::kCapacity];
  size_t n = op.size() < OpText::kCapacity ? op.size() : OpText::kCapacity;
  for (size_t i = 0; i < n; ++i) spans[i] = next_span();
  return OpLeaf(op, spans, n);
}

std::optional<OpLeaf> Cursor::eat_op(std::string_view op) {
  if (!peek_op(op)) return std::nullopt;
  return expect_op(op);
}

std::vector<GroupInfo> Cursor::groups_holding(size_t n) const {
  std::vector<GroupInfo> out;
  size_t d = frames_.size() - 1;
  const Frame& inner = frames_[d];
  if (d == 0 || inner.index != 0 || inner.size != n) return out;
  for (size_t i = 0; i < n; ++i) {
    if (is_invisible(inner.trees[i])) return out;
  }
  // Outwards from the innermost group, each holding only the one inside it.
  for (; d > 0 && frames_[d].index == 0 && (d + 1 == frames_.size() || frames_[d].size == 1); --d) {
    const Frame& owner = frames_[d - 1];
    const Group& g = owner.trees[owner.index].group();
    out.insert(out.begin(), GroupInfo{Delimiter::None, g.span_open(), g.span_close(), g.span()});
  }
  return out;
}

NodePtr Cursor::expect_lifetime() {
  if (!peek_lifetime()) error_expected("lifetime");
  std::vector<GroupInfo> groups;
  if (frames_.size() > 1) groups = groups_holding(2);
  Span apostrophe = next_span();
  Child parts[] = {Child(OpLeaf("'", &apostrophe, 1)), Child(next_ident())};
  NodePtr lifetime = make_node(NodeKind::Lifetime, {parts[0], parts[1]});
  for (size_t i = groups.size(); i-- > 0;) lifetime = with_invisible(*lifetime, groups[i]);
  return lifetime;
}

Literal Cursor::expect_literal() {
  if (!peek_literal()) error_expected("literal");
  return next().literal();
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
  Frame& f = frames_.back();
  const Group& g = f.level->trees[f.index].group();
  info = GroupInfo{g.delimiter(), g.span_open(), g.span_close(), g.span()};
  Cursor inner;
  inner.frames_.push_back(frame(f.level->child(*state_, f.index)));
  inner.delimiter_ = delimiter;
  inner.end_span_ = info.close;
  inner.state_ = state_;
  settle(*state_, inner.frames_);
  advance(*state_, frames_);
  return inner;
}

Cursor Cursor::enter_invisible_group(GroupInfo& info) {
  if (!peek_invisible_group()) error_expected("invisible group");
  size_t depth = frames_.size();
  while (depth > 1 && frames_[depth - 1].index == 0) --depth;
  // Unwind the look-through into this group, then enter it as a group.
  frames_.erase(frames_.begin() + static_cast<std::ptrdiff_t>(depth), frames_.end());
  Frame& f = frames_.back();
  const Group& g = f.level->trees[f.index].group();
  info = GroupInfo{g.delimiter(), g.span_open(), g.span_close(), g.span()};
  Cursor inner;
  inner.frames_.push_back(frame(f.level->child(*state_, f.index)));
  inner.delimiter_ = Delimiter::None;
  inner.end_span_ = info.close;
  inner.state_ = state_;
  settle(*state_, inner.frames_);
  f.index++;
  settle(*state_, frames_);
  return inner;
}

void Cursor::finish() const {
  if (eof() || state_->leftover) return;
  state_->leftover = DeriveError::at(span(), closing_text(delimiter_.value_or(Delimiter::None)));
}

Cursor::Mark Cursor::mark() const {
  // Marks are taken at the cursor's own level, before any look-through.
  size_t depth = frames_.size();
  while (depth > 1 && frames_[depth - 1].index == 0) --depth;
  return Mark{depth, frames_[depth - 1].index};
}

std::vector<TokenTree> Cursor::raw_since(Mark m) const {
  std::vector<TokenTree> out;
  if (m.depth > frames_.size()) return out;
  const Frame& f = frames_[m.depth - 1];
  size_t end = f.index;
  // Inside a group that was looked through: it was consumed in part, and
  // comes back whole.
  if (frames_.size() > m.depth && frames_.back().index > 0) end = f.index + 1;
  for (size_t i = m.index; i < end && i < f.level->trees.size(); ++i) {
    out.push_back(f.level->rebuild(i));
  }
  return out;
}

Span Cursor::span() const {
  const TokenTree* t = peek();
  return t ? error_span(*t) : end_span_;
}

void Cursor::error(std::string_view message) const {
  throw ParseError(DeriveError::at(span(), std::string(message)));
}

void Cursor::error_expected(std::string_view what) const {
  std::string message = eof() ? "unexpected end of input, expected " : "expected ";
  message += what;
  throw ParseError(DeriveError::at(span(), std::move(message)));
}

void Cursor::error_expected_token(std::string_view token) const {
  std::string what = "`";
  what += token;
  what += '`';
  error_expected(what);
}

NestingGuard::NestingGuard(const Cursor& cursor, Nesting nesting)
    : state_(cursor.state()), counted_(nesting == Nesting::Level ? 1 : 0) {
  if (state_.depth + counted_ > kMaxNesting || stack_left() < kNestingReserve) {
    cursor.error("nesting too deep: more than " + std::to_string(state_.depth) + " levels");
  }
  state_.depth += counted_;
}

NestingGuard::~NestingGuard() { state_.depth -= counted_; }

}  // namespace zarn_derive::syntax
