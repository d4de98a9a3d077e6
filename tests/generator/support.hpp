// Shared helpers of the generator tests: parsing a definition and reading the
// generated tokens back.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/token/token.hpp"
#include "generator/lib.hpp"
#include "syntax/parser.hpp"

namespace zarn_derive::testing {

// `make` and `transform_mut` of the impls with one lifetime parameter, printed.
inline const std::string kMakeAndTransformMut =
    "#[inline] unsafe fn make(this : Self :: Output) -> Self { "
    "use :: core :: { mem, ptr }; "
    "debug_assert ! (mem :: size_of :: < Self :: Output > () == mem :: size_of :: < Self > ()); "
    "let ptr : * const Self = (& this as * const Self :: Output).cast(); "
    "#[allow(forgetting_copy_types, clippy :: forget_copy, clippy :: forget_non_drop, "
    "clippy :: mem_forget)] mem :: forget(this); ptr :: read(ptr) } "
    "#[inline] fn transform_mut < F > (& 'a mut self, f : F) where F : 'static + for < 'b > "
    "FnOnce(& 'b mut Self :: Output) { unsafe { f(:: core :: mem :: transmute :: < & 'a mut Self, "
    "& 'a mut Self :: Output > (self)) } }";

// The definition parsed from `source`; the test fails when it does not parse.
inline DeriveItem parse_item(const TokenStream& source) {
  ParseResult<DeriveItem> parsed = parse_derive_item(source);
  if (!parsed.ok()) {
    ADD_FAILURE() << "does not parse: " << parsed.error().display();
    return DeriveItem{};
  }
  return std::move(parsed.value());
}

// The generated impl for a parsed definition; the test fails when the
// generator refuses it.
inline TokenStream generated(const DeriveItem& item) {
  DeriveResult result = viradedi_derive_impl(item);
  if (!result.ok()) {
    ADD_FAILURE() << "refused: " << result.error().display();
    return TokenStream();
  }
  return std::move(result.value());
}

// The generated impl for `source`, printed.
inline std::string derive_text(const char* source) {
  return generated(parse_item(TokenStream::from_str(source))).to_string();
}

// Every tree of `trees`, depth first, groups before their contents.
inline void flatten(const std::vector<TokenTree>& trees, std::vector<TokenTree>& out) {
  for (const TokenTree& t : trees) {
    out.push_back(t);
    if (t.is_group()) flatten(t.group().stream().trees(), out);
  }
}

inline std::vector<TokenTree> flat(const TokenStream& stream) {
  std::vector<TokenTree> out;
  flatten(stream.trees(), out);
  return out;
}

}  // namespace zarn_derive::testing
