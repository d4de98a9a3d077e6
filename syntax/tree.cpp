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

void print_children(const Node& node, std::vector<TokenTree>& out) {
  for (const Child& c : node.children) print_to(c, out);
}

}  // namespace

void print_to(const Node& node, std::vector<TokenTree>& out) {
  if (!node.group) {
    print_children(node, out);
    return;
  }
  std::vector<TokenTree> inner;
  print_children(node, inner);
  // One append of the whole contents: one request on the compiler backend.
  TokenStream stream;
  stream.extend(std::move(inner));
  Group g(node.group->delimiter, std::move(stream));
  g.set_spans(node.group->open, node.group->close, node.group->whole);
  out.emplace_back(std::move(g));
}

void print_to(const Child& child, std::vector<TokenTree>& out) {
  if (child.is_node()) {
    if (child.node()) print_to(*child.node(), out);
  } else if (child.is_ident()) {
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
  } else {
    out.push_back(child.raw().tree);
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

std::optional<Span> child_span(const Child& c, bool first);

std::optional<Span> edge_span(const Node& node, bool first) {
  if (node.group) return node.group->whole;
  const auto& ch = node.children;
  for (size_t k = 0; k < ch.size(); ++k) {
    const Child& c = first ? ch[k] : ch[ch.size() - 1 - k];
    if (auto s = child_span(c, first)) return s;
  }
  return std::nullopt;
}

std::optional<Span> child_span(const Child& c, bool first) {
  if (c.is_node()) return c.node() ? edge_span(*c.node(), first) : std::nullopt;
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

}  // namespace

std::optional<Span> first_span(const Node& node) { return edge_span(node, true); }
std::optional<Span> last_span(const Node& node) { return edge_span(node, false); }

// ---- Read-only walk ----

void Visitor::visit(const Node& node) {
  switch (node.kind) {
    case NodeKind::Lifetime: visit_lifetime(node); break;
    case NodeKind::TypePath: visit_type_path(node); break;
    default: walk_children(node); break;
  }
}

void Visitor::walk_children(const Node& node) {
  for (const Child& c : node.children) {
    if (c.is_node() && c.node()) visit(*c.node());
  }
}

// ---- Rewrite ----

NodePtr Rewriter::rewrite(const Node& node) {
  if (enter(node) == Step::Keep) return std::make_shared<Node>(node);
  NodePtr out = rewrite_below(node);
  leave(node);
  return out;
}

NodePtr Rewriter::rewrite_below(const Node& node) {
  std::vector<Child> children;
  children.reserve(node.children.size());
  for (const Child& c : node.children) {
    if (!c.is_node() || !c.node()) {
      children.push_back(c);
    } else if (enter(*c.node()) == Step::Keep) {
      children.push_back(c);
    } else {
      children.emplace_back(rewrite_below(*c.node()));
      leave(*c.node());
    }
  }
  auto copy = std::make_shared<Node>();
  copy->kind = node.kind;
  copy->group = node.group;
  copy->children = std::move(children);
  if (node.kind == NodeKind::Lifetime) return rewrite_lifetime(std::move(copy));
  return copy;
}

}  // namespace zarn_derive::syntax
