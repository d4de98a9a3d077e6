// Real code: every struct and enum of the installed crate sources, given
// `#[derive(Viradedi)]`, goes through the expand tool (the scan, `cfg` and
// `cfg_attr`, the derive) without a panic.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/corpus.hpp"
#include "tools/expand/expand.hpp"

namespace zarn_derive::expand {
namespace {

namespace fs = std::filesystem;
using corpus::kRegistry;

// Runs the expansion over installed Rust sources and fails for each file whose messages include a
// panic. A file's text is rewritten to carry the derive and expanded in-process, and both output
// streams are tallied into a FileResult. Files are checked in parallel, each writing its own slot
// of a vector sized beforehand, and a single loop then adds up the totals and reports the panics.
struct FileResult {
  std::size_t derives = 0, expanded = 0, reported = 0;
  std::string problem;
};

// The file with `#[derive(Viradedi)]` in front of every line that starts a
// struct or an enum.
std::string with_derives(const std::string& text, std::size_t& derives) {
  // `$1` is the indentation and `$2` the item's head, so `  pub(crate) struct A` becomes `
  // #[derive(Viradedi)] pub(crate) struct A`. Matching by line also hits text inside block
  // comments and multi-line strings, so `derives` can exceed `expanded`.
  static const std::regex start(R"(^(\s*)((pub(\([a-z ]+\))? )?(struct|enum) ))");
  std::istringstream in(text);
  std::string out, line;
  while (std::getline(in, line)) {
    std::string changed =
        std::regex_replace(line, start, "$1#[derive(Viradedi)] $2", std::regex_constants::format_first_only);
    if (changed != line) ++derives;
    out += changed + '\n';
  }
  return out;
}

FileResult check_file(const fs::path& path) {
  FileResult r;
  std::string text = with_derives(corpus::read_file(path), r.derives);
  if (r.derives == 0) return r;
  Options options;
  options.format = false;
  EXPECT_TRUE(options.cfg.add("feature=\"std\""));
  EXPECT_TRUE(options.cfg.add("unix"));
  std::ostringstream out, err;
  expand_source("f.rs", text, options, out, err);
  const std::string o = out.str(), e = err.str();
  const std::string marker = ": derive(Viradedi)";
  // Counts the heading comments in standard output; error messages can contain the same marker, so
  // they are not searched.
  for (std::size_t at = o.find(marker); at != std::string::npos; at = o.find(marker, at + 1)) ++r.expanded;
  std::istringstream lines(e);
  std::string line;
  while (std::getline(lines, line)) {
    // With several panics in one file, the last line is the one kept.
    if (line.find(": panic: ") != std::string::npos) r.problem = line;
    ++r.reported;
  }
  return r;
}

TEST(ExpandCorpus, EveryInstalledDefinitionGoesThroughWithoutPanic) {
  if (!fs::is_directory(kRegistry)) GTEST_SKIP() << kRegistry << " is absent";
  const std::vector<fs::path> files = corpus::every_nth(corpus::rust_files(kRegistry), corpus::kStride);
  std::vector<FileResult> results(files.size());
  corpus::check_in_parallel(files.size(), [&](std::size_t i) { results[i] = check_file(files[i]); });
  std::size_t derives = 0, expanded = 0, reported = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    derives += results[i].derives;
    expanded += results[i].expanded;
    reported += results[i].reported;
    if (!results[i].problem.empty()) {
      ADD_FAILURE() << fs::relative(files[i], kRegistry).string() << ": " << results[i].problem;
    }
  }
  std::cout << "expand corpus: " << derives << " derives written, " << expanded << " expanded, " << reported
            << " messages\n";
  // Without this, a run that expanded nothing would pass.
  EXPECT_GT(expanded, 0u);
}

}  // namespace
}  // namespace zarn_derive::expand
