#include "syntax/tree.hpp"

namespace zarn_derive::syntax {

const char* kind_name(NodeKind kind) {
  switch (kind) {
#define ZARN_NODE_KIND(name) \
  case NodeKind::name:       \
    return #name;
#include "syntax/kinds_exprs.def"
#include "syntax/kinds_types.def"
#undef ZARN_NODE_KIND
  }
  return "?";
}

bool Child::is_node(NodeKind kind) const { return is_node() && node() && node()->kind == kind; }

const Node* Node::find(NodeKind k) const {
  for (const Child& c : children) {
    if (c.is_node(k)) return c.node().get();
  }
  return nullptr;
}

std::vector<const Node*> Node::find_all(NodeKind k) const {
  std::vector<const Node*> out;
  for (const Child& c : children) {
    if (c.is_node(k)) out.push_back(c.node().get());
  }
  return out;
}

Node::~Node() {
  // Every child node that no other tree shares dies with this one: its own
  // children are taken out before it goes, so that no destructor below this
  // one finds anything left to tear down.
  std::vector<NodePtr> dying;
  auto take = [&dying](std::vector<Child>& of) {
    for (Child& c : of) {
      if (c.is_node() && c.node() && c.node().use_count() == 1) dying.push_back(c.release_node());
    }
  };
  take(children);
  while (!dying.empty()) {
    NodePtr n = std::move(dying.back());
    dying.pop_back();
    // Made by make_shared<Node>: only the pointer is const, and this is its
    // last owner.
    take(const_cast<Node&>(*n).children);
  }
}

NodePtr make_node(NodeKind kind, std::vector<Child> children) {
  auto n = std::make_shared<Node>();
  n->kind = kind;
  n->children = std::move(children);
  return n;
}

NodePtr make_group_node(NodeKind kind, GroupInfo group, std::vector<Child> children) {
  auto n = std::make_shared<Node>();
  n->kind = kind;
  n->group = group;
  n->children = std::move(children);
  return n;
}

// ---- Printing ----

namespace {

// Room for the nodes open at once in a printed or rewritten tree of usual
// depth, so that the stack of open nodes (each with its list) is not moved as
// it grows; deeper trees grow it as they need.
constexpr size_t kOpenReserve = 16;

void print_leaf(const Child& child, std::vector<TokenTree>& out) {
  if (child.is_ident()) {
    out.emplace_back(child.ident());
  } else if (child.is_op()) {
    const OpLeaf& op = child.op();
    for (size_t i = 0; i < op.text.size(); ++i) {
      char ch = op.text[i];
      bool joint = i + 1 < op.text.size() || ch == '\'';
      Span span = i < op.spans.size() ? op.spans[i] : Span::call_site();
      out.emplace_back(Punct::with_span(ch, joint ? Spacing::Joint : Spacing::Alone, span));
    }
  } else if (child.is_literal()) {
    out.emplace_back(child.literal());
  } else if (child.is_raw()) {
    out.push_back(child.raw().tree);
  }
}

}  // namespace

// Depth first with a stack of open nodes. A group node collects its contents
// in its own list and becomes one group when it is done, so groups are made
// innermost first, as nested calls would make them; other nodes print into the
// list of the nearest group around them (or `out`).
void print_to(const Node& node, std::vector<TokenTree>& out) {
  constexpr size_t kOut = static_cast<size_t>(-1);
  struct Open {
    const Node* node;
    size_t next;                   // the next child to print
    size_t sink;                   // the open group whose list gets the tokens, or kOut
    std::vector<TokenTree> inner;  // a group node's contents
  };
  std::vector<Open> open;
  open.reserve(kOpenReserve);
  open.push_back(Open{&node, 0, kOut, {}});
  auto list = [&](size_t sink) -> std::vector<TokenTree>& {
    return sink == kOut ? out : open[sink].inner;
  };
  while (!open.empty()) {
    Open& top = open.back();
    const Node& n = *top.node;
    size_t sink = n.group ? open.size() - 1 : top.sink;
    if (top.next < n.children.size()) {
      const Child& c = n.children[top.next++];
      if (!c.is_node()) {
        print_leaf(c, list(sink));
      } else if (c.node()) {
        open.push_back(Open{c.node().get(), 0, sink, {}});
      }
      continue;
    }
    if (!n.group) {
      open.pop_back();
      continue;
    }
    // One append of the whole contents: one request on the compiler backend.
    TokenStream stream;
    stream.extend(std::move(top.inner));
    Group g(n.group->delimiter, std::move(stream));
    g.set_spans(n.group->open, n.group->close, n.group->whole);
    size_t into = top.sink;
    open.pop_back();
    list(into).emplace_back(std::move(g));
  }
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

std::optional<Span> leaf_span(const Child& c, bool first) {
  if (c.is_ident()) return c.ident().span();
  if (c.is_op()) {
    const auto& spans = c.op().spans;
    if (c.op().text.empty()) return std::nullopt;
    if (spans.empty()) return Span::call_site();
    return first ? spans.front() : spans.back();
  }
  if (c.is_literal()) return c.literal().span();
  return c.raw().tree.span();
}

// The span of the first (last) token tree the node prints: down the first
// (last) children, back up past nodes that print nothing.
std::optional<Span> edge_span(const Node& node, bool first) {
  struct Open {
    const Node* node;
    size_t seen;  // children looked at, from the edge inwards
  };
  if (node.group) return node.group->whole;
  std::vector<Open> open{Open{&node, 0}};
  while (!open.empty()) {
    Open& top = open.back();
    const auto& ch = top.node->children;
    if (top.seen == ch.size()) {
      open.pop_back();
      continue;
    }
    const Child& c = first ? ch[top.seen] : ch[ch.size() - 1 - top.seen];
    ++top.seen;
    if (!c.is_node()) {
      if (std::optional<Span> s = leaf_span(c, first)) return s;
    } else if (c.node()) {
      if (c.node()->group) return c.node()->group->whole;
      open.push_back(Open{c.node().get(), 0});
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<Span> first_span(const Node& node) { return edge_span(node, true); }
std::optional<Span> last_span(const Node& node) { return edge_span(node, false); }

// ---- Read-only walk ----

void Visitor::visit(const Node& node) {
  pending_.push_back(&node);
  if (!walking_) run();
}

void Visitor::walk_children(const Node& node) {
  // Scheduled last first, so that they come off the stack in source order.
  for (auto c = node.children.rbegin(); c != node.children.rend(); ++c) {
    if (c->is_node() && c->node()) pending_.push_back(c->node().get());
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
    const Node& node = *pending_.back();
    pending_.pop_back();
    switch (node.kind) {
      case NodeKind::Lifetime: visit_lifetime(node); break;
      case NodeKind::TypePath: visit_type_path(node); break;
      default: walk_children(node); break;
    }
  }
}

// ---- Rewrite ----

// Depth first with a stack of nodes being rebuilt: a node's copy is made once
// all its children are, then handed to the node above it.
NodePtr Rewriter::rewrite(const Node& node) {
  if (enter(node) == Step::Keep) return std::make_shared<Node>(node);
  struct Open {
    const Node* node;
    size_t next;                  // the next child to rewrite
    std::vector<Child> children;  // the rewritten ones
  };
  std::vector<Open> open;
  open.reserve(kOpenReserve);
  auto start = [&open](const Node& n) {
    open.push_back(Open{&n, 0, {}});
    open.back().children.reserve(n.children.size());
  };
  start(node);
  for (;;) {
    Open& top = open.back();
    const Node& n = *top.node;
    if (top.next < n.children.size()) {
      const Child& c = n.children[top.next++];
      if (!c.is_node() || !c.node() || enter(*c.node()) == Step::Keep) {
        top.children.push_back(c);
      } else {
        start(*c.node());
      }
      continue;
    }
    auto copy = std::make_shared<Node>();
    copy->kind = n.kind;
    copy->group = n.group;
    copy->children = std::move(top.children);
    NodePtr done = copy;
    if (n.kind == NodeKind::Lifetime) done = rewrite_lifetime(std::move(done));
    open.pop_back();
    leave(n);
    if (open.empty()) return done;
    open.back().children.emplace_back(std::move(done));
  }
}

}  // namespace zarn_derive::syntax
