// The derive's output token for token, through the run function and the fake
// compiler: every tree's kind, text, spacing and spans (the fake numbers the
// input's spans from 1000; its call site is 2), and the requests the derive
// sends, each compared with tests/generator/fixtures/<case>.tokens.
// ZARN_UPDATE_FIXTURES=1 writes the fixtures instead, for a deliberate change.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "generator/lib.hpp"
#include "host/local/local.hpp"
#include "tests/host/fake_compiler.hpp"

namespace zarn_derive {
namespace {

using testing::FakeCompiler;
using testing::FStream;
using testing::FTree;
using testing::Req;
using testing::Wire;

// One line per tree, nested groups indented.
void dump(const FStream& trees, int depth, std::ostringstream& out) {
  for (const FTree& t : trees) {
    // A group has no closing line in the dump; the indentation alone shows where its contents end,
    // so it has to follow the depth exactly.
    out << std::string(static_cast<std::size_t>(depth) * 2, ' ');
    switch (t.kind) {
      case FTree::Kind::Group:
        // The three spans are the opening delimiter's, the closing one's and the whole group's, in
        // that order.
        out << "group " << int(t.delimiter) << " @" << t.open << "," << t.close << "," << t.span
            << "\n";
        dump(t.inner, depth + 1, out);
        break;
      case FTree::Kind::Punct:
        out << "punct " << t.ch << (t.joint ? " joint" : " alone") << " @" << t.span << "\n";
        break;
      case FTree::Kind::Ident:
        out << "ident " << (t.raw ? "r#" : "") << t.text << " @" << t.span << "\n";
        break;
      case FTree::Kind::Literal:
        // A literal without a suffix gets `-`, which keeps the number of fields on the line the
        // same.
        out << "literal " << int(t.lit_kind) << " " << int(t.hashes) << " " << t.text << " "
            << (t.suffix ? *t.suffix : "-") << " @" << t.span << "\n";
        break;
    }
  }
}

struct Case {
  // Also the fixture's file name, so it must be unique in the table and valid in a path.
  const char* name;
  const char* source;
};

// `refused` belongs here because a refusal is output too: the run succeeds and returns tokens that
// raise the compile error.
const Case kCases[] = {
    {"unit", "struct Unit;"},
    {"generic", "pub struct Pair<T: Clone + Send, U = u8, const N: usize> where T: Copy { a: [T; N], b: U }"},
    {"single_lifetime", "pub struct Wrap<'x, T: 'x>(&'x T) where T: Iterator<Item = &'x u8>;"},
    {"single_lifetime_plain", "pub struct Name<'x, T: Clone + 'x>(&'x T, Option<T>) where T: Copy;"},
    {"manual_three_fields",
     "#[zarn(prove_covariance_manually)] pub struct M<'x, T> { a: &'x str, b: Vec<T>, c: u8 }"},
    {"manual_enum",
     "#[zarn(prove_covariance_manually)] enum E<'x, T> { A(&'x str), B { t: T, n: u8 }, C }"},
    {"refused", "struct Two<'x, 'y>(&'x u8, &'y u8);"},
};

TEST(OutputTokens, EveryTreeAndRequestAsTheFixtureHasIt) {
  const char* update = std::getenv("ZARN_UPDATE_FIXTURES");
  for (const Case& c : kCases) {
    // The fake and the span counter start afresh for each case, so adding or moving a case leaves
    // the request counts and span numbers in the other fixtures as they are.
    FakeCompiler fake(Wire::Flat);
    uint32_t span = 1000;
    testing::Outcome out = fake.run(&viradedi_derive, testing::fake_trees(local::lex(c.source), span));
    // Stands before the write below, so a failed run cannot replace a fixture.
    ASSERT_TRUE(out.ok) << c.name << ": " << out.message;
    std::ostringstream text;
    text << "requests " << fake.total() << ": into_trees " << fake.count(Req::IntoTrees)
         << ", concat_trees " << fake.count(Req::ConcatTrees) << ", concat_streams "
         << fake.count(Req::ConcatStreams) << ", clone " << fake.count(Req::Clone)
         << ", resolved_at " << fake.count(Req::ResolvedAt) << ", from_tree "
         << fake.count(Req::FromTree) << "\n";
    dump(out.output_trees, 0, text);
    const std::string path =
        std::string(ZARN_SOURCE_DIR) + "/tests/generator/fixtures/" + c.name + ".tokens";
    // `update` is null when the variable is unset and must be tested before a string is made from
    // it. Any value other than `1` compares as usual.
    if (update && std::string(update) == "1") {
      std::ofstream(path) << text.str();
      // Nothing is compared in an update run, so its passing says only that the derive ran.
      continue;
    }
    std::ifstream in(path);
    // A new case fails here until an update run has written its fixture.
    ASSERT_TRUE(in) << path;
    std::ostringstream expected;
    expected << in.rdbuf();
    EXPECT_EQ(text.str(), expected.str()) << c.name;
  }
}

}  // namespace
}  // namespace zarn_derive
