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
#include "core/maybe.hpp"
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
  void to_tokens(std::vector<TokenTree>& out) const;
  TokenTree to_token() const;

 private:
  std::size_t index_;
  Ident name_;
  const FieldDecl* field_;
  BindMode mode_ = BindMode::Ref;
};

// A run of values in a walk's storage: the variants of a walk, the bindings
// of a variant.
template <class T>
class WalkRun {
 public:
  WalkRun(const T* first, std::size_t size) : first_(first), size_(size) {}
  const T* begin() const { return first_; }
  const T* end() const { return first_ + size_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const T& operator[](std::size_t i) const { return first_[i]; }
  const T& front() const { return first_[0]; }
  const T& back() const { return first_[size_ - 1]; }

 private:
  const T* first_;
  std::size_t size_;
};

// One variant of a walk (the struct itself for a struct). A plain value that
// refers into the item and into its walk, which must outlive it.
class VariantWalk {
 public:
  using Shape = FieldSet::Shape;
  // The tokens of one field's expression, given the caller's context, the
  // field and its index.
  using FieldFn = std::vector<TokenTree> (*)(const void* context, const FieldDecl&, std::size_t);

  // The enum's name for an enum variant; nothing for a struct.
  const Maybe<Ident>& prefix() const { return prefix_; }
  // The variant's name, or the struct's.
  const Ident& name() const { return name_; }
  Shape shape() const { return fields_->shape; }
  const syntax::Slice<FieldDecl>& fields() const { return fields_->fields; }
  // The variant's bindings, in field order.
  WalkRun<FieldBinding> bindings() const { return WalkRun<FieldBinding>(bindings_, binding_count_); }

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
    return build_constructor(&call_field<F>, &callable);
  }

 private:
  friend class StructureWalk;
  template <class F>
  static std::vector<TokenTree> call_field(const void* c, const FieldDecl& f, std::size_t i) {
    return (**static_cast<const F* const*>(c))(f, i);
  }

  // Filled in by the walk.
  VariantWalk() = default;

  Maybe<Ident> prefix_;
  Ident name_;
  const FieldSet* fields_ = nullptr;
  const FieldBinding* bindings_ = nullptr;
  std::size_t binding_count_ = 0;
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

  // Moved, not copied: the variants refer into the walk's storage of the
  // bindings, which a move takes over.
  StructureWalk(StructureWalk&&) = default;
  StructureWalk& operator=(StructureWalk&&) = default;
  StructureWalk(const StructureWalk&) = delete;
  StructureWalk& operator=(const StructureWalk&) = delete;

  const DeriveItem& item() const { return *item_; }
  // The variants in declaration order (the struct alone for a struct).
  WalkRun<VariantWalk> variants() const {
    return WalkRun<VariantWalk>(static_cast<const VariantWalk*>(block_.data), block_.variants);
  }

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
    return arms_per_variant(&call_variant<F>, &callable);
  }
  template <class F>
  std::vector<TokenTree> arms_per_binding(const F& stmts) const {
    const F* callable = &stmts;
    return arms_per_binding(&call_binding<F>, &callable);
  }

 private:
  template <class F>
  static std::vector<TokenTree> call_variant(const void* c, const VariantWalk& v) {
    return (**static_cast<const F* const*>(c))(v);
  }
  template <class F>
  static std::vector<TokenTree> call_binding(const void* c, const FieldBinding& b) {
    return (**static_cast<const F* const*>(c))(b);
  }

  // Walks the item, a struct or an enum.
  explicit StructureWalk(const DeriveItem& item);

  // The variants, then every variant's bindings variant after variant, in
  // one allocation that a move takes over.
  struct Block {
    Block() = default;
    Block(Block&& other) noexcept : data(other.data), variants(other.variants), bindings(other.bindings) {
      other.data = nullptr;
      other.variants = other.bindings = 0;
    }
    Block& operator=(Block&& other) noexcept;
    // The variants and bindings are trivially destructible.
    ~Block() { ::operator delete(data); }
    void* data = nullptr;
    std::size_t variants = 0;
    std::size_t bindings = 0;
  };

  const DeriveItem* item_;
  Block block_;
};

}  // namespace zarn_derive
