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

namespace zarn_derive::expand {

// A message at a place in the source.
struct Diagnostic {
  Span span;
  std::string message;
};

// One item carrying the derive.
struct DeriveSite {
  // What the compiler hands the derive: the item with its outer attributes,
  // the `derive` attributes taken out.
  TokenStream item;
  // The `Viradedi` in the derive list: where the compiler reports what has no
  // location of its own.
  Span derive_name;
  // The item's name, empty when it has none.
  std::string name;
};

// What a scan of a file finds, in source order: derive sites, and derives on
// something that is no struct, enum or union.
struct Finding {
  std::optional<DeriveSite> site;
  std::optional<Diagnostic> problem;
};

// Every item, at any depth, whose outer attributes hold a `derive(...)` that
// lists a path ending in `Viradedi` (`Viradedi`, `zarn::Viradedi`,
// `::zarn::Viradedi`). Macro bodies are not looked into. `cfg_attr` is expanded
// where its condition is fixed text (`all()`, `any()`, `not(..)`, `true`); a
// derive of ours under a condition on the configuration is reported, not run.
std::vector<Finding> find_derives(const std::vector<TokenTree>& file);

// `file:line:column` of a located span (column counted from 1), else `file`.
std::string location(std::string_view file, Span span);

// Formats Rust source text with `rustfmt --edition 2021`; nothing when rustfmt
// cannot be run or fails.
std::optional<std::string> rustfmt(std::string_view code);

struct Options {
  bool format = true;  // pass the generated code through rustfmt
};

// Expands the derives of `text`, named `file` in messages. The generated code
// goes to `out`, diagnostics to `err`. Returns 0 when every derive succeeded
// and 1 otherwise (a lex error, a refused item or a panic).
int expand_source(std::string_view file, std::string_view text, const Options& options, std::ostream& out,
                  std::ostream& err);

// Reads the file at `path` and expands it; 1 when it cannot be read.
int expand_file(const std::string& path, const Options& options, std::ostream& out, std::ostream& err);

}  // namespace zarn_derive::expand
