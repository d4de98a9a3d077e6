// The expand tool's run over a source text or file, in-process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "host/local/local.hpp"
#include "generator/lib.hpp"
#include "tools/expand/expand.hpp"
#include "tests/support/deep.hpp"

namespace zarn_derive::expand {
namespace {

// The token text of Rust source; comments drop out.
std::string tokens_of(std::string_view text) { return local::print(local::lex(text)); }

// What the generator makes of the item as written: what the tool must print.
std::string impls_of(const std::vector<std::string>& items) {
  std::string all;
  // The newline keeps neighbouring impls apart. Sending the joined text through tokens_of gives it
  // the same spacing as the tool's output, so comparisons depend on tokens and not on layout.
  for (const std::string& item : items) all += viradedi_derive(TokenStream::from_str(item)).to_string() + "\n";
  return tokens_of(all);
}

struct Outcome {
  int status;
  std::string out, err;
};

// Runs the tool under the fixed name `f.rs`, which is why expected messages start with it.
// Formatting is off by default, so most results do not depend on an installed rustfmt.
Outcome expand(std::string_view source, bool format = false, const std::vector<std::string>& cfg = {}) {
  std::ostringstream out, err;
  Options options;
  options.format = format;
  for (const std::string& option : cfg) EXPECT_TRUE(options.cfg.add(option)) << option;
  int status = expand_source("f.rs", source, options, out, err);
  return {status, out.str(), err.str()};
}

TEST(ExpandSource, PrintsTheGeneratorsImplForEverySite) {
  Outcome run = expand(
      "#[derive(Debug, Viradedi, Clone)]\n"
      "pub struct Wrap<'x>(&'x str);\n"
      "mod inner {\n"
      "    #[derive(zarn::Viradedi)]\n"
      "    #[zarn(prove_covariance_manually)]\n"
      "    enum Token<'x> { Word(&'x str), End }\n"
      "}\n"
      "#[derive(::zarn::Viradedi)] struct Pair<T: Clone, U = u8> { t: T, u: U }\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(tokens_of(run.out), impls_of({"pub struct Wrap<'x>(&'x str);",
                                          "#[zarn(prove_covariance_manually)] enum Token<'x> { Word(&'x str), End }",
                                          "struct Pair<T: Clone, U = u8> { t: T, u: U }"}));
  // The heading points at the last segment of the derive's path, not at the attribute. For Token,
  // four blanks, `#[derive(` and `zarn::` take 19 columns, which puts the name at column 20.
  EXPECT_NE(run.out.find("// f.rs:1:17: derive(Viradedi) for Wrap\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("// f.rs:4:20: derive(Viradedi) for Token\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("// f.rs:8:18: derive(Viradedi) for Pair\n"), std::string::npos) << run.out;
}

TEST(ExpandSource, NothingToExpand) {
  Outcome run = expand("#[derive(Debug)] struct A; fn main() {}");
  // A source without the derive is a success with no output, not an error.
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
}

struct FailureCase {
  const char* what;
  const char* source;
  const char* err;  // the whole of standard error, or its start when `prefix`
  bool prefix;
};

TEST(ExpandSource, FailuresAreReportedWhereTheyAre) {
  // Positions name the token at fault: 2:11 is the `<` that opens the two lifetimes, 2:15 in the
  // second case is the `}` found where a type should be, and 2:15 in the lex error is the opening
  // quote.
  const std::vector<FailureCase> cases = {
      {"refused item", "#[derive(Viradedi)]\nstruct Two<'x, 'y>(&'x str, &'y str);",
       "f.rs:2:11: derive(Viradedi) cannot have multiple lifetime parameters\n", false},
      {"parse error at a token", "#[derive(Viradedi)]\nstruct S { x: }", "f.rs:2:15: ", true},
      // No token to point at: the derive's name.
      {"parse error at the end", "#[derive(Viradedi)] struct", "f.rs:1:10: ", true},
      {"lex error", "#[derive(Viradedi)]\nstruct A { s: \"open }", "f.rs:2:15: unterminated double quote string\n",
       false},
      {"not an item the derive takes", "#[derive(Viradedi)] fn f() {}",
       "f.rs:1:10: `derive` may only be applied to `struct`s, `enum`s and `union`s\n", false},
      {"panic", "#[derive(Viradedi)]\n#[zarn(prove_covariance_manually)]\nunion U<'x> { a: &'x u8 }",
       "f.rs: panic: ", true},
  };
  for (const FailureCase& c : cases) {
    Outcome run = expand(c.source);
    EXPECT_EQ(run.status, 1) << c.what;
    EXPECT_EQ(run.out, "") << c.what;
    if (c.prefix) {
      // Searching backwards from position 0 can match only at the start, so this is a prefix test.
      EXPECT_EQ(run.err.rfind(c.err, 0), 0u) << c.what << ": " << run.err;
      // One character beyond the prefix is the closing newline; anything more means there is a
      // message.
      EXPECT_GT(run.err.size(), std::string(c.err).size() + 1) << c.what << ": no message";
      // The first newline must also be the last character.
      EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << c.what << ": one line";
    } else {
      EXPECT_EQ(run.err, c.err) << c.what;
    }
  }
}

TEST(ExpandSource, OneFailureDoesNotStopTheOthers) {
  Outcome run = expand(
      "#[derive(Viradedi)] struct Two<'x, 'y>(&'x u8, &'y u8);\n"
      "#[derive(Viradedi)] fn f() {}\n"
      "#[derive(Viradedi)] struct Fine;\n");
  // One refused site is enough for status 1, yet the impl for `Fine` is still printed and the
  // messages keep source order.
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "f.rs:1:31: derive(Viradedi) cannot have multiple lifetime parameters\n"
            "f.rs:2:10: `derive` may only be applied to `struct`s, `enum`s and `union`s\n");
  EXPECT_EQ(tokens_of(run.out), impls_of({"struct Fine;"}));
}

// What the compiler derives for depends on the configuration and on macros:
// the tool expands what the options decide and reports what it cannot know.
TEST(ExpandSource, ConfigurationAndMacros) {
  struct Case {
    const char* source;
    std::vector<std::string> cfg;
    const char* err;
    std::vector<std::string> impls;  // the items the derive must be given
  };
  const char* test_module = "#[cfg(test)] mod t {\n#[derive(Viradedi)] struct T; }";
  const char* feature_field =
      "#[derive(Viradedi)]\n#[zarn(prove_covariance_manually)]\n"
      "struct F<'x> { #[cfg(feature = \"a\")] a: &'x u8, b: &'x u8 }";
  // An option left unmentioned is undecided, so the derive is reported instead of guessed. Giving
  // one value of `feature` settles the others: with `feature="b"`, the condition `feature = "a"`
  // is false and field `a` is dropped before the derive sees the item. The `cfg_attr` case passes
  // without options although `unix` is undecided there.
  const std::vector<Case> cases = {
      {test_module, {},
       "f.rs:2:10: derive(Viradedi) is not expanded: whether the compiler sees this item depends on the "
       "configuration (`cfg(test)` at 1:1; --cfg decides it)\n",
       {}},
      {test_module, {"test"}, "", {"struct T;"}},
      {feature_field, {},
       "f.rs:1:10: derive(Viradedi) is not expanded: its input depends on the configuration "
       "(`cfg(feature = \"a\")` at 3:16; --cfg decides it)\n",
       {}},
      {feature_field, {"feature=\"a\""}, "",
       {"#[zarn(prove_covariance_manually)] struct F<'x> { #[cfg(feature = \"a\")] a: &'x u8, b: &'x u8 }"}},
      {feature_field, {"feature=\"b\""}, "", {"#[zarn(prove_covariance_manually)] struct F<'x> { b: &'x u8 }"}},
      {"macro_rules! m {\n  () => { #[derive(Viradedi)] struct M; } }\n#[derive(Viradedi)] struct N;", {},
       "f.rs:2:20: derive(Viradedi) inside `macro_rules! m` is not expanded: the compiler derives for what the "
       "macro's expansions write\n",
       {"struct N;"}},
      {"#[derive(Viradedi)] #[cfg_attr(unix, derive(Debug))] struct U;", {}, "",
       {"#[cfg_attr(unix, derive(Debug))] struct U;"}},
  };
  for (const Case& c : cases) {
    Outcome run = expand(c.source, false, c.cfg);
    // The status follows from the messages: any message means 1, even when, as in the
    // `macro_rules!` case, another item was expanded.
    EXPECT_EQ(run.status, std::string(c.err).empty() ? 0 : 1) << c.source;
    EXPECT_EQ(run.err, c.err) << c.source;
    EXPECT_EQ(tokens_of(run.out), c.impls.empty() ? "" : impls_of(c.impls)) << c.source;
  }
}

TEST(ExpandSource, NestingDeeperThanTheStack) {
  // Deep enough that handling one level per call could exhaust the stack. The first source nests
  // blocks the tool must get past to reach `Fine`; the second nests parentheses inside the derived
  // item itself.
  const std::size_t depth = 100000;
  std::string blocks = "fn f() " + std::string(depth, '{') + std::string(depth, '}') +
                       "\n#[derive(Viradedi)] struct Fine;";
  Outcome run = expand(blocks);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(tokens_of(run.out), impls_of({"struct Fine;"}));

  std::string field =
      "#[derive(Viradedi)] struct A { x: " + std::string(depth, '(') + "u8" + std::string(depth, ')') + " }";
  run = expand(field);
  EXPECT_EQ(run.status, 1);
  // The deep field type is refused with an ordinary located message; its wording is left open.
  EXPECT_EQ(run.err.rfind("f.rs:1:", 0), 0u) << run.err;
}

// Without blanks: the token texts alone, however they are spaced.
std::string squeezed(std::string_view text) {
  std::string out;
  // Removing blanks also joins neighbouring words, so `struct A` becomes `structA`. That suits
  // searching for a fragment treated the same way.
  for (char c : tokens_of(text)) {
    if (c != ' ' && c != '\n') out += c;
  }
  return out;
}

TEST(ExpandSource, OperatorChainsAsLongAsTheInput) {
  // In the single form the field type stays out of the impl; the manual proof
  // prints it in its bounds and conversions.
  // A `cfg` has the tool strip the item's parsed tree.
  Outcome run = expand("#[derive(Viradedi)] struct S<'a> { #[cfg(all())] r: &'a u8, a: [u8; " +
                       testing::operator_chain(testing::kChainTerms) + "] }");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  // The expected item has the length `1` in place of the long chain. The two agree only because
  // this form leaves the field type out of the impl.
  EXPECT_EQ(tokens_of(run.out), impls_of({"struct S<'a> { #[cfg(all())] r: &'a u8, a: [u8; 1] }"}));

  std::string chain = testing::operator_chain(testing::kChainTerms / 10);
  run = expand("#[derive(Viradedi)] #[zarn(prove_covariance_manually)] struct M<'a, T> { r: &'a T, a: [T; " +
               chain + "] }");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  // Looks for the start of the bound on the array type with the chain complete, token for token.
  // Both sides are squeezed, so the printer's spacing does not matter.
  EXPECT_NE(squeezed(run.out).find("[T;" + squeezed(chain) + "]:zarn::Viradedi<"), std::string::npos);
}

bool rustfmt_on_path() {
  const char* path = std::getenv("PATH");
  // getenv returns null when PATH is unset, and a string stream cannot be built from a null
  // pointer. An empty search list then gives false.
  std::stringstream dirs(path ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (!dir.empty() && ::access((dir + "/rustfmt").c_str(), X_OK) == 0) return true;
  }
  return false;
}

TEST(Rustfmt, FormatsValidCodeAndGivesUpOnInvalid) {
  // The right answer depends on the machine: formatted text where rustfmt can be found, nullopt
  // where it cannot.
  if (rustfmt_on_path()) {
    EXPECT_EQ(rustfmt("fn  f ( ) { }"), std::optional<std::string>("fn f() {}\n"));
  } else {
    EXPECT_EQ(rustfmt("fn  f ( ) { }"), std::nullopt);
  }
  // Holds either way, since rustfmt fails on code it cannot parse.
  EXPECT_EQ(rustfmt("fn {"), std::nullopt);
}

TEST(Rustfmt, WithoutRustfmtTheRawTokensArePrinted) {
  // Copied into a string first, because setenv may invalidate the pointer that getenv returned.
  std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", "/nonexistent", 1);
  // The checks up to the restoring call must not be fatal: an ASSERT would leave the test with
  // PATH still replaced for later tests in the same process.
  EXPECT_EQ(rustfmt("fn f() {}"), std::nullopt);
  Outcome run = expand("#[derive(Viradedi)] struct A;", true);
  ::setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(run.status, 0);
  // Formatting was requested, but a missing rustfmt is no error: the status stays 0 and the
  // unformatted tokens are printed.
  EXPECT_EQ(tokens_of(run.out), impls_of({"struct A;"}));
}

TEST(Rustfmt, FormattedOutputIsTheSameCode) {
  if (!rustfmt_on_path()) GTEST_SKIP() << "rustfmt is not on PATH";
  Outcome formatted = expand("#[derive(Viradedi)] struct A<T: Clone> { t: T }", true);
  EXPECT_EQ(formatted.status, 0);
  // One item per line at least: the impl head, its four methods and `}`.
  EXPECT_GE(std::count(formatted.out.begin(), formatted.out.end(), '\n'), 6) << formatted.out;
  // The leading newline requires the impl to start its own line, and `where` must stand alone on
  // the next. `A` has no lifetime, so the `'a` here comes from the generator.
  EXPECT_NE(formatted.out.find("\nunsafe impl<'a, T: Clone> zarn::Viradedi<'a> for A<T>\nwhere\n"),
            std::string::npos)
      << formatted.out;
}

TEST(ExpandFile, ReadsTheFile) {
  std::ostringstream out, err;
  std::string path = std::string(ZARN_SOURCE_DIR) + "/tests/tools/fixtures/refused.rs";
  // Unlike the in-memory runs, messages carry the path as it was passed in. The refused item gives
  // status 1, but the file's other item is still expanded.
  EXPECT_EQ(expand_file(path, Options{false, {}}, out, err), 1);
  EXPECT_EQ(err.str(), path + ":2:11: derive(Viradedi) cannot have multiple lifetime parameters\n");
  EXPECT_EQ(tokens_of(out.str()), impls_of({"struct Fine;"}));
}

TEST(ExpandFile, UnreadableFiles) {
  // The two cases fail at different points: a missing file cannot be opened, while on Linux a
  // directory can be opened for reading and the error comes with the first read.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/nonexistent/x.rs", "/nonexistent/x.rs: cannot read: No such file or directory\n"},
      {std::string(ZARN_SOURCE_DIR) + "/tests/tools",
       std::string(ZARN_SOURCE_DIR) + "/tests/tools: cannot read: Is a directory\n"},
  };
  for (const auto& [path, message] : cases) {
    std::ostringstream out, err;
    EXPECT_EQ(expand_file(path, Options{}, out, err), 1) << path;
    EXPECT_EQ(err.str(), message);
    EXPECT_EQ(out.str(), "");
  }
}

}  // namespace
}  // namespace zarn_derive::expand
