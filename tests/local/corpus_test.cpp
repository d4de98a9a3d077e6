// Real Rust sources (the Debian-packaged crates under /usr/share/cargo/registry):
// every file lexes, and printing then lexing again gives the same trees.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/local/local.hpp"
#include "tests/local/dump.hpp"

namespace zarn_derive {
namespace {

namespace fs = std::filesystem;

constexpr const char* kCorpus = "/usr/share/cargo/registry";

// Unoptimised and sanitised builds read every fourth file, to stay quick.
#if defined(__OPTIMIZE__) && !defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kStride = 1;
#else
constexpr std::size_t kStride = 4;
#endif

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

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
  std::error_code ec;
  if (!fs::is_directory(kCorpus, ec)) {
    GTEST_SKIP() << kCorpus << " is absent (install librust-*-dev packages for the corpus)";
  }
  std::size_t files = 0, bytes = 0, seen = 0, older_edition = 0;
  for (auto it = fs::recursive_directory_iterator(
           kCorpus, fs::directory_options::follow_directory_symlink |
                        fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (!it->is_regular_file(ec) || it->path().extension() != ".rs") continue;
    if (seen++ % kStride != 0) continue;
    std::string text = read_file(it->path());
    ++files;
    bytes += text.size();
    std::vector<TokenTree> trees;
    try {
      trees = local::lex_file(text);
    } catch (const LexError& e) {
      fs::path rel = fs::relative(it->path(), kCorpus);
      std::string edition = crate_edition(fs::path(kCorpus) / *rel.begin());
      if (edition < "2021" && is_reserved_prefix_error(e)) {
        std::cout << "edition " << edition << " only: " << rel << ": " << e.detail() << "\n";
        ++older_edition;
      } else {
        ADD_FAILURE() << it->path() << ": " << e.detail();
      }
      continue;
    }
    std::string printed = local::print(trees);
    try {
      std::string why;
      EXPECT_TRUE(testing::same_trees(trees, local::lex(printed), &why)) << it->path() << ": " << why;
    } catch (const LexError& e) {
      ADD_FAILURE() << it->path() << ": printed text does not lex: " << e.detail();
    }
  }
  RecordProperty("files", static_cast<int>(files));
  std::cout << "corpus: " << files << " files, " << bytes << " bytes, " << older_edition
            << " valid only before edition 2021\n";
  EXPECT_GT(files, 0u);
}

}  // namespace
}  // namespace zarn_derive
