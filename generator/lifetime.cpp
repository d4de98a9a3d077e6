#include "generator/lifetime.hpp"

#include <string>
#include <vector>

#include "host/panic.hpp"
#include "unicode/unicode.hpp"

namespace zarn_derive {

namespace {

syntax::NodePtr make_lifetime(std::string_view name) {
  Span site = Span::call_site();
  return syntax::make_node(syntax::NodeKind::Lifetime,
                           {syntax::OpLeaf{"'", {site}}, Ident(name, site)});
}

// An identifier by the Unicode properties: XID_Start or `_`, then XID_Continue.
bool is_identifier(std::string_view text) {
  std::size_t pos = 0;
  bool first = true;
  while (pos < text.size()) {
    std::optional<unicode::Decoded> d = unicode::decode_utf8(text, pos);
    if (!d) return false;
    bool ok = first ? (d->ch == U'_' || unicode::is_xid_start(d->ch))
                    : unicode::is_xid_continue(d->ch);
    if (!ok) return false;
    first = false;
    pos += d->len;
  }
  return !first;
}

class FindLifetime : public syntax::Visitor {
 public:
  explicit FindLifetime(std::string_view name) : name_(name) {}
  void visit_lifetime(const syntax::Node& node) override {
    if (lifetime_name(node) == name_) found = true;
  }
  bool found = false;

 private:
  std::string_view name_;
};

class RenameLifetime : public syntax::Rewriter {
 public:
  RenameLifetime(std::string_view name, syntax::NodePtr replacement)
      : name_(name), replacement_(std::move(replacement)) {}
  syntax::NodePtr rewrite_lifetime(syntax::NodePtr lifetime) override {
    return lifetime_name(*lifetime) == name_ ? replacement_ : lifetime;
  }

 private:
  std::string_view name_;
  syntax::NodePtr replacement_;
};

}  // namespace

std::string_view lifetime_name(const syntax::Node& lifetime) {
  for (const syntax::Child& c : lifetime.children) {
    if (c.is_ident()) return c.ident().text();
  }
  return {};
}

bool mentions_lifetime(const syntax::Node& node, std::string_view name) {
  FindLifetime finder(name);
  finder.visit(node);
  return finder.found;
}

namespace {

// Depth first through the groups, with a stack of the token lists being read:
// raw tokens nest as deep as the input does.
bool trees_write_lifetime(std::vector<TokenTree> top, std::string_view name) {
  struct Open {
    std::vector<TokenTree> trees;
    std::size_t next;
  };
  std::vector<Open> open;
  open.push_back(Open{std::move(top), 0});
  while (!open.empty()) {
    Open& o = open.back();
    if (o.next == o.trees.size()) {
      open.pop_back();
      continue;
    }
    std::size_t i = o.next++;
    const TokenTree& t = o.trees[i];
    if (t.is_group()) {
      std::vector<TokenTree> inner = t.group().stream().trees();
      open.push_back(Open{std::move(inner), 0});
    } else if (t.is_punct('\'') && i + 1 < o.trees.size() && o.trees[i + 1].is_ident() &&
               o.trees[i + 1].ident().text() == name) {
      return true;
    }
  }
  return false;
}

}  // namespace

// Depth first in source order, with a stack of the nodes being read.
bool writes_lifetime(const syntax::Node& node, std::string_view name) {
  struct Open {
    const syntax::Node* node;
    std::size_t next;
  };
  if (node.kind == syntax::NodeKind::Lifetime) return lifetime_name(node) == name;
  std::vector<Open> open{Open{&node, 0}};
  while (!open.empty()) {
    Open& o = open.back();
    if (o.next == o.node->children.size()) {
      open.pop_back();
      continue;
    }
    const syntax::Child& c = o.node->children[o.next++];
    if (c.is_node() && c.node()) {
      const syntax::Node& n = *c.node();
      if (n.kind == syntax::NodeKind::Lifetime) {
        if (lifetime_name(n) == name) return true;
      } else {
        open.push_back(Open{&n, 0});
      }
    } else if (c.is_raw() && trees_write_lifetime({c.raw().tree}, name)) {
      return true;
    }
  }
  return false;
}

syntax::NodePtr rename_lifetime(const syntax::Node& node, std::string_view name,
                                syntax::NodePtr lifetime) {
  RenameLifetime rewriter(name, std::move(lifetime));
  return rewriter.rewrite(node);
}

syntax::NodePtr static_lt() { return make_lifetime("static"); }

syntax::NodePtr custom_lt(std::string_view text) {
  if (text.empty() || text.front() != '\'' || !is_identifier(text.substr(1))) {
    panic("`" + std::string(text) + "` is not a valid lifetime name");
  }
  return make_lifetime(text.substr(1));
}

namespace {

// Expressions, statements, patterns and items, and the const argument that
// holds a block or a literal among a path's arguments.
bool is_expression_part(syntax::NodeKind kind) {
  switch (kind) {
#define ZARN_NODE_KIND(name) case syntax::NodeKind::name:
#include "syntax/kinds_exprs.def"
#undef ZARN_NODE_KIND
    case syntax::NodeKind::ConstArg:
      return true;
    default:
      return false;
  }
}

// Node kinds whose `for<...>` binders (direct children) scope over the whole
// node.
bool opens_binder_scope(syntax::NodeKind kind) {
  return kind == syntax::NodeKind::TypeBareFn || kind == syntax::NodeKind::TraitBound ||
         kind == syntax::NodeKind::TypePredicate || kind == syntax::NodeKind::ExprClosure;
}

// Appends the names of the lifetimes that the binders among `node`'s children
// declare.
void add_binder_names(const syntax::Node& node, std::vector<std::string>& names) {
  for (const syntax::Node* binder : node.find_all(syntax::NodeKind::ForBinder)) {
    const syntax::Node* generics = binder->find(syntax::NodeKind::Generics);
    if (!generics) continue;
    for (const syntax::Node* param : generics->find_all(syntax::NodeKind::LifetimeParam)) {
      if (const syntax::Node* declared = param->find(syntax::NodeKind::Lifetime)) {
        names.emplace_back(lifetime_name(*declared));
      }
    }
  }
}

}  // namespace

syntax::Rewriter::Step ReplaceLifetime::enter(const syntax::Node& node) {
  if (depth_ > 0 && is_expression_part(node.kind)) return Step::Keep;
  ++depth_;
  if (opens_binder_scope(node.kind)) {
    scopes_.push_back(bound_.size());
    add_binder_names(node, bound_);
  }
  return Step::Rewrite;
}

void ReplaceLifetime::leave(const syntax::Node& node) {
  --depth_;
  if (opens_binder_scope(node.kind)) {
    bound_.resize(scopes_.back());
    scopes_.pop_back();
  }
}

// Nodes are immutable once built, so every occurrence may share the one
// replacement node.
syntax::NodePtr ReplaceLifetime::rewrite_lifetime(syntax::NodePtr lifetime) {
  std::string_view name = lifetime_name(*lifetime);
  for (const std::string& declared : bound_) {
    if (declared == name) return lifetime;
  }
  return replacement_;
}

syntax::NodePtr replace_lifetime(const syntax::NodePtr& ty, syntax::NodePtr lifetime) {
  ReplaceLifetime rewriter(std::move(lifetime));
  return rewriter.rewrite(*ty);
}

}  // namespace zarn_derive
