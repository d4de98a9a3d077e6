// The Rust syntax tree: one uniform concrete tree.
//
// A node has a kind and an ordered list of children; a child is a node or a
// leaf: an identifier (keywords included, as the input wrote them), recorded
// punctuation (one span per character), a literal, or a raw token tree kept
// exactly as the input had it (macro bodies, list-form attribute arguments,
// raw forms). A node with `group` set is a delimited part: its children print
// inside a group with the recorded delimiter and spans.
//
// Invisible groups (delimiter None: macro expansion wraps each interpolated
// fragment in one) are kept too, so that the output has them where it copies
// that part. A group that holds exactly one type, expression or pattern is a
// node of its own (TypeGroup, ExprGroup, PatGroup); one that holds exactly
// one other node (a lifetime, a visibility, a path) is recorded on that node
// (`invisible`), so that whatever reads the tree finds the node where it
// always is; one around parts that are no single node (an attribute's path
// and arguments) is a node of kind Invisible, which `find` and `find_all`
// see through. Groups elsewhere (around a lone identifier, or around parts of
// different nodes) are looked through and not kept.
//
// Printing, the read-only walk and the rewrite are generic over this shape,
// and none of them recurses: a tree may be as deep as its input
// (a million-term sum is a million nodes deep), far deeper than the stack.
// Lifetimes are nodes of kind `Lifetime` (children: the apostrophe, then the
// identifier) wherever the language puts one in parsed form; types written in
// path form are nodes of kind `TypePath`. These are the two hooked kinds.
//
// Nodes live in this thread's tree arena: they are made once, never change
// and never move, so that a node is a plain pointer and a subtree is shared
// by every tree that holds it (a rewrite shares what it keeps). What a derive
// makes is released when it ends (`TreesScope`); `release_trees` empties the
// arena.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include "core/maybe.hpp"
#include <string_view>
#include <vector>

#include "host/token/token.hpp"
#include "host/pod_array.hpp"

namespace zarn_derive::syntax {

enum class NodeKind : uint16_t {
#define ZARN_NODE_KIND(name) name,
#include "syntax/kinds_types.def"
#include "syntax/kinds_exprs.def"
#undef ZARN_NODE_KIND
};

// The kind's name as written above ("TypePath").
const char* kind_name(NodeKind kind);

// A run of values in the tree arena (or any storage that outlives it):
// pointer and count, read like a constant vector.
template <class T>
class Slice {
 public:
  Slice() = default;
  Slice(const T* data, size_t size) : data_(data), size_(static_cast<uint32_t>(size)) {}

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const T* data() const { return data_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }
  const T& operator[](size_t i) const { return data_[i]; }
  const T& front() const { return data_[0]; }
  const T& back() const { return data_[size_ - 1]; }

 private:
  const T* data_ = nullptr;
  uint32_t size_ = 0;
};

// An operator's text in place: up to seven characters (the parser records at
// most three; a lifetime's apostrophe is one).
class OpText {
 public:
  static constexpr size_t kCapacity = 7;
  OpText() = default;
  // Panics when `text` is longer than kCapacity.
  explicit OpText(std::string_view text);

  std::string_view view() const { return std::string_view(chars_, size_); }
  operator std::string_view() const { return view(); }  // NOLINT: reads as text
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  char operator[](size_t i) const { return chars_[i]; }
  char front() const { return chars_[0]; }
  char back() const { return chars_[size_ - 1]; }
  friend bool operator==(const OpText& a, std::string_view b) { return a.view() == b; }

 private:
  char chars_[kCapacity] = {};
  uint8_t size_ = 0;
};

// Recorded punctuation: an operator or a single character, with the span of
// each of its characters (kept in the tree arena). Printed one token per
// character, Joint for every character but the last; an apostrophe (which
// starts a lifetime) is Joint.
struct OpLeaf {
  OpLeaf() = default;
  OpLeaf(std::string_view op, std::initializer_list<Span> op_spans);
  OpLeaf(std::string_view op, const Span* op_spans, size_t count);

  OpText text;
  Slice<Span> spans;  // one per character of `text`
};

// An input token tree kept exactly as written. A child holds it in the tree
// arena, which gives its streams back when it is released.
struct RawLeaf {
  TokenTree tree;
};

struct Node;
using NodePtr = const Node*;

// A child: a node (possibly null), an identifier, recorded punctuation, a
// literal or a raw token tree. A plain value: copying it copies a pointer or
// a leaf.
class Child {
 public:
  Child(const Node* n) : tag_(Tag::Node) { u_.node = n; }          // NOLINT
  Child(const Ident& i) : tag_(Tag::Ident) { u_.ident = i; }        // NOLINT
  Child(const OpLeaf& o) : tag_(Tag::Op) { u_.op = o; }             // NOLINT
  Child(const Literal& l) : tag_(Tag::Literal) { u_.literal = l; }  // NOLINT
  // Moves the tree into the tree arena.
  Child(RawLeaf r);  // NOLINT

  bool is_node() const { return tag_ == Tag::Node; }
  bool is_ident() const { return tag_ == Tag::Ident; }
  bool is_op() const { return tag_ == Tag::Op; }
  bool is_literal() const { return tag_ == Tag::Literal; }
  bool is_raw() const { return tag_ == Tag::Raw; }
  const Node* node() const { return u_.node; }
  const Ident& ident() const { return u_.ident; }
  const OpLeaf& op() const { return u_.op; }
  const Literal& literal() const { return u_.literal; }
  const RawLeaf& raw() const { return *u_.raw; }

  // A node of this kind? An identifier with this text (not raw)? This operator?
  bool is_node(NodeKind kind) const;
  bool is_ident(std::string_view text) const {
    return is_ident() && !ident().is_raw() && ident().text() == text;
  }
  bool is_op(std::string_view text) const { return is_op() && op().text == text; }

 private:
  enum class Tag : uint8_t { Node, Ident, Op, Literal, Raw };
  union U {
    U() : node(nullptr) {}
    const Node* node;
    Ident ident;
    OpLeaf op;
    Literal literal;
    const RawLeaf* raw;
  };
  Tag tag_;
  U u_;
};

struct GroupInfo {
  Delimiter delimiter = Delimiter::Parenthesis;
  Span open, close, whole;
  bool operator==(const GroupInfo&) const = default;
};

// Made by the functions below, in the tree arena; never changed once made.
struct Node {
  NodeKind kind{};
  // Set for a delimited part: its children print inside this group.
  const GroupInfo* group = nullptr;
  // Invisible groups around the node, outermost first: it prints inside them.
  Slice<GroupInfo> invisible;
  Slice<Child> children;

  // The first child node of `kind`, or null; a child of kind Invisible is
  // looked into (the node is found inside it).
  const Node* find(NodeKind kind) const;
  // Every child node of `kind`, in order, looking into Invisible children.
  std::vector<const Node*> find_all(NodeKind kind) const;
};

// The children are copied into the arena (a Slice is shared as it is).
NodePtr make_node(NodeKind kind, Slice<Child> children);
NodePtr make_node(NodeKind kind, const std::vector<Child>& children);
NodePtr make_node(NodeKind kind, std::initializer_list<Child> children);
NodePtr make_group_node(NodeKind kind, const GroupInfo& group, Slice<Child> children);
NodePtr make_group_node(NodeKind kind, const GroupInfo& group, const std::vector<Child>& children);
NodePtr make_group_node(NodeKind kind, const GroupInfo& group, std::initializer_list<Child> children);
// A node whose children are the one or two nodes given (any may be null):
// the common shapes, made without a list at the call.
NodePtr make_node_of(NodeKind kind, NodePtr child);
NodePtr make_node_of(NodeKind kind, NodePtr first, NodePtr second);
// `count` children from `children` (a group node when `group` is set).
NodePtr make_node(NodeKind kind, const GroupInfo* group, const Child* children, size_t count);
// `node` as another kind, sharing its children.
NodePtr with_kind(const Node& node, NodeKind kind);
// A copy of `node` inside one more invisible group, `group` (the outermost).
NodePtr with_invisible(const Node& node, const GroupInfo& group);
// A copy of `node` inside `count` more invisible groups, `outer` outermost
// first (around those it had).
NodePtr with_invisible(const Node& node, const GroupInfo* outer, size_t count);
// A copy of `node` inside the invisible groups of `from` (none: `node` itself).
NodePtr with_invisible_of(NodePtr node, const Node& from);

// `bytes` of uninitialised memory in this thread's tree arena, aligned to
// `align` (a power of two), freed with the trees (never destroyed: for values
// that are trivially destructible).
void* tree_arena_allocate(size_t bytes, size_t align);

// Empties this thread's tree arena: every node, child list and raw leaf made
// on this thread so far is gone (raw leaves give their streams back).
void release_trees();

// Releases, when it closes, the trees made on this thread while it was open
// (raw leaves give their streams back then); those made before stay. Scopes
// nest.
class TreesScope {
 public:
  TreesScope();
  TreesScope(const TreesScope&) = delete;
  TreesScope& operator=(const TreesScope&) = delete;
  ~TreesScope();

 private:
  void* block_;
  size_t used_;
  size_t raws_;
};

// ---- Printing ----

// Appends the node's tokens: identifiers keep text, rawness and span; recorded
// punctuation is re-created one token per character with its recorded span;
// groups are re-created around their re-printed contents with the recorded
// spans; raw leaves come out exactly as they came in.
//
// rustc's parser reads an invisible group that a procedural macro returns as
// if its delimiters were not there (measured on 1.95 and 1.97), which would
// change what a fragment means where precedence binds it: `«1 + 2» * 2`,
// `&«dyn A + B»`. Where the contents of a TypeGroup, ExprGroup or PatGroup
// would read differently without the group, they print inside the group in
// parentheses (braces for an expression that is a generic argument) that
// carry the group's spans: `«(1 + 2)» * 2`, `&«(dyn A + B)»`, `Len<«{ N + 1 }»>`.
// Anywhere else the group prints around its contents as it came in.
void print_to(const Node& node, std::vector<TokenTree>& out);
void print_to(const Child& child, std::vector<TokenTree>& out);
TokenStream to_tokens(const Node& node);
// Replaces the trees of `trees` from `base` on by one group of them with
// the delimiter and spans of `group` (one append of the whole contents: one
// request on the compiler backend).
void group_tail(std::vector<TokenTree>& trees, size_t base, const GroupInfo& group);
// The spans of the first and last token tree of the printed node (a group,
// invisible ones included, counts as one tree, with its whole span); nothing
// for a node that prints no tokens.
Maybe<Span> first_span(const Node& node);
Maybe<Span> last_span(const Node& node);

// ---- Read-only walk ----

// Visits every node in source order. The two hooks are called for nodes of
// kind `Lifetime` and `TypePath`; their defaults go on into the children.
// Leaves, raw leaves included, are not walked into.
//
// The walk keeps its own stack of nodes to visit: `walk_children` called from
// a hook schedules the node's children, which are visited once the hook has
// returned, before anything after the node. A hook that does not call it stops
// the walk below its node.
class Visitor {
 public:
  virtual ~Visitor() = default;
  virtual void visit_lifetime(const Node& node) { walk_children(node); }
  virtual void visit_type_path(const Node& node) { walk_children(node); }

  // Walks `node` and everything below it (from a hook: schedules it).
  void visit(const Node& node);
  // Walks (from a hook: schedules) the children of `node`.
  void walk_children(const Node& node);

 private:
  void run();
  // Nodes still to visit, the next one last; in use while `walking_`. Kept
  // untyped: one array type with the parser's lists of pointers.
  PodArray<void*> pending_;
  bool walking_ = false;
};

// ---- Rewrite ----

// Rebuilds a tree bottom-up from its rewritten children: a deep copy in which
// every node keeps its kind, tokens and spans, except where the hooks say
// otherwise. The input is not changed.
class Rewriter {
 public:
  virtual ~Rewriter() = default;
  // Called for every `Lifetime` node, after its children were rewritten. A
  // lifetime that stood in invisible groups stays in them: the node returned
  // is put inside the same groups.
  virtual NodePtr rewrite_lifetime(NodePtr lifetime) { return lifetime; }

  // Called for every node before anything below it is rewritten. `Keep` takes
  // the node over as written: nothing below it is walked or hooked (nodes are
  // immutable, so the result shares that part with the input; a kept root is
  // copied one level deep). `leave` is not called for a kept node.
  enum class Step { Rewrite, Keep };
  virtual Step enter(const Node& /*node*/) { return Step::Rewrite; }
  // Called for every node that `enter` let be rewritten, once its rewrite is
  // done (the lifetime hook included): `enter` and `leave` nest like the tree.
  virtual void leave(const Node& /*node*/) {}

  NodePtr rewrite(const Node& node);
};

}  // namespace zarn_derive::syntax
