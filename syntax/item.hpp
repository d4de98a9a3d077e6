// The parsed definition that the derive is given: a struct, enum or union,
// with typed access to the parts the generator reads. It is a view over the
// definition's syntax tree (kind ItemStruct, ItemEnum or ItemUnion), whose
// parts it finds by their kind or by the token that introduces them, never by
// their place among the children. Types, bounds, expressions and attributes
// are syntax-tree nodes (syntax/tree.hpp). Its lists of attributes, generic
// parameters, bounds, path identifiers, fields and variants are runs in the
// tree arena, which live as long as the definition's tree.
#pragma once

#include "core/maybe.hpp"
#include <string>
#include <string_view>

#include "syntax/tree.hpp"

namespace zarn_derive {

// An outer attribute `#[path args]` of the item, a generic parameter, a field
// or a variant.
struct ItemAttribute {
  enum class Form { Bare, List, NameValue };

  syntax::NodePtr node = nullptr;  // kind Attribute; prints back as written
  Form form = Form::Bare;
  bool leading_colon = false;
  syntax::Slice<Ident> path;       // the path's identifiers
  const Group* list = nullptr;     // Form::List: the group exactly as written (in the tree)
  syntax::NodePtr value = nullptr;  // Form::NameValue: the expression
};

struct GenericParamDecl {
  enum class Kind { Lifetime, Type, Const };

  Kind kind = Kind::Type;
  syntax::NodePtr node = nullptr;  // kind LifetimeParam, TypeParam or ConstParam; prints as written
  syntax::Slice<ItemAttribute> attrs;

  // Lifetime: the declared lifetime (kind Lifetime).
  syntax::NodePtr lifetime = nullptr;
  // Type and const: the name.
  Ident name;
  // Type: the colon if written, the bounds in order (each a bound node), the
  // `+` between them, and the default if written.
  Maybe<syntax::OpLeaf> colon;
  syntax::Slice<syntax::NodePtr> bounds;
  syntax::Slice<syntax::OpLeaf> plus;
  Maybe<syntax::OpLeaf> eq;
  syntax::NodePtr default_type = nullptr;
  // Const: the type (and `default_value` if written).
  syntax::NodePtr const_type = nullptr;
  syntax::NodePtr default_value = nullptr;
};

struct Generics {
  syntax::NodePtr node = nullptr;  // kind Generics, or null when the item has no `<...>`
  syntax::Slice<GenericParamDecl> params;
};

struct FieldDecl {
  syntax::NodePtr node = nullptr;  // kind Field; prints in declaration order
  syntax::Slice<ItemAttribute> attrs;
  syntax::NodePtr vis = nullptr;  // kind Visibility, or null
  Maybe<Ident> name;  // named fields only
  syntax::NodePtr type = nullptr;  // the field's type
};

struct FieldSet {
  enum class Shape { Named, Unnamed, Unit };

  Shape shape = Shape::Unit;
  Maybe<syntax::GroupInfo> group;  // Named: braces; Unnamed: parentheses
  syntax::Slice<FieldDecl> fields;
  bool trailing_comma = false;
};

struct VariantDecl {
  syntax::NodePtr node = nullptr;  // kind Variant
  syntax::Slice<ItemAttribute> attrs;
  Ident name;
  FieldSet fields;
  syntax::NodePtr discriminant = nullptr;  // the expression after `=`, or null
};

struct DeriveItem {
  enum class Kind { Struct, Enum, Union };

  syntax::NodePtr node = nullptr;  // the whole definition
  syntax::Slice<ItemAttribute> attrs;
  syntax::NodePtr vis = nullptr;  // kind Visibility, or null
  Kind kind = Kind::Struct;
  Ident kind_keyword;
  Ident name;
  Generics generics;
  syntax::NodePtr where_clause = nullptr;  // kind WhereClause, or null
  // Struct and union: the fields; `semi` when a struct ends with `;`.
  FieldSet fields;
  bool semi = false;
  // Enum: the variants inside the brace group.
  Maybe<syntax::GroupInfo> variants_group;
  syntax::Slice<VariantDecl> variants;
  bool variants_trailing_comma = false;
};

// The typed view of a parsed definition (kind ItemStruct, ItemEnum or
// ItemUnion). Panics when a part that the grammar always gives is missing.
DeriveItem derive_item_view(syntax::NodePtr definition);

// `stem`, or the first of `stem` + `separator` + 1, 2, ... that no generic
// parameter of the definition is named: its const parameters, and its type
// parameters too when `types` holds. The names the impl introduces yield to
// the definition's this way.
std::string free_param_name(const DeriveItem& item, const std::string& stem, std::string_view separator,
                            bool types);

}  // namespace zarn_derive
