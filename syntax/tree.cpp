#include "syntax/tree.hpp"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <type_traits>

#include "host/panic.hpp"
#include "host/pod_array.hpp"

namespace zarn_derive::syntax {

namespace {

// In the order of the enumeration.
constexpr const char* kKindNames[] = {
#define ZARN_NODE_KIND(name) #name,
#include "syntax/kinds_types.def"
#include "syntax/kinds_exprs.def"
#undef ZARN_NODE_KIND
};

}  // namespace

const char* kind_name(NodeKind kind) {
  size_t i = static_cast<size_t>(kind);
  return i < sizeof(kKindNames) / sizeof(kKindNames[0]) ? kKindNames[i] : "?";
}

// ---- The tree arena ----

namespace {

// Blocks of memory that are never moved nor freed before `release`; the raw
// leaves made in them are destroyed there.
class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena() {
    release();
    std::free(spare_);
  }

  void* allocate(size_t bytes, size_t align) {
    size_t at = (used_ + align - 1) & ~(align - 1);
    if (block_ == nullptr || at + bytes > capacity_) {
      grow(bytes + align);
      at = (used_ + align - 1) & ~(align - 1);
    }
    used_ = at + bytes;
    return block_ + at;
  }

  const RawLeaf* keep(RawLeaf&& leaf) {
    void* at = allocate(sizeof(RawLeaf), alignof(RawLeaf));
    raws_.reserve(raws_.size() + 1);  // no failure between making and listing it
    auto* kept = new (at) RawLeaf(std::move(leaf));
    raws_.push(kept);
    return kept;
  }

  void release() { rewind(nullptr, 0, 0); }

  // Where the arena stands: what `rewind` goes back to.
  void mark(void*& block, size_t& used, size_t& raws) const {
    block = block_;
    used = used_;
    raws = raws_.size();
  }

  // Releases everything made since the mark.
  void rewind(void* block, size_t used, size_t raws) {
    // Raw leaves first, newest first: their streams go back while the blocks
    // they live in are still there.
    while (raws_.size() > raws) {
      static_cast<RawLeaf*>(raws_.back())->~RawLeaf();
      raws_.pop();
    }
    // One full-size block is kept for the next trees.
    while (block_ != nullptr && block_ != block) {
      Header* h = header(block_);
      char* prev = h->prev;
      if (h->capacity == kBlockSize && spare_ == nullptr) {
        spare_ = h;
      } else {
        std::free(h);
      }
      block_ = prev;
    }
    used_ = block_ != nullptr ? used : 0;
    capacity_ = block_ != nullptr ? header(block_)->capacity : 0;
  }

 private:
  struct Header {
    char* prev;
    size_t capacity;
  };
  static constexpr size_t kBlockSize = size_t{64} << 10;
  static constexpr size_t kHeader = (sizeof(Header) + 15) & ~size_t{15};
  static Header* header(void* block) { return reinterpret_cast<Header*>(static_cast<char*>(block) - kHeader); }

  void grow(size_t at_least) {
    size_t capacity = at_least > kBlockSize / 4 ? at_least : kBlockSize;
    void* mem = nullptr;
    if (capacity == kBlockSize && spare_ != nullptr) {
      mem = spare_;
      spare_ = nullptr;
    } else {
      mem = std::malloc(kHeader + capacity);
      if (mem == nullptr) throw std::bad_alloc();
    }
    auto* h = static_cast<Header*>(mem);
    h->prev = block_;
    h->capacity = capacity;
    block_ = static_cast<char*>(mem) + kHeader;
    used_ = 0;
    capacity_ = capacity;
  }

  char* block_ = nullptr;  // the current block, after its header
  size_t used_ = 0;
  size_t capacity_ = 0;
  void* spare_ = nullptr;  // a released block kept for reuse
  PodArray<void*> raws_;  // the raw leaves made, untyped: an array type used elsewhere
};

thread_local Arena ARENA;

// Child lists are copied as bytes, and nodes, child lists, spans and groups
// are freed without being destroyed.
static_assert(std::is_trivially_copyable_v<Child> && std::is_trivially_destructible_v<Child>);
static_assert(std::is_trivially_destructible_v<Node> && std::is_trivially_destructible_v<GroupInfo>);
static_assert(std::is_trivially_copyable_v<Span> && std::is_trivially_destructible_v<Span>);

// Room for `n` values of `size` bytes (at least one): one function for every
// element type, at the one alignment that suits them all.
constexpr size_t kArrayAlign = alignof(void*);
static_assert(alignof(Child) <= kArrayAlign && alignof(GroupInfo) <= kArrayAlign && alignof(Node) <= kArrayAlign &&
              alignof(Span) <= kArrayAlign);
void* arena_array(size_t n, size_t size) { return ARENA.allocate(size * (n == 0 ? 1 : n), kArrayAlign); }

Slice<Child> copy_children(const Child* data, size_t n) {
  if (n == 0) return {};
  auto* out = static_cast<Child*>(arena_array(n, sizeof(Child)));
  std::memcpy(static_cast<void*>(out), data, sizeof(Child) * n);
  return Slice<Child>(out, n);
}

const GroupInfo* copy_group(const GroupInfo& group) {
  return new (arena_array(1, sizeof(GroupInfo))) GroupInfo(group);
}

NodePtr new_node(NodeKind kind, const GroupInfo* group, Slice<GroupInfo> invisible, Slice<Child> children) {
  return new (arena_array(1, sizeof(Node))) Node{kind, group, invisible, children};
}

// A copy of `node` inside `outer` (outermost first), then its own invisible
// groups.
NodePtr wrapped(const Node& node, const GroupInfo* outer, size_t count) {
  size_t total = count + node.invisible.size();
  auto* groups = static_cast<GroupInfo*>(arena_array(total, sizeof(GroupInfo)));
  for (size_t i = 0; i < count; ++i) new (groups + i) GroupInfo(outer[i]);
  for (size_t i = 0; i < node.invisible.size(); ++i) new (groups + count + i) GroupInfo(node.invisible[i]);
  return new_node(node.kind, node.group, Slice<GroupInfo>(groups, total), node.children);
}

}  // namespace

void* tree_arena_allocate(size_t bytes, size_t align) { return ARENA.allocate(bytes == 0 ? 1 : bytes, align); }

void release_trees() { ARENA.release(); }

TreesScope::TreesScope() { ARENA.mark(block_, used_, raws_); }

TreesScope::~TreesScope() { ARENA.rewind(block_, used_, raws_); }

OpText::OpText(std::string_view text) {
  if (text.size() > kCapacity) {
    std::string message = "operator too long to record: ";
    message.append(text.data(), text.size());
    panic(std::move(message));
  }
  for (size_t i = 0; i < text.size(); ++i) chars_[i] = text[i];
  size_ = static_cast<uint8_t>(text.size());
}

OpLeaf::OpLeaf(std::string_view op, std::initializer_list<Span> op_spans)
    : OpLeaf(op, op_spans.begin(), op_spans.size()) {}

OpLeaf::OpLeaf(std::string_view op, const Span* op_spans, size_t count) : text(op) {
  if (count == 0) return;
  auto* out = static_cast<Span*>(arena_array(count, sizeof(Span)));
  for (size_t i = 0; i < count; ++i) new (out + i) Span(op_spans[i]);
  spans = Slice<Span>(out, count);
}

Child::Child(RawLeaf r) : tag_(Tag::Raw) { u_.raw = ARENA.keep(std::move(r)); }

bool Child::is_node(NodeKind kind) const { return is_node() && node() && node()->kind == kind; }

const Node* Node::find(NodeKind k) const {
  for (const Child& c : children) {
    if (c.is_node(k)) return c.node();
    if (c.is_node(NodeKind::Invisible) && k != NodeKind::Invisible) {
      if (const Node* inside = c.node()->find(k)) return inside;
    }
  }
  return nullptr;
}

namespace {

void find_all_into(const Node& node, NodeKind k, std::vector<const Node*>& out) {
  for (const Child& c : node.children) {
    const Node* n = c.is_node() ? c.node() : nullptr;
    if (n == nullptr) continue;
    if (n->kind == k) {
      out.push_back(n);
    } else if (n->kind == NodeKind::Invisible) {
      find_all_into(*n, k, out);
    }
  }
}

}  // namespace

std::vector<const Node*> Node::find_all(NodeKind k) const {
  std::vector<const Node*> out;
  find_all_into(*this, k, out);
  return out;
}

NodePtr make_node(NodeKind kind, Slice<Child> children) { return new_node(kind, nullptr, {}, children); }

NodePtr make_node(NodeKind kind, const std::vector<Child>& children) {
  return new_node(kind, nullptr, {}, copy_children(children.data(), children.size()));
}

NodePtr make_node(NodeKind kind, std::initializer_list<Child> children) {
  return new_node(kind, nullptr, {}, copy_children(children.begin(), children.size()));
}

NodePtr make_group_node(NodeKind kind, const GroupInfo& group, Slice<Child> children) {
  return new_node(kind, copy_group(group), {}, children);
}

NodePtr make_group_node(NodeKind kind, const GroupInfo& group, const std::vector<Child>& children) {
  return new_node(kind, copy_group(group), {}, copy_children(children.data(), children.size()));
}

NodePtr make_group_node(NodeKind kind, const GroupInfo& group, std::initializer_list<Child> children) {
  return new_node(kind, copy_group(group), {}, copy_children(children.begin(), children.size()));
}

NodePtr make_node(NodeKind kind, const GroupInfo* group, const Child* children, size_t count) {
  return new_node(kind, group ? copy_group(*group) : nullptr, {}, copy_children(children, count));
}

NodePtr make_node_of(NodeKind kind, NodePtr child) {
  const Child children[] = {child};
  return new_node(kind, nullptr, {}, copy_children(children, 1));
}

NodePtr make_node_of(NodeKind kind, NodePtr first, NodePtr second) {
  const Child children[] = {first, second};
  return new_node(kind, nullptr, {}, copy_children(children, 2));
}

NodePtr with_kind(const Node& node, NodeKind kind) {
  return new_node(kind, node.group, node.invisible, node.children);
}

NodePtr with_invisible(const Node& node, const GroupInfo& group) { return wrapped(node, &group, 1); }

NodePtr with_invisible(const Node& node, const GroupInfo* outer, size_t count) {
  return wrapped(node, outer, count);
}

namespace {

bool same_groups(Slice<GroupInfo> a, Slice<GroupInfo> b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!(a[i] == b[i])) return false;
  }
  return true;
}

}  // namespace

NodePtr with_invisible_of(NodePtr node, const Node& from) {
  if (from.invisible.empty() || !node || same_groups(node->invisible, from.invisible)) return node;
  return wrapped(*node, from.invisible.data(), from.invisible.size());
}

// ---- Printing ----

namespace {

// Room for the nodes open at once in a printed or rewritten tree of usual
// depth, so that the stack of open nodes (each with its list) is not moved as
// it grows; deeper trees grow it as they need.
constexpr size_t kOpenReserve = 16;

// A node being walked by the rewrite or `edge_span` (one array type for
// both): the next child to look at; for the rewrite, where its rewritten
// children start in the list of them and whether one of them changed.
struct WalkOpen {
  const Node* node;
  size_t next;
  size_t first;
  bool changed;
};

// The token tree of a leaf that is no operator.
TokenTree leaf_tree(const Child& child) {
  if (child.is_ident()) return child.ident();
  if (child.is_literal()) return child.literal();
  return child.raw().tree;
}

void print_leaf(const Child& child, std::vector<TokenTree>& out) {
  if (!child.is_op()) {
    out.push_back(leaf_tree(child));
    return;
  }
  const OpLeaf& op = child.op();
  for (size_t i = 0; i < op.text.size(); ++i) {
    char ch = op.text[i];
    bool joint = i + 1 < op.text.size() || ch == '\'';
    Span span = i < op.spans.size() ? op.spans[i] : Span::call_site();
    out.push_back(Punct::with_span(ch, joint ? Spacing::Joint : Spacing::Alone, span));
  }
}

bool is_group_kind(NodeKind kind) {
  return kind == NodeKind::TypeGroup || kind == NodeKind::ExprGroup || kind == NodeKind::PatGroup;
}

// A trait object or impl-trait type with a `+` between its bounds.
bool has_plus(const Node& type) {
  if (type.kind != NodeKind::TypeTraitObject && type.kind != NodeKind::TypeImplTrait) return false;
  const Node* bounds = type.find(NodeKind::Bounds);
  if (bounds == nullptr) return false;
  for (const Child& c : bounds->children) {
    if (c.is_op("+")) return true;
  }
  return false;
}

// An expression whose tokens read as the same one operand wherever they
// stand.
bool is_operand(const Node& expr) {
  switch (expr.kind) {
    case NodeKind::ExprLit:
      return expr.children.empty() || !expr.children.front().is_op("-");
    case NodeKind::ExprPath:
    case NodeKind::ExprParen:
    case NodeKind::ExprTuple:
    case NodeKind::ExprArray:
    case NodeKind::ExprRepeat:
    case NodeKind::ExprUnderscore:
    case NodeKind::ExprGroup:
      return true;
    default:
      return false;
  }
}

// Nodes whose expression children are operands: of an operator, a postfix
// form, a cast, or the head of `if`, `while`, `match`, `for` and `let`.
bool takes_operands(NodeKind kind) {
  switch (kind) {
    case NodeKind::ExprUnary:
    case NodeKind::ExprRef:
    case NodeKind::ExprBinary:
    case NodeKind::ExprAssign:
    case NodeKind::ExprCast:
    case NodeKind::ExprRange:
    case NodeKind::ExprCall:
    case NodeKind::ExprMethodCall:
    case NodeKind::ExprField:
    case NodeKind::ExprIndex:
    case NodeKind::ExprTry:
    case NodeKind::ExprAwait:
    case NodeKind::ExprIf:
    case NodeKind::ExprWhile:
    case NodeKind::ExprMatch:
    case NodeKind::ExprFor:
    case NodeKind::ExprLet:
    case NodeKind::ExprStruct:
      return true;
    default:
      return false;
  }
}

// The delimiter that the contents of `node`, a TypeGroup, ExprGroup or
// PatGroup, print in inside its group, where it stands in a node of kind
// `context` (the nearest one around it that is no such group); None when
// its contents read the same without the group.
Delimiter inside_delimiter(const Node& node, const NodeKind* context) {
  if (!node.group || node.group->delimiter != Delimiter::None || node.children.empty() ||
      !node.children.front().is_node() || !node.children.front().node()) {
    return Delimiter::None;
  }
  const Node& inner = *node.children.front().node();
  switch (node.kind) {
    case NodeKind::TypeGroup:
      // `&dyn A + B` does not parse; in other places the parentheses are
      // what rustc would read the group as.
      return has_plus(inner) ? Delimiter::Parenthesis : Delimiter::None;
    case NodeKind::ExprGroup:
      if (context == nullptr) return Delimiter::None;
      if (*context == NodeKind::ConstArg) {
        // A literal (negated too), a block or a path is a generic argument as
        // it stands.
        bool negated = inner.kind == NodeKind::ExprUnary && inner.children.size() == 2 &&
                       inner.children[0].is_op("-") && inner.children[1].is_node(NodeKind::ExprLit);
        bool bare = inner.kind == NodeKind::ExprLit || inner.kind == NodeKind::ExprBlock ||
                    inner.kind == NodeKind::ExprPath || inner.kind == NodeKind::ExprGroup || negated;
        return bare ? Delimiter::None : Delimiter::Brace;
      }
      return takes_operands(*context) && !is_operand(inner) ? Delimiter::Parenthesis
                                                            : Delimiter::None;
    case NodeKind::PatGroup: {
      if (context == nullptr) return Delimiter::None;
      bool binds = *context == NodeKind::PatRef || *context == NodeKind::PatBox ||
                   *context == NodeKind::PatIdent || *context == NodeKind::ClosureParam;
      bool loose = inner.kind == NodeKind::PatOr || inner.kind == NodeKind::PatRange;
      return binds && loose ? Delimiter::Parenthesis : Delimiter::None;
    }
    default:
      return Delimiter::None;
  }
}

// Replaces the trees of `out` from `base` on by one group of them, with the
// delimiter `delimiter` and the spans of `spans`.
void push_group(std::vector<TokenTree>& out, size_t base, Delimiter delimiter, const GroupInfo& spans) {
  std::vector<TokenTree> contents;
  contents.reserve(out.size() - base);
  for (size_t i = base; i < out.size(); ++i) contents.push_back(std::move(out[i]));
  out.erase(out.begin() + static_cast<std::ptrdiff_t>(base), out.end());
  // One append of the whole contents: one request on the compiler backend.
  TokenStream stream;
  stream.extend(std::move(contents));
  Group g(delimiter, std::move(stream));
  g.set_spans(spans.open, spans.close, spans.whole);
  out.push_back(TokenTree(std::move(g)));
}

// The same, in parentheses or braces inside the group when `inside` is not
// None: the inner group is made of the tail first, then the outer one of it.
void close_group(std::vector<TokenTree>& out, size_t base, Delimiter delimiter, const GroupInfo& spans,
                 Delimiter inside) {
  if (inside != Delimiter::None) push_group(out, base, inside, spans);
  push_group(out, base, delimiter, spans);
}

}  // namespace

namespace {

constexpr size_t kSelf = static_cast<size_t>(-1);

// A node being printed, or one of the invisible groups around it.
struct PrintOpen {
  const Node* node;
  size_t next;      // the next child to print; a group frame: 1 once its node is in
  size_t base;      // where the contents of the frame's group start in the output
  size_t layer;     // kSelf: the node; else the index of its invisible group
  NodeKind context;  // see inside_delimiter; valid when `has_context`
  bool has_context;
  Delimiter inside;  // the node: see inside_delimiter
};

// Opens the frame of `n` at `layer` (its first invisible group, or the node).
void start_print(PodArray<PrintOpen>& open, const Node& n, size_t layer, size_t base, NodeKind context,
                 bool has_context) {
  if (layer >= n.invisible.size()) layer = kSelf;
  Delimiter inside = Delimiter::None;
  if (layer == kSelf && n.group) inside = inside_delimiter(n, has_context ? &context : nullptr);
  open.push(PrintOpen{&n, 0, base, layer, context, has_context, inside});
}

}  // namespace

// Depth first with a stack of open nodes. Everything prints into `out`; a
// group's contents are the trees printed since it opened, which become one
// group when it is done, so groups are made innermost first, as nested calls
// would make them. A node in invisible groups has a frame per group around
// its own.
void print_to(const Node& node, std::vector<TokenTree>& out) {
  PodArray<PrintOpen> open;
  open.reserve(kOpenReserve);
  start_print(open, node, 0, out.size(), NodeKind{}, false);
  while (!open.empty()) {
    PrintOpen& top = open.back();
    const Node& n = *top.node;
    if (top.layer != kSelf) {
      if (top.next == 0) {
        top.next = 1;
        start_print(open, n, top.layer + 1, out.size(), top.context, top.has_context);
        continue;
      }
      const GroupInfo& group = n.invisible[top.layer];
      close_group(out, top.base, group.delimiter, group, Delimiter::None);
      open.pop();
      continue;
    }
    if (top.next < n.children.size()) {
      const Child& c = n.children[top.next++];
      if (!c.is_node()) {
        print_leaf(c, out);
      } else if (c.node()) {
        bool through = is_group_kind(n.kind);
        start_print(open, *c.node(), 0, out.size(), through ? top.context : n.kind,
                    through ? top.has_context : true);
      }
      continue;
    }
    if (n.group) close_group(out, top.base, n.group->delimiter, *n.group, top.inside);
    open.pop();
  }
}

void group_tail(std::vector<TokenTree>& trees, size_t base, const GroupInfo& group) {
  close_group(trees, base, group.delimiter, group, Delimiter::None);
}

void print_to(const Child& child, std::vector<TokenTree>& out) {
  if (child.is_node()) {
    if (child.node()) print_to(*child.node(), out);
  } else {
    print_leaf(child, out);
  }
}

TokenStream to_tokens(const Node& node) {
  std::vector<TokenTree> trees;
  print_to(node, trees);
  TokenStream s;
  s.extend(std::move(trees));
  return s;
}

namespace {

Maybe<Span> leaf_span(const Child& c, bool first) {
  if (c.is_ident()) return c.ident().span();
  if (c.is_op()) {
    const auto& spans = c.op().spans;
    if (c.op().text.empty()) return kNothing;
    if (spans.empty()) return Span::call_site();
    return first ? spans.front() : spans.back();
  }
  if (c.is_literal()) return c.literal().span();
  return c.raw().tree.span();
}

// The span of the first (last) token tree the node prints: down the first
// (last) children, back up past nodes that print nothing.
Maybe<Span> edge_span(const Node& node, bool first) {
  if (!node.invisible.empty()) return node.invisible.front().whole;
  if (node.group) return node.group->whole;
  // `next`: the children looked at, from the edge inwards.
  PodArray<WalkOpen> open;
  open.push(WalkOpen{&node, 0, 0, false});
  while (!open.empty()) {
    WalkOpen& top = open.back();
    const auto& ch = top.node->children;
    if (top.next == ch.size()) {
      open.pop();
      continue;
    }
    const Child& c = first ? ch[top.next] : ch[ch.size() - 1 - top.next];
    ++top.next;
    if (!c.is_node()) {
      if (Maybe<Span> s = leaf_span(c, first)) return s;
    } else if (c.node()) {
      if (!c.node()->invisible.empty()) return c.node()->invisible.front().whole;
      if (c.node()->group) return c.node()->group->whole;
      open.push(WalkOpen{c.node(), 0, 0, false});
    }
  }
  return kNothing;
}

}  // namespace

Maybe<Span> first_span(const Node& node) { return edge_span(node, true); }
Maybe<Span> last_span(const Node& node) { return edge_span(node, false); }

// ---- Read-only walk ----

void Visitor::visit(const Node& node) {
  pending_.push(const_cast<Node*>(&node));
  if (!walking_) run();
}

void Visitor::walk_children(const Node& node) {
  // Scheduled last first, so that they come off the stack in source order.
  for (size_t i = node.children.size(); i-- > 0;) {
    const Child& c = node.children[i];
    if (c.is_node() && c.node()) pending_.push(const_cast<Node*>(c.node()));
  }
  if (!walking_) run();
}

void Visitor::run() {
  struct Walking {
    Visitor& v;
    explicit Walking(Visitor& visitor) : v(visitor) { v.walking_ = true; }
    ~Walking() {
      v.walking_ = false;
      v.pending_.clear();
    }
  } walking(*this);
  while (!pending_.empty()) {
    const Node& node = *static_cast<const Node*>(pending_.back());
    pending_.pop();
    switch (node.kind) {
      case NodeKind::Lifetime: visit_lifetime(node); break;
      case NodeKind::TypePath: visit_type_path(node); break;
      default: walk_children(node); break;
    }
  }
}

// ---- Rewrite ----

// Depth first with a stack of nodes being rebuilt: a node's copy is made once
// all its children are, then handed to the node above it. The rewritten
// children of every open node wait in one list, each node's at the end of
// it; a node whose children all came back as they were shares their list.
NodePtr Rewriter::rewrite(const Node& node) {
  if (enter(node) == Step::Keep) return new_node(node.kind, node.group, node.invisible, node.children);
  PodArray<WalkOpen> open;
  PodArray<Child> done;
  open.reserve(kOpenReserve);
  done.reserve(kOpenReserve * 4);
  open.push(WalkOpen{&node, 0, 0, false});
  for (;;) {
    WalkOpen& top = open.back();
    const Node& n = *top.node;
    if (top.next < n.children.size()) {
      const Child& c = n.children[top.next++];
      if (!c.is_node() || !c.node() || enter(*c.node()) == Step::Keep) {
        done.push(c);
      } else {
        open.push(WalkOpen{c.node(), 0, done.size(), false});
      }
      continue;
    }
    Slice<Child> children = top.changed ? copy_children(done.data() + top.first, done.size() - top.first)
                                        : n.children;
    done.truncate(top.first);
    NodePtr copy = new_node(n.kind, n.group, n.invisible, children);
    if (n.kind == NodeKind::Lifetime) copy = with_invisible_of(rewrite_lifetime(copy), n);
    open.pop();
    leave(n);
    if (open.empty()) return copy;
    WalkOpen& parent = open.back();
    // The copy stands where its original was: the parent's list changes.
    parent.changed = true;
    done.push(copy);
  }
}

}  // namespace zarn_derive::syntax
