// Real definitions: every struct, enum and union of the installed crate
// sources (found by the file parser, nested ones included) is printed and
// parsed again as a derive input, and its typed view agrees with the tree.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "host/local/local.hpp"
#include "syntax/parser.hpp"
#include "tests/support/corpus.hpp"
#include "tests/syntax/support.hpp"

namespace zarn_derive {
namespace {

namespace fs = std::filesystem;
using syntax::Node;
using syntax::NodeKind;

using corpus::kRegistry;
using corpus::read_file;

// Gathers definitions in tree order, an outer one before those nested in it, since the walk goes
// on into a definition after pushing it. The pointers lead into the tree under `node` and hold
// only while that tree lives.
void collect(const Node& node, std::vector<const Node*>& out) {
  if (node.kind == NodeKind::ItemStruct || node.kind == NodeKind::ItemEnum ||
      node.kind == NodeKind::ItemUnion) {
    out.push_back(&node);
  }
  for (const syntax::Child& c : node.children) {
    if (c.is_node() && c.node()) collect(*c.node(), out);
  }
}

// A null `node` counts as zero, so a definition that has no such child node compares equal to an
// empty list in the typed view.
size_t count_kind(const Node* node, NodeKind kind) {
  return node ? node->find_all(kind).size() : 0;
}

// What is wrong with the definition `def`: nothing (empty), or the problem.
std::string check_definition(const Node& def) {
  TokenStream tokens = syntax::to_tokens(def);
  ParseResult<DeriveItem> r = parse_derive_item(tokens);
  if (!r.ok()) {
    const ErrorEntry& e = r.error().entries().front();
    return e.text + " @ " + testing::where(e.start);
  }
  const DeriveItem& item = r.value();
  // Compares flattened token texts, so a token the typed view dropped or moved shows here; the
  // counts below check how the parts were sorted into lists.
  if (testing::reassemble(item) != testing::flat_text(testing::flatten(tokens))) {
    return "the typed view reassembles to other tokens: " + testing::reassemble(item);
  }
  if (item.attrs.size() != count_kind(&def, NodeKind::Attribute)) return "attribute count";
  // The typed view holds all parameters in one list while the tree has a node kind for each sort,
  // so three counts are added: `<'a, T, const N: usize>` gives 1 + 1 + 1 against a list of 3.
  if (item.generics.params.size() !=
      count_kind(def.find(NodeKind::Generics), NodeKind::LifetimeParam) +
          count_kind(def.find(NodeKind::Generics), NodeKind::TypeParam) +
          count_kind(def.find(NodeKind::Generics), NodeKind::ConstParam)) {
    return "parameter count";
  }
  if (def.kind == NodeKind::ItemEnum) {
    if (item.variants.size() != count_kind(def.find(NodeKind::Variants), NodeKind::Variant)) {
      return "variant count";
    }
  } else if (item.fields.fields.size() != count_kind(def.find(NodeKind::Fields), NodeKind::Field)) {
    return "field count";
  }
  // Every type prints back to the tokens it was read from.
  for (const FieldDecl& f : item.fields.fields) {
    ParseResult<syntax::NodePtr> again = syntax::parse_type(syntax::to_tokens(*f.type));
    if (!again.ok()) return "field type does not reparse: " + again.error().display();
    if (testing::dump(again.value()) != testing::dump(f.type)) return "field type reparses to another tree";
  }
  return {};
}

// Returns the first problem in the file, or an empty string. `definitions` grows before the checks
// start, so it also counts definitions that come after a failing one.
std::string check_file(const fs::path& path, size_t& definitions) {
  std::vector<TokenTree> trees;
  try {
    trees = local::lex_file(read_file(path));
  } catch (const LexError&) {
    return {};  // not this test's matter
  }
  ParseResult<syntax::NodePtr> file = syntax::parse_file(TokenStream::from_trees(std::move(trees)));
  // A file the file parser refuses adds no definitions and reports no problem, like one that does
  // not lex.
  if (!file.ok()) return {};
  std::vector<const Node*> defs;
  collect(*file.value(), defs);
  definitions += defs.size();
  for (const Node* def : defs) {
    std::string problem = check_definition(*def);
    if (!problem.empty()) {
      return problem + " in `" + local::print(syntax::to_tokens(*def).trees()).substr(0, 200) + "`";
    }
  }
  return {};
}

TEST(Corpus, EveryInstalledDefinitionParsesAsADeriveInput) {
  if (!fs::is_directory(kRegistry)) GTEST_SKIP() << kRegistry << " is absent";
  const std::vector<fs::path> files = corpus::rust_files(kRegistry);
  std::vector<std::string> problems(files.size());
  std::vector<size_t> counts(files.size());
  // Each call writes only the elements at its own index, in vectors sized beforehand, so the calls
  // need no lock. Problems are reported afterwards, in file order.
  corpus::check_in_parallel(files.size(),
                            [&](size_t i) { problems[i] = check_file(files[i], counts[i]); });
  size_t definitions = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    definitions += counts[i];
    if (!problems[i].empty()) {
      ADD_FAILURE() << fs::relative(files[i], kRegistry).string() << ": " << problems[i];
    }
  }
  // Skipped files look like good ones, so without this the test could pass having checked nothing.
  EXPECT_GT(definitions, 0u);
  std::cout << "corpus: " << definitions << " definitions in " << files.size() << " files\n";
}

}  // namespace
}  // namespace zarn_derive
