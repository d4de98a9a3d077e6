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
// Printing, the read-only walk, the rewrite and the teardown are generic over
// this shape, and none of them recurses: a tree may be as deep as its input
// (a million-term sum is a million nodes deep), far deeper than the stack.
// Lifetimes are nodes of kind `Lifetime` (children: the apostrophe, then the
// identifier) wherever the language puts one in parsed form; types written in
// path form are nodes of kind `TypePath`. These are the two hooked kinds.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "host/token/token.hpp"

namespace zarn_derive::syntax {

enum class NodeKind : uint16_t {
#define ZARN_NODE_KIND(name) name,
#include "syntax/kinds_types.def"
#include "syntax/kinds_exprs.def"
#undef ZARN_NODE_KIND
};

// The kind's name as written above ("TypePath").
const char* kind_name(NodeKind kind);

// The spans of an operator's characters: up to three (the longest operator)
// in place, more on the heap, so that recording or copying an operator
// allocates nothing.
class OpSpans {
 public:
  OpSpans() = default;
  OpSpans(std::initializer_list<Span> spans) {  // NOLINT: written as a list
    reserve(spans.size());
    for (Span s : spans) push_back(s);
  }
  OpSpans(const OpSpans& other) { assign(other); }
  OpSpans& operator=(const OpSpans& other) {
    if (this != &other) assign(other);
    return *this;
  }
  OpSpans(OpSpans&& other) noexcept { take(other); }
  OpSpans& operator=(OpSpans&& other) noexcept {
    if (this != &other) take(other);
    return *this;
  }
  ~OpSpans() = default;

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const Span* data() const { return heap_ ? heap_.get() : inline_; }
  const Span* begin() const { return data(); }
  const Span* end() const { return data() + size_; }
  const Span& operator[](size_t i) const { return data()[i]; }
  const Span& front() const { return data()[0]; }
  const Span& back() const { return data()[size_ - 1]; }

  void reserve(size_t n) {
    if (n <= capacity_) return;
    auto grown = std::make_unique<Span[]>(n);
    std::copy(begin(), end(), grown.get());
    heap_ = std::move(grown);
    capacity_ = n;
  }
  void push_back(Span s) {
    if (size_ == capacity_) reserve(capacity_ * 2);
    (heap_ ? heap_.get() : inline_)[size_++] = s;
  }

 private:
  static constexpr size_t kInline = 3;
  void assign(const OpSpans& other) {
    size_ = 0;
    reserve(other.size_);
    std::copy(other.begin(), other.end(), heap_ ? heap_.get() : inline_);
    size_ = other.size_;
  }
  void take(OpSpans& other) {
    std::copy(other.inline_, other.inline_ + other.size_ * (other.heap_ ? 0 : 1), inline_);
    heap_ = std::move(other.heap_);
    size_ = other.size_;
    capacity_ = other.capacity_;
    other.size_ = 0;
    other.capacity_ = kInline;
  }

  Span inline_[kInline];
  std::unique_ptr<Span[]> heap_;
  size_t size_ = 0;
  size_t capacity_ = kInline;
};

// Recorded punctuation: an operator or a single character, with the span of
// each of its characters. Printed one token per character, Joint for every
// character but the last; an apostrophe (which starts a lifetime) is Joint.
struct OpLeaf {
  std::string text;
  OpSpans spans;  // one per character of `text`
};

// An input token tree kept exactly as written.
struct RawLeaf {
  TokenTree tree;
};

struct Node;
using NodePtr = std::shared_ptr<const Node>;

class Child {
 public:
  Child(NodePtr n) : v_(std::move(n)) {}  // NOLINT
  Child(Ident i) : v_(std::move(i)) {}    // NOLINT
  Child(OpLeaf o) : v_(std::move(o)) {}   // NOLINT
  Child(Literal l) : v_(std::move(l)) {}  // NOLINT
  Child(RawLeaf r) : v_(std::move(r)) {}  // NOLINT

  bool is_node() const { return std::holds_alternative<NodePtr>(v_); }
  bool is_ident() const { return std::holds_alternative<Ident>(v_); }
  bool is_op() const { return std::holds_alternative<OpLeaf>(v_); }
  bool is_literal() const { return std::holds_alternative<Literal>(v_); }
  bool is_raw() const { return std::holds_alternative<RawLeaf>(v_); }
  const NodePtr& node() const { return std::get<NodePtr>(v_); }
  const Ident& ident() const { return std::get<Ident>(v_); }
  const OpLeaf& op() const { return std::get<OpLeaf>(v_); }
  const Literal& literal() const { return std::get<Literal>(v_); }
  const RawLeaf& raw() const { return std::get<RawLeaf>(v_); }

  // A node of this kind? An identifier with this text (not raw)? This operator?
  bool is_node(NodeKind kind) const;
  bool is_ident(std::string_view text) const {
    return is_ident() && !ident().is_raw() && ident().text() == text;
  }
  bool is_op(std::string_view text) const { return is_op() && op().text == text; }

 private:
  friend struct Node;
  // Takes the child node out (teardown), leaving null in its place.
  NodePtr release_node() { return std::move(std::get<NodePtr>(v_)); }

  std::variant<NodePtr, Ident, OpLeaf, Literal, RawLeaf> v_;
};

struct GroupInfo {
  Delimiter delimiter = Delimiter::Parenthesis;
  Span open, close, whole;
  bool operator==(const GroupInfo&) const = default;
};

struct Node {
  Node() = default;
  Node(const Node&) = default;
  Node(Node&&) noexcept = default;
  Node& operator=(const Node&) = default;
  Node& operator=(Node&&) noexcept = default;
  // Tears the nodes that only this one holds down one at a time.
  ~Node();

  NodeKind kind{};
  std::optional<GroupInfo> group;
  // Invisible groups around the node, outermost first: it prints inside them.
  std::vector<GroupInfo> invisible;
  std::vector<Child> children;

  // The first child node of `kind`, or null; a child of kind Invisible is
  // looked into (the node is found inside it).
  const Node* find(NodeKind kind) const;
  // Every child node of `kind`, in order, looking into Invisible children.
  std::vector<const Node*> find_all(NodeKind kind) const;
};

NodePtr make_node(NodeKind kind, std::vector<Child> children);
NodePtr make_group_node(NodeKind kind, GroupInfo group, std::vector<Child> children);
// A copy of `node` inside one more invisible group, `group` (the outermost).
NodePtr with_invisible(const Node& node, GroupInfo group);
// A copy of `node` inside the invisible groups of `from` (none: `node` itself).
NodePtr with_invisible_of(NodePtr node, const Node& from);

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
// The spans of the first and last token tree of the printed node (a group,
// invisible ones included, counts as one tree, with its whole span); nothing
// for a node that prints no tokens.
std::optional<Span> first_span(const Node& node);
std::optional<Span> last_span(const Node& node);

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
  // Nodes still to visit, the next one last; in use while `walking_`.
  std::vector<const Node*> pending_;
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
