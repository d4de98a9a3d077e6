// The structure walker: the derive item as variants with one binding per
// field, and the match arms, patterns and constructors built from them.
//
// Every token the walker writes itself carries the call-site span and follows
// the generator's token conventions (`::` and `=>` as Joint then Alone, other
// punctuation Alone, groups with call-site spans). Names copied from the item
// (the enum's name, variant and field names) keep their source spans and
// rawness. The walk refers into the item, which must outlive it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "host/token/token.hpp"
#include "core/derive_error.hpp"
#include "syntax/item.hpp"
#include "syntax/parser.hpp"

namespace zarn_derive {

// What stands in front of a binding name in a pattern: nothing, `mut`, `ref`,
// or `ref mut`.
enum class BindMode { Move, MoveMut, Ref, RefMut };

class FieldBinding {
 public:
  // `item`: the definition, whose const parameters a binding must not be named
  // after (a pattern would match against them instead of binding).
  FieldBinding(std::size_t index, const FieldDecl& field, const DeriveItem& item);

  // The 0-based position of the field within its variant.
  std::size_t index() const { return index_; }
  // `__binding_<index>`, or when that is taken the first of
  // `__binding_<index>_1`, `_2`, ... that is not (no other binding has such a
  // name); resolving at the call site and located at the first token of the
  // field's declaration.
  const Ident& name() const { return name_; }
  Span name_span() const { return name_.span(); }
  const FieldDecl& field() const { return *field_; }
  BindMode mode() const { return mode_; }
  void set_mode(BindMode mode) { mode_ = mode; }

  // Printing a binding: its name, one identifier with the name span.
  void to_tokens(std::vector<TokenTree>& out) const { out.emplace_back(name_); }
  TokenTree to_token() const { return TokenTree(name_); }

 private:
  std::size_t index_;
  Ident name_;
  const FieldDecl* field_;
  BindMode mode_ = BindMode::Ref;
};

class VariantWalk {
 public:
  using Shape = FieldSet::Shape;
  // The tokens of one field's expression, given the caller's context, the
  // field and its index.
  using FieldFn = std::vector<TokenTree> (*)(const void* context, const FieldDecl&, std::size_t);

  VariantWalk(std::optional<Ident> prefix, Ident name, const FieldSet& fields, const DeriveItem& item);

  // The enum's name for an enum variant; nothing for a struct.
  const std::optional<Ident>& prefix() const { return prefix_; }
  // The variant's name, or the struct's.
  const Ident& name() const { return name_; }
  Shape shape() const { return fields_->shape; }
  const std::vector<FieldDecl>& fields() const { return fields_->fields; }
  const std::vector<FieldBinding>& bindings() const { return bindings_; }
  std::vector<FieldBinding>& bindings() { return bindings_; }

  // `PREFIX::VARIANT { FIELD: MODE BIND, ... }`, `PREFIX::VARIANT ( MODE BIND, ... )`
  // or `PREFIX::VARIANT`, with the bindings' current modes.
  std::vector<TokenTree> pattern() const;
  // `PREFIX::VARIANT { FIELD: EXPR, ... }`, `PREFIX::VARIANT ( EXPR, ... )` or
  // `PREFIX::VARIANT`; `expr` is called once per field, in field order.
  std::vector<TokenTree> build_constructor(FieldFn expr, const void* context) const;
  // The same with a callable `expr(field, index)`.
  template <class F>
  std::vector<TokenTree> build_constructor(const F& expr) const {
    const F* callable = &expr;
    return build_constructor(
        [](const void* c, const FieldDecl& f, std::size_t i) -> std::vector<TokenTree> {
          return (**static_cast<const F* const*>(c))(f, i);
        },
        &callable);
  }

 private:
  // `PREFIX::VARIANT` (or `VARIANT` alone).
  void push_path(std::vector<TokenTree>& out, Span call_site) const;

  std::optional<Ident> prefix_;
  Ident name_;
  const FieldSet* fields_;
  std::vector<FieldBinding> bindings_;
};

class StructureWalk {
 public:
  // The tokens for one variant or one binding, given the caller's context.
  using VariantFn = std::vector<TokenTree> (*)(const void* context, const VariantWalk&);
  using BindingFn = std::vector<TokenTree> (*)(const void* context, const FieldBinding&);

  // The walk of a struct (one variant, no prefix) or an enum (one variant per
  // declared variant, prefixed with the enum's name). A union cannot be
  // walked: the error "unexpected unsupported untagged union".
  static ParseResult<StructureWalk> try_create(const DeriveItem& item);
  // As `try_create`, but a failure panics with a fixed sentence, ": " and the
  // error's debug form (`Error("unexpected unsupported untagged union")`).
  static StructureWalk create(const DeriveItem& item);

  const DeriveItem& item() const { return *item_; }
  const std::vector<VariantWalk>& variants() const { return variants_; }

  // Sets `mode` on every binding of every variant.
  void set_bind_mode(BindMode mode);

  // `PATTERN => { BODY }` per variant, BODY being `body(variant)`; called once
  // per variant in order (it may carry state across calls).
  std::vector<TokenTree> arms_per_variant(VariantFn body, const void* context) const;
  // `PATTERN => { { STMT_0 } { STMT_1 } ... }` per variant, STMT_I being
  // `stmts(binding I)`; `PATTERN => {}` for a variant without bindings.
  std::vector<TokenTree> arms_per_binding(BindingFn stmts, const void* context) const;
  // The same with a callable `body(variant)`, `stmts(binding)`.
  template <class F>
  std::vector<TokenTree> arms_per_variant(const F& body) const {
    const F* callable = &body;
    return arms_per_variant(
        [](const void* c, const VariantWalk& v) -> std::vector<TokenTree> {
          return (**static_cast<const F* const*>(c))(v);
        },
        &callable);
  }
  template <class F>
  std::vector<TokenTree> arms_per_binding(const F& stmts) const {
    const F* callable = &stmts;
    return arms_per_binding(
        [](const void* c, const FieldBinding& b) -> std::vector<TokenTree> {
          return (**static_cast<const F* const*>(c))(b);
        },
        &callable);
  }

 private:
  explicit StructureWalk(const DeriveItem& item) : item_(&item) {}

  const DeriveItem* item_;
  std::vector<VariantWalk> variants_;
};

}  // namespace zarn_derive
