// Lifetime substitution: the lifetimes `'static` and `'a`, and a copy of a
// parsed type in which the lifetimes it is written with are replaced by one
// given lifetime.
//
// A lifetime value is a syntax node of kind `Lifetime`: the apostrophe (an
// OpLeaf "'" with its span) and the identifier after it (with its span). It
// prints as `'` (Joint) followed by the identifier.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "host/pod_array.hpp"
#include "syntax/tree.hpp"

namespace zarn_derive {

// `'static`, both tokens with the call-site span.
syntax::NodePtr static_lt();

// The lifetime named `name` (without its apostrophe), raw when `raw` holds (a
// keyword such as `fn` is a lifetime only as `'r#fn`), both tokens with the
// call-site span. `name` is not checked.
syntax::NodePtr lifetime_named(std::string_view name, bool raw);

// The lifetime written `text` ("'a"), both tokens with the call-site span.
// `text` must be an apostrophe followed by an identifier (first character
// XID_Start or `_`, the others XID_Continue); panics otherwise.
syntax::NodePtr custom_lt(std::string_view text);

// A new tree equal to `ty` (kinds, tokens and spans) except that every
// lifetime occurrence written in parsed form in the type itself is a copy of
// `lifetime`: reference lifetimes, lifetime arguments of type and trait paths,
// lifetime bounds of trait objects and impl-trait types, precise-capture
// lists, `'_`, `'static` and the item's own lifetime alike. Kept as written:
// - lifetimes that a `for<...>` binder inside the type declares (of a function
//   pointer type, a trait bound or a where predicate), the declaration and
//   every use within the binder's scope (the function pointer type, the bound,
//   the predicate); other lifetimes there, bounds in the binder included, are
//   replaced; `'_` within such a scope, which names a lifetime of the binder
//   too (`fn(&'_ u8)` is `for<'r> fn(&'r u8)`), is kept as well;
// - everything inside an expression that stands in the type (an array length,
//   a const generic argument, a const parameter's default): labels, `break`
//   and `continue` targets, types of `let`, closures and nested items. Such an
//   expression cannot name the item's lifetime parameter, and a replaced label
//   or a parameter named in a const context would not compile;
// - raw leaves (macro bodies, list-form attribute arguments, raw forms);
// - elided lifetimes, which stay elided.
// `ty` is not changed.
syntax::NodePtr replace_lifetime(const syntax::NodePtr& ty, syntax::NodePtr lifetime);

// As `replace_lifetime`, but `'static` is kept as well: with the item's
// lifetime as `lifetime`, the type as the item's form for that lifetime has it.
syntax::NodePtr replace_lifetime_keeping_static(const syntax::NodePtr& ty, syntax::NodePtr lifetime);

// As `replace_lifetime`, but within the referent of a reference (`U` in `&'x U`
// and `&'x mut U`) the lifetimes become `in_referent` instead: the type that
// the runtime's conversions make of the type with every lifetime `'static`,
// whose reference impl shortens the reference's own lifetime and keeps its
// referent as it is.
syntax::NodePtr replace_lifetime_outside_referents(const syntax::NodePtr& ty, syntax::NodePtr lifetime,
                                                   syntax::NodePtr in_referent);

// The rewriter behind the three: every lifetime occurrence that it meets
// becomes `replacement` (the occurrence itself is dropped), except those that a
// binder around it declares, `'static` when `keep_static` holds, and those in a
// reference's referent when `in_referent` is given (they become that). It keeps
// expressions below the node it starts from as written, and tracks the names
// of the binders it is inside.
class ReplaceLifetime : public syntax::Rewriter {
 public:
  explicit ReplaceLifetime(syntax::NodePtr replacement, bool keep_static = false,
                           syntax::NodePtr in_referent = nullptr);

  syntax::NodePtr rewrite_lifetime(syntax::NodePtr lifetime) override;
  Step enter(const syntax::Node& node) override;
  void leave(const syntax::Node& node) override;

  syntax::NodePtr replacement() const { return replacement_; }

 private:
  syntax::NodePtr replacement_;
  syntax::NodePtr in_referent_;
  bool keep_static_;
  // Names declared by the binders around the current node, innermost last;
  // `scopes_` has one entry per node that opened a scope: the size of
  // `bound_` before its names were added.
  PodArray<uint32_t> bound_;  // symbol ids
  PodArray<uint32_t> scopes_;
  // Nodes entered and not yet left: 0 at the node the rewrite starts from.
  uint32_t depth_ = 0;
  // How many of the referents the current node is inside.
  uint32_t inside_referents_ = 0;
  // The referents of the references being rewritten, innermost last.
  PodArray<const syntax::Node*> referents_;
};

// Node kinds whose `for<...>` binders (direct children) scope over the whole
// node: function pointer types, trait bounds, where predicates and closures.
// A function pointer type or a trait bound is such a scope even without a
// binder: the lifetimes it elides are its own.
bool opens_binder_scope(syntax::NodeKind kind);

// Appends the names (without apostrophe, as symbol ids) of the lifetimes that
// the binders among `node`'s children declare.
void add_binder_names(const syntax::Node& node, PodArray<uint32_t>& names);

// The referent of a reference type node (`U` in `&'x U`), or null.
const syntax::Node* referent_of(const syntax::Node& reference);

// A read-only walk in source order that knows at every node which lifetimes
// the binders around it declare. It keeps its own stack: a type may nest
// deeper than the machine stack allows.
class ScopedWalk {
 public:
  virtual ~ScopedWalk();
  // Called before the node's children (the node's own binder already in
  // scope); false skips them, and `leave` is then not called.
  virtual bool enter(const syntax::Node& node) = 0;
  virtual void leave(const syntax::Node& node);

  void run(const syntax::Node& root);

 protected:
  // Does a binder around the current node declare `lifetime`? `'_` counts as
  // declared inside any binder scope (see `opens_binder_scope`).
  bool is_bound(const syntax::Node& lifetime) const;

 private:
  PodArray<uint32_t> bound_;  // symbol ids, as in `ReplaceLifetime`
  PodArray<uint32_t> scopes_;
};

// Where a field type writes its lifetimes, as far as the manual proof needs
// to know. Expressions in the type (array lengths, const arguments) are not
// looked into; "outside" means outside the referent of every reference.
struct LifetimeSites {
  bool static_outside_referent = false;  // `'static`
  // A trait object, or a function pointer type that declares a lifetime of
  // its own (in its binder, as `'_`, or elided in a reference): types that no
  // impl of the runtime can convert.
  bool binder_part_outside_referent = false;
  // A lifetime that no binder declares (`'static` or the item's) in a referent.
  bool lifetime_in_referent = false;
  // `'static` in a referent, reached from it through anything but shared
  // references, tuples, arrays, slices, `*const` and parentheses, the
  // constructors known to be covariant.
  bool static_in_referent_unsure = false;
  // `'_` inside a binder scope.
  bool elided_in_binder = false;
  // A trait object without a lifetime bound as a reference's referent
  // (`&'x dyn Tr`): its lifetime is the reference's, though not written.
  bool object_lifetime_of_reference = false;
  // A qualified path (`<Q as Tr>::X`, `<Q>::X`).
  bool projection = false;
  // Any lifetime at all, bound ones, `'_` and `'static` included: without
  // one, replacing the type's lifetimes gives the type as it is.
  bool any_lifetime = false;
  // `'static` anywhere: without it, keeping `'static` in a replacement keeps
  // nothing.
  bool any_static = false;
};
LifetimeSites lifetime_sites(const syntax::Node& ty);

// The name of a lifetime node, without its apostrophe (`x` for `'x` and for
// `'r#x`); as a symbol (the empty one when the node has no identifier).
std::string_view lifetime_name(const syntax::Node& lifetime);
Symbol lifetime_symbol(const syntax::Node& lifetime);

// Does `node` hold, in parsed form, the lifetime named `name` (without the
// apostrophe)?
bool mentions_lifetime(const syntax::Node& node, std::string_view name);

// Is the lifetime named `name` written anywhere in `node`: in parsed form, or
// as an apostrophe and identifier among the tokens of a raw leaf (a macro
// body, attribute arguments)?
bool writes_lifetime(const syntax::Node& node, std::string_view name);

// A copy of `node` in which each parsed occurrence of the lifetime named `name`
// is `lifetime`; other lifetimes, `for<...>` binders included, and every other
// token keep their text and span. `node` is not changed.
syntax::NodePtr rename_lifetime(const syntax::Node& node, std::string_view name,
                                syntax::NodePtr lifetime);

}  // namespace zarn_derive
