/*
 * Builds lifetime nodes, and finds or replaces lifetimes inside a syntax tree. Both constructors
 * end in one helper that takes the bare name and adds the apostrophe itself, so names are passed
 * around without it. Searching and rewriting run a short-lived visitor or rewriter over the tree,
 * whose hook is handed a lifetime node and compares or swaps it. The name is held there only as a
 * view, so the caller's text must stay alive until the call returns.
 */
#include "src/lifetime.hpp"

#include <string>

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
    // Decoding starts at a byte offset, so `pos` must grow by the decoded length to stay on a
    // character boundary; text that fails to decode is no identifier.
    std::optional<unicode::Decoded> d = unicode::decode_utf8(text, pos);
    if (!d) return false;
    bool ok = first ? (d->ch == U'_' || unicode::is_xid_start(d->ch))
                    : unicode::is_xid_continue(d->ch);
    if (!ok) return false;
    first = false;
    pos += d->len;
  }
  // `first` is still true only when the loop never ran, so empty text is rejected.
  return !first;
}

class FindLifetime : public syntax::Visitor {
 public:
  explicit FindLifetime(std::string_view name) : name_(name) {}
  void visit_lifetime(const syntax::Node& node) override {
    // Only ever set, never cleared: a later lifetime with another name cannot undo a match.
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
    // A lifetime with another name is handed back as the same node, which keeps its spans.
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

syntax::NodePtr rename_lifetime(const syntax::Node& node, std::string_view name,
                                syntax::NodePtr lifetime) {
  RenameLifetime rewriter(name, std::move(lifetime));
  return rewriter.rewrite(node);
}

syntax::NodePtr static_lt() { return make_lifetime("static"); }

syntax::NodePtr custom_lt(std::string_view text) {
  // The empty check must come first, since `front()` and `substr(1)` need at least one character.
  // For "'a" the name checked is "a"; a lone "'" leaves "" and panics.
  if (text.empty() || text.front() != '\'' || !is_identifier(text.substr(1))) {
    panic("`" + std::string(text) + "` is not a valid lifetime name");
  }
  return make_lifetime(text.substr(1));
}

// Nodes are immutable once built, so every occurrence may share the one
// replacement node.
syntax::NodePtr ReplaceLifetime::rewrite_lifetime(syntax::NodePtr /*lifetime*/) {
  return replacement_;
}

syntax::NodePtr replace_lifetime(const syntax::NodePtr& ty, syntax::NodePtr lifetime) {
  ReplaceLifetime rewriter(std::move(lifetime));
  return rewriter.rewrite(*ty);
}

}  // namespace zarn_derive
