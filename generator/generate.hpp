// The pieces of the impl generator: what it copies from the definition, the
// manual-covariance attribute test and the three impl forms.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/pod_array.hpp"
#include "host/token/token.hpp"
#include "core/derive_error.hpp"
#include "syntax/item.hpp"

namespace zarn_derive::generate {

// What every impl form copies from the definition, each list as the impl
// writes it: its entries one after the other, with the commas (call-site
// spans) between them (`bounds`, `args`) or after each (`static_bounds`,
// `item_bounds`). `bounds` and `args` hold one entry per type or const
// parameter in source order (the impl declares both and passes both to the
// type); `type_params` and `static_bounds` one per type parameter.
struct ImplParts {
  Ident name;                               // the definition's name
  PodArray<Ident> type_params;              // the type parameters' names
  std::vector<TokenTree> bounds;            // `T: Bound`, `const N: usize`, no default
  std::vector<TokenTree> args;              // `T`, `N`
  std::vector<TokenTree> static_bounds;     // `T: 'static`
  // The definition's own requirements, which the impl must repeat for the
  // self type and `Output` to be well-formed: the predicates of its where
  // clause. With one lifetime parameter, a predicate naming it comes twice:
  // with `'static` (the self type) and with `'a` (`Output`); and a struct
  // whose last field may be unsized (it names a `?Sized` parameter) requires
  // that field's type sized for every lifetime.
  std::vector<TokenTree> item_bounds;
  // The associated type as the methods name it: `Self::Output`, or
  // `<Self as zarn::Viradedi<'a>>::Output` (with the runtime's path) for an enum with a variant named
  // `Output`, which `Self::Output` would name too.
  std::vector<TokenTree> output;
  // The path to the runtime crate, written in front of `::Viradedi`: `zarn`,
  // or the path of `#[zarn(crate = "...")]`.
  std::vector<TokenTree> runtime;
  // The impl's lifetime, without its apostrophe: `a`, unless the definition
  // writes `'a` somewhere, then `a1`, `a2`, ... whichever it does not write.
  Symbol lifetime;
  // The same as tokens (`'` Joint, then the name, both at the call site) and
  // as a node.
  std::vector<TokenTree> lifetime_tokens;
  syntax::NodePtr lifetime_node = nullptr;
  // The closure type parameter of `transform_mut`: `F`, unless the definition
  // declares a parameter of that name, then `F1`, `F2`, ... whichever is free.
  Ident closure;
  // The value names of the methods, which a const parameter of the same name
  // would capture: `f` (`transform_mut`'s closure), `this` (`make`'s
  // parameter) and `ptr` (`make`'s local), or `f1`, `this1`, ... whichever no
  // const parameter takes.
  Ident closure_value;
  Ident this_value;
  Ident ptr_value;
  // Bounds of the definition that no impl can carry over: the derive is
  // refused with this error (no entries: none).
  DeriveError refusal;
};

// Fills `parts` (fresh) for `item`, with `runtime` as the runtime's path.
void impl_parts(const DeriveItem& item, std::vector<TokenTree>&& runtime, ImplParts& parts);

// A refusal's text: `derive(Viradedi) `, then `count` parts.
std::string derive_message(const std::string_view* parts, uint32_t count);

// Each of these appends to `out`.
// A type parameter's declaration without its `= default`: attributes, name,
// and the colon and bounds only when there is at least one bound.
void type_param_declaration(const GenericParamDecl& param, std::vector<TokenTree>& out);

// A const parameter's declaration without its `= default`: attributes,
// `const`, name, colon and type.
void const_param_declaration(const GenericParamDecl& param, std::vector<TokenTree>& out);

// `name: 'static`, as the parser prints that where-predicate.
void static_predicate(const Ident& name, std::vector<TokenTree>& out);

// Parses `tokens` as one where-predicate and prints it back; panics with the
// parse error's text when it does not parse.
void where_predicate(std::vector<TokenTree>&& tokens, std::vector<TokenTree>& out);

// A list-form attribute whose arguments are exactly the identifier
// `prove_covariance_manually` (not raw), whatever its path and delimiter.
bool is_manual_covariance_attribute(const ItemAttribute& attr);
// The same test on an attribute's arguments, invisible groups around them
// already taken off.
bool is_manual_covariance_arguments(const std::vector<TokenTree>& args);

// The three impl forms.
TokenStream lifetime_free_impl(const ImplParts& parts);
TokenStream single_lifetime_impl(const ImplParts& parts);
// What the forms for one lifetime parameter share: the impl for the self type
// with `'static` and `Output` with the impl's lifetime, whose `make` and `transform_mut`
// reinterpret the value between the two. The caller gives the where-predicates
// beyond the definition's own (each followed by its comma) and the bodies
// of `transform` and `transform_owned`.
TokenStream one_lifetime_impl(const ImplParts& parts, std::vector<TokenTree>&& extra_bounds,
                              std::vector<TokenTree>&& transform_body,
                              std::vector<TokenTree>&& transform_owned_body);
// Panics for a union, which cannot be walked.
// For a `#[repr(packed)]` struct, whose fields cannot be borrowed, `transform`
// converts without matching: the proof stands in `transform_owned`.
TokenStream manual_covariance_impl(const DeriveItem& item, const ImplParts& parts);

}  // namespace zarn_derive::generate
