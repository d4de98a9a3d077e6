// The typed view of a struct, enum or union: each part is found by its node
// kind or by the token that introduces it (the type after `:`, the default
// after `=`), so the view reads the same parts whatever else the parser puts
// between them.
#include "syntax/item.hpp"

#include <cstddef>
#include <new>
#include <string>
#include <type_traits>

#include "core/decimal.hpp"
#include "host/panic.hpp"

namespace zarn_derive {

using syntax::Child;
using syntax::Node;
using syntax::NodeKind;
using syntax::NodePtr;

// The lists of the view live in the tree arena, which frees without
// destroying.
static_assert(std::is_trivially_destructible_v<ItemAttribute> && std::is_trivially_destructible_v<GenericParamDecl> &&
              std::is_trivially_destructible_v<FieldDecl> && std::is_trivially_destructible_v<VariantDecl>);

namespace {

// Panics with `before`, the node's kind name, then `after` and `part`.
[[noreturn]] void panic_at_kind(const char* before, const Node& node, const char* after, const char* part) {
  std::string message = before;
  message += syntax::kind_name(node.kind);
  message += after;
  message += part;
  panic(std::move(message));
}

[[noreturn]] void missing(const Node& node, const char* part) { panic_at_kind("", node, " without ", part); }

// Room for `n` values of `size` bytes in the tree arena (aligned for every
// list of the view).
void* arena_array(size_t n, size_t size) { return syntax::tree_arena_allocate(size * n, alignof(std::max_align_t)); }

// The first child node of `kind`, or null.
NodePtr child_node(const Node& node, NodeKind kind) {
  for (const Child& c : node.children) {
    if (c.is_node(kind)) return c.node();
  }
  return nullptr;
}

// How many child nodes of `kind` there are (to reserve the views of a list).
size_t count_nodes(const Node& node, NodeKind kind) {
  size_t n = 0;
  for (const Child& c : node.children) n += c.is_node(kind) ? 1 : 0;
  return n;
}

// The first operator child with this text, or null.
const syntax::OpLeaf* child_op(const Node& node, std::string_view text) {
  for (const Child& c : node.children) {
    if (c.is_op(text)) return &c.op();
  }
  return nullptr;
}

// The node that the operator `text` introduces (`:` a type, `=` a default or
// a discriminant), or null when the operator is not there.
NodePtr node_after_op(const Node& node, std::string_view text) {
  for (size_t i = 0; i < node.children.size(); ++i) {
    if (!node.children[i].is_op(text)) continue;
    if (i + 1 < node.children.size() && node.children[i + 1].is_node()) return node.children[i + 1].node();
    missing(node, "a part after its operator");
  }
  return nullptr;
}

// The first identifier leaf that is not the keyword `skip` (a name comes
// after the keyword that introduces it), or null.
const Ident* name_ident(const Node& node, std::string_view skip = {}) {
  for (const Child& c : node.children) {
    if (c.is_ident() && (skip.empty() || !c.is_ident(skip))) return &c.ident();
  }
  return nullptr;
}

const Ident& expect_name(const Node& node, std::string_view skip = {}) {
  const Ident* name = name_ident(node, skip);
  if (name == nullptr) missing(node, "a name");
  return *name;
}

[[noreturn]] void wrong_kind(const char* what, const Node& node) { panic_at_kind(what, node, "", ""); }

// The views below fill their output in place (a list's entries are made
// where they stay), so that no view is built aside and moved.

void view_attribute(ItemAttribute& out, NodePtr attr) {
  out.node = attr;
  NodePtr body = child_node(*attr, NodeKind::AttrBody);
  if (!body) missing(*attr, "a bracket group");
  // Contents that a macro's fragment wrapped in an invisible group.
  if (NodePtr meta = child_node(*body, NodeKind::Invisible)) body = meta;
  NodePtr path = child_node(*body, NodeKind::Path);
  if (!path) missing(*body, "a path");
  Ident* idents = static_cast<Ident*>(arena_array(count_nodes(*path, NodeKind::PathSegment), sizeof(Ident)));
  size_t n = 0;
  for (const Child& c : path->children) {
    if (c.is_op("::") && n == 0) out.leading_colon = true;
    if (c.is_node(NodeKind::PathSegment)) new (idents + n++) Ident(expect_name(*c.node()));
  }
  out.path = syntax::Slice<Ident>(idents, n);
  for (const Child& c : body->children) {
    if (c.is_raw()) {
      out.form = ItemAttribute::Form::List;
      out.list = &c.raw().tree.group();
    }
  }
  if (NodePtr value = node_after_op(*body, "=")) {
    out.form = ItemAttribute::Form::NameValue;
    out.value = value;
  }
}

void view_attributes(syntax::Slice<ItemAttribute>& out, const Node& node) {
  size_t count = count_nodes(node, NodeKind::Attribute);
  if (count == 0) return;
  ItemAttribute* attrs = static_cast<ItemAttribute*>(arena_array(count, sizeof(ItemAttribute)));
  size_t n = 0;
  for (const Child& c : node.children) {
    if (c.is_node(NodeKind::Attribute)) view_attribute(*new (attrs + n++) ItemAttribute(), c.node());
  }
  out = syntax::Slice<ItemAttribute>(attrs, n);
}

void view_bounds(GenericParamDecl& out, const Node& bounds) {
  size_t nodes = 0;
  size_t plus = 0;
  for (const Child& b : bounds.children) {
    nodes += b.is_node() ? 1 : 0;
    plus += b.is_op("+") ? 1 : 0;
  }
  NodePtr* bound = static_cast<NodePtr*>(arena_array(nodes, sizeof(NodePtr)));
  syntax::OpLeaf* op = static_cast<syntax::OpLeaf*>(arena_array(plus, sizeof(syntax::OpLeaf)));
  nodes = plus = 0;
  for (const Child& b : bounds.children) {
    if (b.is_node()) bound[nodes++] = b.node();
    if (b.is_op("+")) new (op + plus++) syntax::OpLeaf(b.op());
  }
  out.bounds = syntax::Slice<NodePtr>(bound, nodes);
  out.plus = syntax::Slice<syntax::OpLeaf>(op, plus);
}

void view_param(GenericParamDecl& out, NodePtr param) {
  out.node = param;
  view_attributes(out.attrs, *param);
  switch (param->kind) {
    case NodeKind::LifetimeParam:
      out.kind = GenericParamDecl::Kind::Lifetime;
      out.lifetime = child_node(*param, NodeKind::Lifetime);
      if (!out.lifetime) missing(*param, "a lifetime");
      break;
    case NodeKind::TypeParam:
      out.kind = GenericParamDecl::Kind::Type;
      out.name = expect_name(*param);
      if (const syntax::OpLeaf* colon = child_op(*param, ":")) out.colon = *colon;
      if (NodePtr bounds = child_node(*param, NodeKind::Bounds)) view_bounds(out, *bounds);
      if (const syntax::OpLeaf* eq = child_op(*param, "=")) out.eq = *eq;
      out.default_type = node_after_op(*param, "=");
      break;
    case NodeKind::ConstParam:
      out.kind = GenericParamDecl::Kind::Const;
      out.name = expect_name(*param, "const");
      out.const_type = node_after_op(*param, ":");
      if (!out.const_type) missing(*param, "a type");
      out.default_value = node_after_op(*param, "=");
      break;
    default:
      wrong_kind("not a generic parameter: ", *param);
  }
}

void view_generics(Generics& out, NodePtr generics) {
  out.node = generics;
  if (!generics) return;
  size_t count = 0;
  for (const Child& c : generics->children) count += c.is_node() ? 1 : 0;
  GenericParamDecl* params = static_cast<GenericParamDecl*>(arena_array(count, sizeof(GenericParamDecl)));
  size_t n = 0;
  for (const Child& c : generics->children) {
    if (c.is_node()) view_param(*new (params + n++) GenericParamDecl(), c.node());
  }
  out.params = syntax::Slice<GenericParamDecl>(params, n);
}

// A field's type: its one child node that is neither an attribute nor its
// visibility.
NodePtr field_type(const Node& field) {
  for (const Child& c : field.children) {
    if (c.is_node() && !c.is_node(NodeKind::Attribute) && !c.is_node(NodeKind::Visibility)) return c.node();
  }
  missing(field, "a type");
}

void view_field(FieldDecl& out, NodePtr field) {
  out.node = field;
  view_attributes(out.attrs, *field);
  out.vis = child_node(*field, NodeKind::Visibility);
  if (const Ident* name = name_ident(*field)) out.name = *name;
  out.type = field_type(*field);
}

bool ends_with_comma(const Node& list) { return !list.children.empty() && list.children.back().is_op(","); }

void view_fields(FieldSet& out, NodePtr fields) {
  if (!fields) return;
  if (!fields->group) missing(*fields, "a group");
  out.shape = fields->group->delimiter == Delimiter::Brace ? FieldSet::Shape::Named : FieldSet::Shape::Unnamed;
  out.group = *fields->group;
  FieldDecl* decls = static_cast<FieldDecl*>(arena_array(count_nodes(*fields, NodeKind::Field), sizeof(FieldDecl)));
  size_t n = 0;
  for (const Child& c : fields->children) {
    if (c.is_node(NodeKind::Field)) view_field(*new (decls + n++) FieldDecl(), c.node());
  }
  out.fields = syntax::Slice<FieldDecl>(decls, n);
  out.trailing_comma = ends_with_comma(*fields);
}

void view_variant(VariantDecl& out, NodePtr variant) {
  out.node = variant;
  view_attributes(out.attrs, *variant);
  out.name = expect_name(*variant);
  view_fields(out.fields, child_node(*variant, NodeKind::Fields));
  out.discriminant = node_after_op(*variant, "=");
}

}  // namespace

DeriveItem derive_item_view(NodePtr definition) {
  const Node& def = *definition;
  DeriveItem item;
  const char* keyword = nullptr;
  switch (def.kind) {
    case NodeKind::ItemStruct: item.kind = DeriveItem::Kind::Struct; keyword = "struct"; break;
    case NodeKind::ItemEnum: item.kind = DeriveItem::Kind::Enum; keyword = "enum"; break;
    case NodeKind::ItemUnion: item.kind = DeriveItem::Kind::Union; keyword = "union"; break;
    default: wrong_kind("not a struct, enum or union: ", def);
  }
  view_attributes(item.attrs, def);
  item.vis = child_node(def, NodeKind::Visibility);
  // The keyword is the first identifier leaf; the name the one after it.
  bool seen_keyword = false;
  bool seen_name = false;
  for (const Child& c : def.children) {
    if (!c.is_ident()) continue;
    if (!seen_keyword && c.is_ident(keyword)) {
      item.kind_keyword = c.ident();
      seen_keyword = true;
    } else if (seen_keyword) {
      item.name = c.ident();
      seen_name = true;
      break;
    }
  }
  if (!seen_name) missing(def, "a keyword and a name");
  view_generics(item.generics, child_node(def, NodeKind::Generics));
  item.where_clause = child_node(def, NodeKind::WhereClause);
  if (item.kind == DeriveItem::Kind::Enum) {
    NodePtr variants = child_node(def, NodeKind::Variants);
    if (!variants || !variants->group) missing(def, "its variants");
    item.variants_group = *variants->group;
    VariantDecl* decls =
        static_cast<VariantDecl*>(arena_array(count_nodes(*variants, NodeKind::Variant), sizeof(VariantDecl)));
    size_t n = 0;
    for (const Child& c : variants->children) {
      if (c.is_node(NodeKind::Variant)) view_variant(*new (decls + n++) VariantDecl(), c.node());
    }
    item.variants = syntax::Slice<VariantDecl>(decls, n);
    item.variants_trailing_comma = ends_with_comma(*variants);
  } else {
    view_fields(item.fields, child_node(def, NodeKind::Fields));
    item.semi = child_op(def, ";") != nullptr;
  }
  item.node = definition;
  return item;
}

namespace {

// Whether a const parameter (or, with `types`, a type parameter) is `name`.
bool declares(const DeriveItem& item, std::string_view name, bool types) {
  for (const GenericParamDecl& param : item.generics.params) {
    const bool counts =
        param.kind == GenericParamDecl::Kind::Const || (types && param.kind == GenericParamDecl::Kind::Type);
    if (counts && param.name.text() == name) return true;
  }
  return false;
}

}  // namespace

std::string free_param_name(const DeriveItem& item, const std::string& stem, std::string_view separator,
                            bool types) {
  std::string name = stem;
  for (unsigned n = 1; declares(item, name, types); ++n) {
    name = stem;
    name.append(separator.data(), separator.size());
    name += Decimal(n).view();
  }
  return name;
}

}  // namespace zarn_derive
