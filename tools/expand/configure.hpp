// Configuring a derive's input as the compiler does before it runs the
// derive: `cfg_attr` becomes its attributes or goes, and what a `cfg` whose
// condition fails is on (a field, a variant, a generic parameter, a
// statement, a match arm...) is removed with the comma after it (but for a
// function parameter's, which the compiler leaves).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "host/token/token.hpp"
#include "tools/expand/cfg.hpp"

namespace zarn_derive::expand {

// A `cfg` or `cfg_attr` attribute: the span of its `#` and its text inside the
// brackets.
struct ConfigAttr {
  Span span;
  std::string text;
};

// A run of attributes after the compiler's `cfg_attr` expansion.
struct AttrRun {
  // `#` and bracket group, pair by pair; a `cfg_attr` whose condition is
  // undecided stays as written.
  std::vector<TokenTree> attrs;
  // All `cfg` attributes of the run together.
  Truth cfg = Truth::True;
  // The first undecided `cfg`.
  std::optional<ConfigAttr> undecided_cfg;
  // The first undecided `cfg_attr` that would add a derive of ours.
  std::optional<ConfigAttr> undecided_derive;
  // The first undecided `cfg_attr` that would add what the derive reads: a
  // `cfg`, or an attribute with the argument `prove_covariance_manually`.
  std::optional<ConfigAttr> undecided_cfg_attr;
  // The first undecided `cfg_attr` of any kind.
  std::optional<ConfigAttr> undecided_any;
};

// `written` holds `#` and bracket group pairs.
AttrRun read_attributes(const std::vector<TokenTree>& written, const CfgSet& cfg);

// `#[cfg(...)]`'s bracket group?
bool is_cfg_attribute(const Group& attribute);

struct Configured {
  std::vector<TokenTree> item;
  // A `cfg` in the item, or a `cfg_attr` on a generic parameter, whose
  // condition is undecided: then `item` is not what the compiler derives for.
  std::optional<ConfigAttr> undecided;
};

// Configures the tokens of one item whose outer attributes (the first
// `attrs_end` trees) are configured already.
Configured configure_item(std::vector<TokenTree> item, std::size_t attrs_end, const CfgSet& cfg);

}  // namespace zarn_derive::expand
