// Real code: every Rust file of the installed crate sources is lexed, parsed
// as a file, printed, and the print parsed again to the same tree.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "host/local/local.hpp"
#include "tests/syntax/exprs_support.hpp"
#include "tests/support/corpus.hpp"

namespace zarn_derive::exprs_test {
namespace {

namespace fs = std::filesystem;
using corpus::kRegistry;
using corpus::read_file;

// Files that rustc itself refuses, by path below the registry.
const std::map<std::string, std::string> kRejected = {
    {"erased-serde-0.3.23/src/features_check/error.rs", "a string literal that another file includes, no items"},
    {"tracing-attributes-0.1.23/src/attr.rs", "`#kind#value`: a reserved prefix since edition 2021"},
    {"wasm-bindgen-backend-0.2.83/src/codegen.rs", "`#rust_name#maybe_clone`: a reserved prefix since edition 2021"},
};

// Parses `trees` as a file: the printed text of the tree, or the error.
bool parse_and_print(std::vector<TokenTree> trees, std::string& out) {
  ParseResult<syntax::NodePtr> r = syntax::parse_file(TokenStream::from_trees(std::move(trees)));
  if (!r.ok()) {
    const ErrorEntry& e = r.error().entries().front();
    out = e.text + " @ " + where(e.start);
    return false;
  }
  out = local::print(syntax::to_tokens(*r.value()).trees());
  return true;
}

// What is wrong with one file: nothing (empty), or the first problem.
std::string check_file(const fs::path& path) {
  std::string first, second;
  try {
    if (!parse_and_print(local::lex_file(read_file(path)), first)) return first;
    if (!parse_and_print(local::lex(first), second)) return "the print does not parse: " + second;
    if (second != first) return "the print parses to another tree";
  } catch (const LexError& e) {
    return "lex error " + e.detail();
  }
  return {};
}

TEST(Corpus, EveryInstalledCrateSourceParses) {
  if (!fs::is_directory(kRegistry)) GTEST_SKIP() << kRegistry << " is absent";
  const std::vector<fs::path> files = corpus::rust_files(kRegistry);
  std::vector<std::string> problems(files.size());
  corpus::check_in_parallel(files.size(), [&](size_t i) { problems[i] = check_file(files[i]); });

  size_t failures = 0, rejected = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    std::string name = fs::relative(files[i], kRegistry).string();
    auto known = kRejected.find(name);
    if (known != kRejected.end()) {
      ++rejected;
      EXPECT_FALSE(problems[i].empty()) << name << " is listed as rejected (" << known->second << ") but parses";
    } else if (!problems[i].empty()) {
      ++failures;
      ADD_FAILURE() << name << ": " << problems[i];
    }
  }
  EXPECT_EQ(rejected, kRejected.size()) << "a listed file is missing";
  std::cout << "corpus: " << files.size() << " files, " << failures << " failures, " << rejected
            << " listed as rejected by rustc\n";
}

}  // namespace
}  // namespace zarn_derive::exprs_test
