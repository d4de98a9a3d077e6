// The uniform tree: printing, spans, lookup, the read-only walk and the
// rewrite.
#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "host/panic.hpp"
#include "syntax/tree.hpp"
#include "tests/syntax/support.hpp"

namespace zarn_derive::syntax {
namespace {

using testing::dump;
using testing::flat_text;
using testing::flatten;
using testing::type_of;
using testing::where;

Span at(uint32_t column) { return Span::in_source(column, column + 1, 1, column); }

// The operators have 2, 2, 3 and 1 characters, which makes the 8 tokens expected below.
TEST(TreePrint, OperatorsOneTokenPerCharacterJointButLast) {
  NodePtr n = make_node(NodeKind::TypePath,
                        {Child(OpLeaf{"::", {at(1), at(2)}}), Child(OpLeaf{"->", {at(5), at(6)}}),
                         Child(OpLeaf{"...", {at(7), at(8), at(9)}}), Child(OpLeaf{"+", {at(3)}})});
  std::vector<TokenTree> out;
  print_to(*n, out);
  ASSERT_EQ(out.size(), 8u);
  const char* chars = "::->...+";
  const bool joint[] = {true, false, true, false, true, true, false, false};
  // The last operator carries column 3 although it is printed after column 9: output follows the
  // order of the children, not their positions.
  const uint32_t cols[] = {1, 2, 5, 6, 7, 8, 9, 3};
  for (size_t i = 0; i < out.size(); ++i) {
    ASSERT_TRUE(out[i].is_punct()) << i;
    EXPECT_EQ(out[i].punct().as_char(), chars[i]) << i;
    EXPECT_EQ(out[i].punct().spacing() == Spacing::Joint, joint[i]) << i;
    EXPECT_EQ(out[i].span(), at(cols[i])) << i;
  }
}

// An operator keeps its text and every span in order, up to seven
// characters, through copies of the leaf and of the child that holds it;
// a longer text is refused.
TEST(TreeOpLeaf, TextAndEverySpanSurviveCopies) {
  // The lengths are 0, 1, 3, 4 and 7, so both ends of the allowed range are covered.
  const std::string_view texts[] = {"", "'", "..=", "<<=>", "...=<<="};
  for (std::string_view text : texts) {
    std::vector<Span> spans;
    for (uint32_t i = 0; i < text.size(); ++i) spans.push_back(at(i));
    OpLeaf leaf(text, spans.data(), spans.size());
    // The size assertion comes before the loop because it indexes the spans; in a lambda it leaves
    // only the lambda, not the whole test.
    auto expect_all = [&](const OpLeaf& o) {
      EXPECT_EQ(o.text.view(), text);
      ASSERT_EQ(o.spans.size(), text.size());
      for (uint32_t i = 0; i < text.size(); ++i) EXPECT_EQ(o.spans[i], at(i)) << text << " " << i;
    };
    expect_all(leaf);
    OpLeaf copy = leaf;
    expect_all(copy);
    // The target starts with other contents of another length, so assignment has to replace both
    // text and spans.
    OpLeaf assigned{"+", {at(9)}};
    assigned = copy;
    expect_all(assigned);
    Child child(leaf);
    ASSERT_TRUE(child.is_op());
    EXPECT_TRUE(child.is_op(text));
    expect_all(child.op());
    Child child_copy = child;
    expect_all(child_copy.op());
    // Overwrites the caller's buffer. A leaf that only pointed into it would now show column 20
    // everywhere.
    spans.assign(spans.size(), at(20));  // the leaf keeps its own spans
    expect_all(leaf);
  }
  EXPECT_THROW(OpLeaf("<<<<<<<<", {}), Panic);
}

TEST(TreePrint, AnOperatorOfFourCharactersPrintsEverySpan) {
  NodePtr n = make_node(NodeKind::TypePath, {Child(OpLeaf{"<<=>", {at(1), at(2), at(3), at(4)}})});
  // The base rewriter replaces nothing, so it serves as a plain deep copy.
  NodePtr copy = Rewriter().rewrite(*n);  // a deep copy: the leaf and its spans copied
  std::vector<TokenTree> out;
  print_to(*copy, out);
  ASSERT_EQ(out.size(), 4u);
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(out[i].span(), at(i + 1)) << i;
    EXPECT_EQ(out[i].punct().spacing() == Spacing::Joint, i < 3) << i;
  }
  // The last span is that of the operator's final character, not of its first or of the whole
  // operator.
  EXPECT_EQ(last_span(*n), at(4));
}

// An exception to the rule that an operator's last character is Alone: `'` is a single character
// and still prints Joint. The parser takes an apostrophe for a lifetime only when it is Joint, so
// printed lifetimes depend on this.
TEST(TreePrint, ApostropheIsAlwaysJoint) {
  NodePtr lt = make_node(NodeKind::Lifetime, {Child(OpLeaf{"'", {at(0)}}), Child(Ident("a", at(1)))});
  std::vector<TokenTree> out;
  print_to(*lt, out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].punct().spacing(), Spacing::Joint);
  EXPECT_EQ(out[0].span(), at(0));
  EXPECT_EQ(out[1].ident().text(), "a");
  EXPECT_EQ(out[1].span(), at(1));
}

// Rawness has to travel with the identifier: `match` printed without its prefix would come back as
// a keyword.
TEST(TreePrint, IdentifiersKeepRawnessAndSpan) {
  NodePtr n = make_node(NodeKind::TypeInfer, {Child(Ident::new_raw("match", at(4)))});
  std::vector<TokenTree> out;
  print_to(*n, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(out[0].ident().is_raw());
  EXPECT_EQ(out[0].ident().to_string(), "r#match");
  EXPECT_EQ(out[0].span(), at(4));
}

TEST(TreePrint, GroupNodesAreRecreatedWithTheirSpans) {
  // The opening, closing and whole spans all differ, so a printer that derived one from another
  // would fail.
  GroupInfo info{Delimiter::Bracket, at(0), at(9), Span::in_source(0, 10, 1, 0)};
  NodePtr inner = make_node(NodeKind::TypePath, {Child(Ident("u8", at(1)))});
  NodePtr n = make_group_node(NodeKind::TypeSlice, info, {Child(inner)});
  std::vector<TokenTree> out;
  print_to(*n, out);
  ASSERT_EQ(out.size(), 1u);
  ASSERT_TRUE(out[0].is_group());
  const Group& g = out[0].group();
  EXPECT_EQ(g.delimiter(), Delimiter::Bracket);
  EXPECT_EQ(g.span_open(), at(0));
  EXPECT_EQ(g.span_close(), at(9));
  EXPECT_EQ(g.span(), info.whole);
  EXPECT_EQ(flat_text(flatten(g.stream())), "u8");
}

// The uneven blanks matter: tokens made by lexing a normalised text again would have the right
// texts but other columns.
TEST(TreePrint, RawLeavesComeOutAsTheyCameIn) {
  TokenStream input = TokenStream::from_str("m!(a   + 'b, [c])");
  NodePtr ty = type_of("m!(a   + 'b, [c])");
  ASSERT_TRUE(ty);
  auto printed = flatten(to_tokens(*ty));
  auto original = flatten(input);
  ASSERT_EQ(printed.size(), original.size());
  for (size_t i = 0; i < printed.size(); ++i) {
    EXPECT_EQ(printed[i].text, original[i].text);
    EXPECT_EQ(printed[i].span, original[i].span);
    EXPECT_EQ(printed[i].joint, original[i].joint) << i;
  }
}

TEST(TreeSpans, FirstAndLastSpan) {
  // The text has 16 characters, so the closing `>` sits at column 15.
  NodePtr ty = type_of("Vec<(u8, [u16])>");
  ASSERT_TRUE(ty);
  EXPECT_EQ(where(*first_span(*ty)), "1:0");
  EXPECT_EQ(where(*last_span(*ty)), "1:15");
  // A group counts as one tree with its whole span.
  NodePtr tuple = type_of("(u8, u16)");
  ASSERT_TRUE(tuple);
  EXPECT_EQ(first_span(*tuple)->lo(), 0u);
  EXPECT_EQ(first_span(*tuple)->hi(), 9u);
  // Nothing printed: no span; empty children are skipped.
  NodePtr empty = make_node(NodeKind::Bounds, {});
  EXPECT_FALSE(first_span(*empty));
  EXPECT_FALSE(last_span(*empty));
  NodePtr nested = make_node(NodeKind::TypePredicate,
                             {Child(Ident("T", at(0))), Child(OpLeaf{":", {at(1)}}), Child(empty)});
  // The last child prints nothing, so the search has to step back to the `:` at column 1.
  EXPECT_EQ(*last_span(*nested), at(1));
  EXPECT_EQ(*first_span(*nested), at(0));
}

TEST(TreeLookup, FindAndKindNames) {
  NodePtr ty = type_of("Tr<'a, T, 'b>");
  ASSERT_TRUE(ty);
  const Node* seg = ty->find(NodeKind::PathSegment);
  ASSERT_NE(seg, nullptr);
  const Node* args = seg->find(NodeKind::AngleArgs);
  ASSERT_NE(args, nullptr);
  EXPECT_EQ(args->find_all(NodeKind::Lifetime).size(), 2u);
  EXPECT_EQ(args->find_all(NodeKind::TypePath).size(), 1u);
  EXPECT_EQ(args->find(NodeKind::QSelf), nullptr);
  EXPECT_STREQ(kind_name(NodeKind::TypePath), "TypePath");
  EXPECT_STREQ(kind_name(NodeKind::Lifetime), "Lifetime");
  EXPECT_STREQ(kind_name(NodeKind::ExprPath), "ExprPath");
  // Punctuation takes up child slots too: `<` is child 0 and the first lifetime child 1.
  EXPECT_TRUE(args->children[1].is_node(NodeKind::Lifetime));
  EXPECT_FALSE(args->children[1].is_node(NodeKind::TypePath));
  EXPECT_TRUE(args->children[0].is_op("<"));
}

// Records the hooked nodes in the order met.
class Recorder : public Visitor {
 public:
  // With false, the path hook does not call `walk_children`, which ends the walk below each path
  // it meets. Lifetimes are descended into either way.
  explicit Recorder(bool descend_paths) : descend_(descend_paths) {}
  void visit_lifetime(const Node& node) override {
    // Child 0 of a lifetime is the apostrophe, child 1 its name.
    seen += "'" + std::string(node.children[1].ident().text()) + " ";
    walk_children(node);
  }
  void visit_type_path(const Node& node) override {
    seen += "P" + std::to_string(node.children.size()) + " ";
    if (descend_) walk_children(node);
  }
  std::string seen;

 private:
  bool descend_;
};

TEST(TreeWalk, HooksInSourceOrder) {
  NodePtr ty = type_of("&'x Vec<<T as Tr<'y>>::A, fn(&'z u8)>");
  ASSERT_TRUE(ty);
  Recorder all(true);
  all.visit(*ty);
  // Reading the trace: `'x`, then `Vec` with one segment, then the qualified path with three
  // children (the self part, `::` and `A`), then `T`, `'y`, `'z` and `u8`. `Tr` leaves no `P`
  // because a trait is a `Path`, not a `TypePath`.
  EXPECT_EQ(all.seen, "'x P1 P3 P1 'y 'z P1 ");
  // A hook that does not go on stops the walk below that node.
  Recorder shallow(false);
  shallow.visit(*ty);
  // The walk ends at `Vec`, so nothing from its arguments is recorded.
  EXPECT_EQ(shallow.seen, "'x P1 ");
}

TEST(TreeWalk, MacroBodiesAndAttributeArgumentsAreNotWalked) {
  NodePtr ty = type_of("(m!(&'a T), fn(#[x(&'b U)] &'c V))");
  ASSERT_TRUE(ty);
  Recorder r(true);
  r.visit(*ty);
  // Macro input and attribute arguments are kept as raw tokens, so `'a`, `T`, `'b` and `U` never
  // reach a hook. What remains is `'c` and the path `V`.
  EXPECT_EQ(r.seen, "'c P1 ");
}

// Replaces every lifetime with `'z` at the call site.
class Zed : public Rewriter {
 public:
  // The hook returns a new node instead of changing the one it receives, which lets the test
  // compare the input before and after.
  NodePtr rewrite_lifetime(NodePtr lifetime) override {
    EXPECT_EQ(lifetime->kind, NodeKind::Lifetime);
    ++calls;
    return make_node(NodeKind::Lifetime, {Child(OpLeaf{"'", {Span::call_site()}}),
                                          Child(Ident("z", Span::call_site()))});
  }
  int calls = 0;
};

TEST(TreeRewrite, LifetimesReplacedEverythingElseCopied) {
  std::string text = "&'x (dyn for<'b> Fn(&'b u8) -> m!('q) + 'static)";
  NodePtr ty = type_of(text);
  ASSERT_TRUE(ty);
  std::string before = dump(ty);
  Zed z;
  NodePtr out = z.rewrite(*ty);
  // The four are `'x`, the `'b` declared by the binder, the `'b` used in the reference, and
  // `'static`. The `'q` in the macro body is raw and does not count.
  EXPECT_EQ(z.calls, 4);
  EXPECT_EQ(dump(ty), before);  // the input is untouched
  auto printed = flatten(to_tokens(*out));
  auto original = flatten(TokenStream::from_str(text));
  ASSERT_EQ(printed.size(), original.size());
  std::string text_out;
  for (size_t i = 0; i < printed.size(); ++i) {
    // Finds replaced tokens by looking at the original. A joint apostrophe counts unless the next
    // text is `q`; the bound on `i + 1` keeps the look-ahead inside the list. The name after it is
    // caught by the check that looks one token back.
    bool replaced = original[i].text == "'" && original[i].joint && i + 1 < printed.size() &&
                    original[i + 1].text != "q";
    bool replaced_name = i > 0 && original[i - 1].text == "'" && original[i].text != "q";
    if (replaced || replaced_name) {
      EXPECT_EQ(printed[i].span, Span::call_site()) << i;
    } else {
      EXPECT_EQ(printed[i].span, original[i].span) << i;
      EXPECT_EQ(printed[i].text, original[i].text) << i;
    }
    text_out += printed[i].text + " ";
  }
  // `'q` survives, and `->` appears as two entries because flattening works on single characters.
  EXPECT_EQ(text_out, "& ' z ( dyn for < ' z > Fn ( & ' z u8 ) - > m ! ( ' q ) + ' z ) ");
}

TEST(TreeRewrite, WithoutLifetimesEqualCopy) {
  NodePtr ty = type_of("Vec<[T; 3]>");
  ASSERT_TRUE(ty);
  Rewriter plain;
  NodePtr out = plain.rewrite(*ty);
  // Compares the pointers: even with nothing to replace, the result is a new root and not the
  // shared input.
  EXPECT_NE(out, ty);
  EXPECT_EQ(dump(out), dump(ty));
  auto a = flatten(to_tokens(*out));
  auto b = flatten(to_tokens(*ty));
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i].span, b[i].span);
}

}  // namespace
}  // namespace zarn_derive::syntax
