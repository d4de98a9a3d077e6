// The expand tool: shows what `#[derive(Viradedi)]` generates for the items of
// a Rust source file, by running the same generator that the plug-in runs, on
// the in-process token backend.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/token/token.hpp"
#include "tools/expand/cfg.hpp"

namespace zarn_derive::expand {

// A message at a place in the source.
struct Diagnostic {
  Span span;
  std::string message;
};

// One item carrying the derive.
struct DeriveSite {
  // What the compiler hands the derive: the configured item with its outer
  // attributes, without its `cfg` attributes and the `derive` attributes up
  // to the one that lists ours.
  TokenStream item;
  // The `Viradedi` in the derive list: where the compiler reports what has no
  // location of its own.
  Span derive_name;
  // The item's name, empty when it has none.
  std::string name;
};

// What a scan of a file finds, in source order: derive sites, and derives
// reported instead (on something that is no struct, enum or union, on the
// configuration, inside a macro).
struct Finding {
  std::optional<DeriveSite> site;
  std::optional<Diagnostic> problem;
};

// Every item, at any depth, whose outer attributes hold a `derive(...)` that
// lists a path ending in `Viradedi` (`Viradedi`, `zarn::Viradedi`,
// `::zarn::Viradedi`), configured by `cfg` as the compiler configures it:
// `cfg_attr` is expanded, what a failing `cfg` is on is gone (an enclosing
// module or function, the item, its fields, variants and generic parameters).
// A derive whose presence or input depends on a condition that `cfg` does not
// decide is reported, not run, and so is a derive written inside a macro's
// body.
std::vector<Finding> find_derives(const std::vector<TokenTree>& file, const CfgSet& cfg = CfgSet());

// `file:line:column` of a located span (column counted from 1), else `file`.
std::string location(std::string_view file, Span span);

// Formats Rust source text with `rustfmt --edition 2021`; nothing when rustfmt
// cannot be run or fails.
std::optional<std::string> rustfmt(std::string_view code);

struct Options {
  bool format = true;  // pass the generated code through rustfmt
  CfgSet cfg;          // what `--cfg` options set
};

// Expands the derives of `text`, named `file` in messages. The generated code
// goes to `out`, diagnostics to `err`. Returns 0 when every derive succeeded
// and 1 otherwise (a lex error, a refused item, a derive not expanded or a
// panic).
int expand_source(std::string_view file, std::string_view text, const Options& options, std::ostream& out,
                  std::ostream& err);

// Reads the file at `path` and expands it; 1 when it cannot be read.
int expand_file(const std::string& path, const Options& options, std::ostream& out, std::ostream& err);

}  // namespace zarn_derive::expand
