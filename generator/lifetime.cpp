#include "generator/lifetime.hpp"

#include <string>
#include <vector>

#include "host/panic.hpp"
#include "unicode/unicode.hpp"

namespace zarn_derive {

namespace {


// An identifier by the Unicode properties: XID_Start or `_`, then XID_Continue.
bool is_identifier(std::string_view text) {
  std::size_t pos = 0;
  bool first = true;
  while (pos < text.size()) {
    Maybe<unicode::Decoded> d = unicode::decode_utf8(text, pos);
    if (!d) return false;
    bool ok = first ? (d->ch == U'_' || unicode::is_xid_start(d->ch))
                    : unicode::is_xid_continue(d->ch);
    if (!ok) return false;
    first = false;
    pos += d->len;
  }
  return !first;
}

class RenameLifetime : public syntax::Rewriter {
 public:
  RenameLifetime(std::string_view name, syntax::NodePtr replacement)
      : name_(name), replacement_(replacement) {}
  syntax::NodePtr rewrite_lifetime(syntax::NodePtr lifetime) override;

 private:
  std::string_view name_;
  syntax::NodePtr replacement_;
};

syntax::NodePtr RenameLifetime::rewrite_lifetime(syntax::NodePtr lifetime) {
  return lifetime_name(*lifetime) == name_ ? replacement_ : lifetime;
}

}  // namespace

std::string_view lifetime_name(const syntax::Node& lifetime) {
  for (const syntax::Child& c : lifetime.children) {
    if (c.is_ident()) return c.ident().text();
  }
  return {};
}

Symbol lifetime_symbol(const syntax::Node& lifetime) {
  for (const syntax::Child& c : lifetime.children) {
    if (c.is_ident()) return c.ident().symbol();
  }
  return Symbol();
}

namespace {

// Depth first through the groups: every open group's trees sit in one list,
// each group's after its parent's, and a stack (two numbers per open group:
// where its trees end, which of them comes next) says where each ends; raw
// tokens nest as deep as the input does.
bool trees_write_lifetime(const TokenTree& top, std::string_view name) {
  std::vector<TokenTree> trees;
  trees.push_back(top);
  PodArray<uint32_t> stack;
  uint32_t* first = stack.extend(2);
  first[0] = 1;
  first[1] = 0;
  while (!stack.empty()) {
    const std::size_t open = stack.size() - 2;
    const uint32_t end = stack[open];
    const uint32_t i = stack[open + 1];
    if (i == end) {
      stack.truncate(open);
      continue;
    }
    ++stack[open + 1];
    if (trees[i].is_group()) {
      // The group's trees go after the open ones.
      std::vector<TokenTree> inner = trees[i].group().stream_ref().trees();
      const uint32_t begin = static_cast<uint32_t>(trees.size());
      for (TokenTree& t : inner) trees.push_back(static_cast<TokenTree&&>(t));
      uint32_t* range = stack.extend(2);
      range[0] = static_cast<uint32_t>(trees.size());
      range[1] = begin;
    } else if (trees[i].is_punct('\'') && i + 1 < end && trees[i + 1].is_ident() &&
               trees[i + 1].ident().text() == name) {
      return true;
    }
  }
  return false;
}

// Is the lifetime named `name` written in parsed form in `node`, or with
// `raw` also among the tokens of a raw leaf? Depth first in source order,
// with a stack of the nodes being read and, in a parallel list, the next
// child of each; room for a few levels, so that most types allocate once.
bool finds_lifetime(const syntax::Node& node, std::string_view name, bool raw) {
  if (node.kind == syntax::NodeKind::Lifetime) return lifetime_name(node) == name;
  // One frame per open node: the node, then the index of its next child.
  struct Frame {
    const syntax::Node* node;
    uint32_t next;
  };
  PodArray<Frame> open;
  open.reserve(16);
  open.push(Frame{&node, 0});
  while (!open.empty()) {
    Frame& o = open.back();
    if (o.next == o.node->children.size()) {
      open.pop();
      continue;
    }
    const syntax::Child& c = o.node->children[o.next++];
    if (c.is_node() && c.node()) {
      const syntax::Node* n = c.node();
      if (n->kind == syntax::NodeKind::Lifetime) {
        if (lifetime_name(*n) == name) return true;
      } else {
        open.push(Frame{n, 0});
      }
    } else if (raw && c.is_raw() && trees_write_lifetime(c.raw().tree, name)) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool mentions_lifetime(const syntax::Node& node, std::string_view name) {
  return finds_lifetime(node, name, false);
}

bool writes_lifetime(const syntax::Node& node, std::string_view name) { return finds_lifetime(node, name, true); }

syntax::NodePtr rename_lifetime(const syntax::Node& node, std::string_view name,
                                syntax::NodePtr lifetime) {
  RenameLifetime rewriter(name, lifetime);
  return rewriter.rewrite(node);
}

syntax::NodePtr lifetime_named(std::string_view name, bool raw) {
  const Span site = Span::call_site();
  const syntax::Child children[] = {syntax::OpLeaf(std::string_view("'", 1), &site, 1),
                                    raw ? Ident::new_raw(name, site) : Ident(name, site)};
  return syntax::make_node(syntax::NodeKind::Lifetime, nullptr, children, 2);
}

syntax::NodePtr static_lt() { return lifetime_named("static", false); }

syntax::NodePtr custom_lt(std::string_view text) {
  if (text.empty() || text.front() != '\'' || !is_identifier(text.substr(1))) {
    std::string message = "`";
    message += text;
    message += "` is not a valid lifetime name";
    panic(static_cast<std::string&&>(message));
  }
  return lifetime_named(text.substr(1), false);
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

}  // namespace

bool opens_binder_scope(syntax::NodeKind kind) {
  return kind == syntax::NodeKind::TypeBareFn || kind == syntax::NodeKind::TraitBound ||
         kind == syntax::NodeKind::TypePredicate || kind == syntax::NodeKind::ExprClosure;
}

namespace {

// The lifetime parameters among `generics`' children (looking into Invisible
// ones, as `find_all` does), as symbol ids, into `names`.
void add_lifetime_params(const syntax::Node& generics, PodArray<uint32_t>& names) {
  for (const syntax::Child& c : generics.children) {
    if (c.is_node(syntax::NodeKind::LifetimeParam)) {
      if (const syntax::Node* declared = c.node()->find(syntax::NodeKind::Lifetime)) {
        names.push(lifetime_symbol(*declared).id());
      }
    } else if (c.is_node(syntax::NodeKind::Invisible)) {
      add_lifetime_params(*c.node(), names);
    }
  }
}

}  // namespace

void add_binder_names(const syntax::Node& node, PodArray<uint32_t>& names) {
  for (const syntax::Child& c : node.children) {
    if (c.is_node(syntax::NodeKind::ForBinder)) {
      if (const syntax::Node* generics = c.node()->find(syntax::NodeKind::Generics)) {
        add_lifetime_params(*generics, names);
      }
    } else if (c.is_node(syntax::NodeKind::Invisible)) {
      add_binder_names(*c.node(), names);
    }
  }
}

const syntax::Node* referent_of(const syntax::Node& reference) {
  if (reference.kind != syntax::NodeKind::TypeRef) return nullptr;
  const syntax::Node* referent = nullptr;
  for (const syntax::Child& c : reference.children) {
    if (c.is_node() && c.node() && c.node()->kind != syntax::NodeKind::Lifetime) referent = c.node();
  }
  return referent;
}

namespace {

// Is the lifetime `lifetime` named by one of `bound`, or `'_` with a scope
// open?
bool declared_in(const PodArray<uint32_t>& bound, bool in_scope, const syntax::Node& lifetime) {
  const Symbol name = lifetime_symbol(lifetime);
  if (name.text() == "_") return in_scope;
  for (std::size_t i = 0; i < bound.size(); ++i) {
    if (bound[i] == name.id()) return true;
  }
  return false;
}

// Closes the binder scope that `node` opened, if it opens one: the names it
// added go.
void close_scope(const syntax::Node& node, PodArray<uint32_t>& bound, PodArray<uint32_t>& scopes) {
  if (!opens_binder_scope(node.kind)) return;
  bound.truncate(scopes.back());
  scopes.pop();
}

// Opens the binder scope of `node`, if it opens one: its binder's names are
// added.
void open_scope(const syntax::Node& node, PodArray<uint32_t>& bound, PodArray<uint32_t>& scopes) {
  if (!opens_binder_scope(node.kind)) return;
  scopes.push(static_cast<uint32_t>(bound.size()));
  add_binder_names(node, bound);
}

}  // namespace

ReplaceLifetime::ReplaceLifetime(syntax::NodePtr replacement, bool keep_static,
                                 syntax::NodePtr in_referent)
    : replacement_(replacement), in_referent_(in_referent), keep_static_(keep_static) {}

syntax::Rewriter::Step ReplaceLifetime::enter(const syntax::Node& node) {
  if (depth_ > 0 && is_expression_part(node.kind)) return Step::Keep;
  ++depth_;
  open_scope(node, bound_, scopes_);
  if (in_referent_) {
    if (!referents_.empty() && referents_.back() == &node) ++inside_referents_;
    if (const syntax::Node* referent = referent_of(node)) referents_.push(referent);
  }
  return Step::Rewrite;
}

void ReplaceLifetime::leave(const syntax::Node& node) {
  --depth_;
  close_scope(node, bound_, scopes_);
  if (in_referent_) {
    if (referent_of(node)) referents_.pop();
    if (!referents_.empty() && referents_.back() == &node) --inside_referents_;
  }
}

// Nodes are immutable once built, so every occurrence may share the one
// replacement node.
syntax::NodePtr ReplaceLifetime::rewrite_lifetime(syntax::NodePtr lifetime) {
  if (declared_in(bound_, !scopes_.empty(), *lifetime)) return lifetime;
  if (in_referent_ && inside_referents_ > 0) return in_referent_;
  if (keep_static_ && lifetime_name(*lifetime) == "static") return lifetime;
  return replacement_;
}

syntax::NodePtr replace_lifetime(const syntax::NodePtr& ty, syntax::NodePtr lifetime) {
  ReplaceLifetime rewriter(lifetime);
  return rewriter.rewrite(*ty);
}

syntax::NodePtr replace_lifetime_keeping_static(const syntax::NodePtr& ty, syntax::NodePtr lifetime) {
  ReplaceLifetime rewriter(lifetime, true);
  return rewriter.rewrite(*ty);
}

syntax::NodePtr replace_lifetime_outside_referents(const syntax::NodePtr& ty, syntax::NodePtr lifetime,
                                                   syntax::NodePtr in_referent) {
  ReplaceLifetime rewriter(lifetime, false, in_referent);
  return rewriter.rewrite(*ty);
}

ScopedWalk::~ScopedWalk() = default;

void ScopedWalk::leave(const syntax::Node& /*node*/) {}

// One stack: the nodes still to enter, the next one last; a node under a
// null entry is one to leave, entered before the nodes above it.
void ScopedWalk::run(const syntax::Node& root) {
  bound_.clear();
  scopes_.clear();
  PodArray<const syntax::Node*> stack;
  stack.reserve(32);
  stack.push(&root);
  while (!stack.empty()) {
    const syntax::Node* node = stack.back();
    stack.pop();
    if (!node) {
      const syntax::Node& done = *stack.back();
      stack.pop();
      leave(done);
      close_scope(done, bound_, scopes_);
      continue;
    }
    // The node's own binder is in scope while it is entered.
    open_scope(*node, bound_, scopes_);
    if (!enter(*node)) {
      close_scope(*node, bound_, scopes_);
      continue;
    }
    const syntax::Slice<syntax::Child> children = node->children;
    const syntax::Node** at = stack.extend(children.size() + 2);
    *at++ = node;
    *at++ = nullptr;
    for (std::size_t i = children.size(); i-- > 0;) {
      const syntax::Child& c = children[i];
      if (c.is_node() && c.node()) *at++ = c.node();
    }
    stack.truncate(static_cast<std::size_t>(at - stack.data()));
  }
}

bool ScopedWalk::is_bound(const syntax::Node& lifetime) const {
  return declared_in(bound_, !scopes_.empty(), lifetime);
}

namespace {

// Records the sites of a field type, with a frame per open node: is it inside
// a referent, and is the way down to it from the outermost referent covariant?
class SiteWalk : public ScopedWalk {
 public:
  bool enter(const syntax::Node& node) override {
    Frame f;
    if (frames_.empty()) {
      // Room for the frames of a field type's usual depth.
      frames_.reserve(16);
    } else {
      if (is_expression_part(node.kind)) return false;
      const Frame parent = frames_.back();
      if (parent.referent == &node) f.referent_top = true;
      if (parent.referent_top && (parent.kind == syntax::NodeKind::TypeParen ||
                                  parent.kind == syntax::NodeKind::TypeGroup)) {
        f.referent_top = true;
      }
      if (parent.referent == &node && !parent.in_referent) {
        f.in_referent = true;
      } else {
        f.in_referent = parent.in_referent || parent.referent == &node;
        f.covariant = parent.covariant && passes_covariance(parent, node);
      }
    }
    f.kind = node.kind;
    f.is_mut = is_mutable(node);
    f.referent = referent_of(node);
    // A function pointer type counts once it is seen to declare a lifetime: a
    // binder's, `'_` or an elided one.
    f.fn_outside = node.kind == syntax::NodeKind::TypeBareFn && !f.in_referent;
    if (f.fn_outside) ++fns_outside_;
    look_at(node, f);
    frames_.push(f);
    return true;
  }
  void leave(const syntax::Node& /*node*/) override {
    if (frames_.back().fn_outside) --fns_outside_;
    frames_.pop();
  }

  LifetimeSites sites;

 private:
  struct Frame {
    bool in_referent = false;
    bool covariant = true;
    const syntax::Node* referent = nullptr;  // of a reference
    syntax::NodeKind kind{};
    bool is_mut = false;      // `&mut`, `*mut`
    bool fn_outside = false;  // a function pointer type outside every referent
    bool referent_top = false;  // a referent, or in parentheses that are one
  };

  static bool is_mutable(const syntax::Node& node) {
    if (node.kind != syntax::NodeKind::TypeRef && node.kind != syntax::NodeKind::TypePtr) return false;
    for (const syntax::Child& c : node.children) {
      if (c.is_ident("mut")) return true;
    }
    return false;
  }

  // Is `node` covariant in its parent's type, by the parent's kind alone?
  static bool passes_covariance(const Frame& parent, const syntax::Node& node) {
    switch (parent.kind) {
      case syntax::NodeKind::TypeRef:
        // The reference's own lifetime is covariant; a `&mut`'s referent is not.
        return node.kind == syntax::NodeKind::Lifetime || !parent.is_mut;
      case syntax::NodeKind::TypePtr:
        return !parent.is_mut;
      case syntax::NodeKind::TypeTuple:
      case syntax::NodeKind::TypeArray:
      case syntax::NodeKind::TypeSlice:
      case syntax::NodeKind::TypeParen:
      case syntax::NodeKind::TypeGroup:
        return true;
      default:
        return false;
    }
  }

  void look_at(const syntax::Node& node, const Frame& f) {
    switch (node.kind) {
      case syntax::NodeKind::Lifetime: {
        sites.any_lifetime = true;
        const bool is_static = lifetime_name(node) == "static";
        if (is_static) sites.any_static = true;
        if (is_bound(node)) {
          if (lifetime_name(node) == "_") sites.elided_in_binder = true;
          if (fns_outside_ > 0) sites.binder_part_outside_referent = true;
          return;
        }
        if (f.in_referent) {
          sites.lifetime_in_referent = true;
          if (is_static && !f.covariant) sites.static_in_referent_unsure = true;
        } else if (is_static) {
          sites.static_outside_referent = true;
        }
        return;
      }
      case syntax::NodeKind::TypeRef:
        if (fns_outside_ > 0 && !node.find(syntax::NodeKind::Lifetime)) {
          sites.binder_part_outside_referent = true;
        }
        return;
      case syntax::NodeKind::TypeTraitObject:
      case syntax::NodeKind::TypeImplTrait:
        if (!f.in_referent) sites.binder_part_outside_referent = true;
        if (f.referent_top) {
          const syntax::Node* bounds = node.find(syntax::NodeKind::Bounds);
          if (!bounds || !bounds->find(syntax::NodeKind::Lifetime)) sites.object_lifetime_of_reference = true;
        }
        return;
      case syntax::NodeKind::QSelf:
        sites.projection = true;
        return;
      default:
        return;
    }
  }

  // The frames of the open nodes, the innermost last.
  PodArray<Frame> frames_;
  // Function pointer types outside every referent that the current node is in.
  std::size_t fns_outside_ = 0;
};

}  // namespace

LifetimeSites lifetime_sites(const syntax::Node& ty) {
  SiteWalk walk;
  walk.run(ty);
  return walk.sites;
}

}  // namespace zarn_derive
