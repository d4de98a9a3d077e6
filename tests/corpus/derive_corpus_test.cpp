// Real definitions: every struct, enum and union of the installed crate sources
// (/usr/share/cargo/registry, the Debian-packaged crates) goes through the
// derive on the in-process backend, as written and once more asking for the
// manual covariance proof. Nothing may panic but a union that asks for the
// proof; every output prints to text that lexes back to the same trees.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "host/local/local.hpp"
#include "host/token/token.hpp"
#include "generator/lib.hpp"
#include "syntax/parser.hpp"
#include "tests/support/corpus.hpp"
#include "tests/support/tree_difference.hpp"

namespace zarn_derive {
namespace {

namespace fs = std::filesystem;

using corpus::kRegistry;

// One definition cut out of a file.
struct Found {
  std::vector<TokenTree> trees;  // outer attributes through the body
  bool is_union = false;
  bool in_macro = false;  // inside a macro invocation or macro definition
  size_t line = 0;
};

bool is_ident(const std::vector<TokenTree>& t, size_t i, std::string_view text) {
  return i < t.size() && t[i].is_ident(text);
}
bool is_punct(const std::vector<TokenTree>& t, size_t i, char ch) {
  return i < t.size() && t[i].is_punct(ch);
}
bool is_group(const std::vector<TokenTree>& t, size_t i, Delimiter d) {
  return i < t.size() && t[i].is_group() && t[i].group().delimiter() == d;
}

// The index one past the definition whose name is at `name`, or 0 when it has
// no end. Angle brackets are counted so that a brace group inside the generic
// parameters does not end it; a `>` of `->` or `=>` closes nothing.
size_t definition_end(const std::vector<TokenTree>& t, size_t name, bool is_struct) {
  int angle = 0;
  for (size_t i = name + 1; i < t.size(); ++i) {
    const TokenTree& tree = t[i];
    if (tree.is_punct()) {
      char c = tree.punct().as_char();
      bool after_joint = i > name + 1 && t[i - 1].is_punct() && t[i - 1].punct().spacing() == Spacing::Joint &&
                         (t[i - 1].punct().as_char() == '-' || t[i - 1].punct().as_char() == '=');
      if (c == '<') ++angle;
      if (c == '>' && !after_joint && angle > 0) --angle;
      if (c == ';' && angle == 0 && is_struct) return i + 1;
    } else if (tree.is_group() && tree.group().delimiter() == Delimiter::Brace && angle == 0) {
      return i + 1;
    }
  }
  return 0;
}

// Collects the definitions in `t` and, depth first, in its groups.
void scan(const std::vector<TokenTree>& t, bool in_macro, std::vector<Found>& out) {
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i].is_group()) {
      // `name! (...)` and `macro_rules! name {...}` hold macro input.
      bool macro_body = (i >= 1 && is_punct(t, i - 1, '!')) ||
                        (i >= 2 && t[i - 1].is_ident() && is_punct(t, i - 2, '!'));
      scan(t[i].group().stream().trees(), in_macro || macro_body, out);
      continue;
    }
    bool is_struct = is_ident(t, i, "struct");
    bool is_enum = is_ident(t, i, "enum");
    bool is_union = is_ident(t, i, "union");
    if (!(is_struct || is_enum || is_union) || i + 1 >= t.size() || !t[i + 1].is_ident()) continue;
    // `union` is a keyword only where a definition starts.
    if (is_union && !(is_punct(t, i + 2, '<') || is_ident(t, i + 2, "where") || is_group(t, i + 2, Delimiter::Brace))) {
      continue;
    }
    size_t end = definition_end(t, i + 1, is_struct);
    if (end == 0) continue;
    size_t start = i;
    if (start >= 2 && is_group(t, start - 1, Delimiter::Parenthesis) && is_ident(t, start - 2, "pub")) {
      start -= 2;
    } else if (start >= 1 && is_ident(t, start - 1, "pub")) {
      start -= 1;
    }
    while (start >= 2 && is_group(t, start - 1, Delimiter::Bracket) && is_punct(t, start - 2, '#')) start -= 2;
    Found f;
    f.trees.assign(t.begin() + static_cast<std::ptrdiff_t>(start), t.begin() + static_cast<std::ptrdiff_t>(end));
    f.is_union = is_union;
    f.in_macro = in_macro;
    f.line = t[i].span().line();
    out.push_back(std::move(f));
    i = end - 1;
  }
}

struct FileResult {
  size_t items = 0, parsed = 0, in_macro = 0, panics_allowed = 0, lex_skipped = 0;
  size_t lifetime_free = 0, one_lifetime = 0, refused = 0;
  std::vector<std::string> problems;
};

// Runs the derive on `trees` and notes a problem when it misbehaves: the
// generator gives an impl or a refusal, and what the entry makes of either
// prints to text that lexes back to the same trees.
void derive_once(const std::vector<TokenTree>& trees, bool panic_allowed, const std::string& where,
                 FileResult& r) {
  TokenStream out;
  try {
    DeriveResult result = viradedi_derive_result(TokenStream::from_trees(trees));
    if (result.ok()) {
      std::vector<TokenTree> head = result.value().trees();
      if (head.empty() || !head[0].is_ident("unsafe")) r.problems.push_back(where + ": the impl is no `unsafe impl`");
      out = std::move(result.value());
    } else {
      out = render_compile_error(result.error());
    }
  } catch (const Panic& p) {
    if (panic_allowed) {
      ++r.panics_allowed;
    } else {
      r.problems.push_back(where + ": panic: " + p.what());
    }
    return;
  } catch (const std::exception& e) {
    r.problems.push_back(where + ": exception: " + e.what());
    return;
  }
  std::string text = out.to_string();
  try {
    std::string why = testing::tree_difference(out.trees(), local::lex(text));
    if (!why.empty()) r.problems.push_back(where + ": the printed output lexes to other trees: " + why);
  } catch (const LexError& e) {
    r.problems.push_back(where + ": the printed output does not lex: " + e.detail());
  }
}

// The number of lifetime parameters of a parsed definition.
size_t lifetime_count(const DeriveItem& item) {
  size_t n = 0;
  for (const GenericParamDecl& p : item.generics.params) n += p.kind == GenericParamDecl::Kind::Lifetime ? 1 : 0;
  return n;
}

void check_file(const fs::path& path, FileResult& r) {
  std::vector<TokenTree> trees;
  try {
    trees = local::lex_file(corpus::read_file(path));
  } catch (const LexError&) {
    ++r.lex_skipped;  // the lexer's own corpus test covers lexing
    return;
  }
  std::vector<Found> found;
  scan(trees, false, found);
  std::string name = fs::relative(path, kRegistry).string();
  for (const Found& f : found) {
    ++r.items;
    std::string where = name + ":" + std::to_string(f.line);
    ParseResult<DeriveItem> parsed = parse_derive_item(TokenStream::from_trees(f.trees));
    if (parsed.ok()) {
      ++r.parsed;
      size_t n = lifetime_count(parsed.value());
      (n == 0 ? r.lifetime_free : n == 1 ? r.one_lifetime : r.refused) += 1;
    } else if (f.in_macro) {
      ++r.in_macro;  // macro templates and macro-specific syntax
    } else {
      r.problems.push_back(where + ": does not parse: " + parsed.error().display());
    }
    derive_once(f.trees, false, where, r);
    // Once more with the manual covariance proof asked for: a union with one
    // lifetime parameter is the one input that may panic.
    std::vector<TokenTree> manual = local::lex("#[zarn(prove_covariance_manually)]");
    manual.insert(manual.end(), f.trees.begin(), f.trees.end());
    bool union_proof = f.is_union && parsed.ok() && lifetime_count(parsed.value()) == 1;
    derive_once(manual, union_proof, where + " (manual proof)", r);
  }
}

TEST(DeriveCorpus, EveryInstalledDefinitionDerivesWithoutPanic) {
  if (!fs::is_directory(kRegistry)) GTEST_SKIP() << kRegistry << " is absent (install librust-*-dev packages)";
  const std::vector<fs::path> files = corpus::every_nth(corpus::rust_files(kRegistry), corpus::kStride);
  std::vector<FileResult> results(files.size());
  corpus::check_in_parallel(files.size(), [&](size_t i) { check_file(files[i], results[i]); });

  FileResult total;
  for (const FileResult& r : results) {
    total.items += r.items;
    total.parsed += r.parsed;
    total.in_macro += r.in_macro;
    total.panics_allowed += r.panics_allowed;
    total.lex_skipped += r.lex_skipped;
    total.lifetime_free += r.lifetime_free;
    total.one_lifetime += r.one_lifetime;
    total.refused += r.refused;
    for (const std::string& p : r.problems) ADD_FAILURE() << p;
  }
  std::cout << "derive corpus: " << files.size() << " files (" << total.lex_skipped << " not lexed), "
            << total.items << " definitions, " << total.parsed << " parsed (" << total.lifetime_free
            << " without a lifetime, " << total.one_lifetime << " with one, " << total.refused
            << " with several), " << total.in_macro << " macro-only forms that do not parse, "
            << total.panics_allowed << " union proofs panicked as they must\n";
  EXPECT_GT(total.parsed, 0u);
}

}  // namespace
}  // namespace zarn_derive
