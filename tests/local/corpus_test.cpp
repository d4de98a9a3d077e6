// Real Rust sources (the Debian-packaged crates under /usr/share/cargo/registry):
// every file lexes, and printing then lexing again gives the same trees.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "host/local/local.hpp"
#include "tests/local/dump.hpp"
#include "tests/support/corpus.hpp"

namespace zarn_derive {
namespace {

namespace fs = std::filesystem;

using corpus::kRegistry;
using corpus::read_file;

// The edition a crate's Cargo.toml names ("2015" when it names none).
std::string crate_edition(const fs::path& crate_dir) {
  std::string toml = read_file(crate_dir / "Cargo.toml");
  std::size_t at = toml.find("\nedition = \"");
  if (at == std::string::npos) return "2015";
  return toml.substr(at + 12, 4);
}

// Before edition 2021 an identifier directly followed by '#', '"' or '\'' is
// two tokens; from 2021 on (which the lexer follows) it is a reserved prefix.
bool is_reserved_prefix_error(const LexError& e) {
  return e.detail().find("prefix `") != std::string::npos &&
         e.detail().find("` is unknown") != std::string::npos;
}

TEST(Corpus, RegistrySourcesLexAndRoundTrip) {
  if (!fs::is_directory(kRegistry)) {
    GTEST_SKIP() << kRegistry << " is absent (install librust-*-dev packages for the corpus)";
  }
  std::size_t files = 0, bytes = 0, older_edition = 0;
  for (const fs::path& path : corpus::every_nth(corpus::rust_files(kRegistry), corpus::kStride)) {
    std::string text = read_file(path);
    ++files;
    bytes += text.size();
    std::vector<TokenTree> trees;
    try {
      trees = local::lex_file(text);
    } catch (const LexError& e) {
      fs::path rel = fs::relative(path, kRegistry);
      std::string edition = crate_edition(fs::path(kRegistry) / *rel.begin());
      if (edition < "2021" && is_reserved_prefix_error(e)) {
        std::cout << "edition " << edition << " only: " << rel << ": " << e.detail() << "\n";
        ++older_edition;
      } else {
        ADD_FAILURE() << path << ": " << e.detail();
      }
      continue;
    }
    std::string printed = local::print(trees);
    try {
      std::string why;
      EXPECT_TRUE(testing::same_trees(trees, local::lex(printed), &why)) << path << ": " << why;
    } catch (const LexError& e) {
      ADD_FAILURE() << path << ": printed text does not lex: " << e.detail();
    }
  }
  RecordProperty("files", static_cast<int>(files));
  std::cout << "corpus: " << files << " files, " << bytes << " bytes, " << older_edition
            << " valid only before edition 2021\n";
  EXPECT_GT(files, 0u);
}

}  // namespace
}  // namespace zarn_derive
