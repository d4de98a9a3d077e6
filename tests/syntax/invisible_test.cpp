// Invisible groups (macro fragments) in the syntax tree: where the parser
// keeps them, how they print back (with their spans, and with the
// parentheses that keep a fragment's meaning once rustc reads past the
// group), and what the walk, the rewrite, `find` and the spans see.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "syntax/parser.hpp"
#include "tests/syntax/support.hpp"

namespace zarn_derive::syntax {
namespace {

using testing::dump;
using testing::flat_text;
using testing::flatten;
using testing::where;

// Lexes `text`, in which `«...»` marks an invisible group (nested groups
// allowed). The k-th group closed (innermost first, left to right) has the
// span 1:(100 + k) for its open, close and whole span.
class Grouped {
 public:
  explicit Grouped(std::string text) {
    for (;;) {
      size_t close = text.find("\xc2\xbb");
      if (close == std::string::npos) break;
      size_t open = text.rfind("\xc2\xab", close);
      parts_.push_back(text.substr(open + 2, close - open - 2));
      text = text.substr(0, open) + " __g" + std::to_string(parts_.size() - 1) + " " + text.substr(close + 2);
    }
    trees_ = substitute(TokenStream::from_str(text).trees());
  }
  TokenStream stream() const { return TokenStream::from_trees(trees_); }

 private:
  std::vector<TokenTree> substitute(const std::vector<TokenTree>& in) const {
    std::vector<TokenTree> out;
    for (const TokenTree& t : in) {
      if (t.is_ident() && t.ident().text().substr(0, 3) == "__g") {
        uint32_t k = static_cast<uint32_t>(std::stoul(std::string(t.ident().text().substr(3))));
        Group g(Delimiter::None, TokenStream::from_trees(substitute(TokenStream::from_str(parts_[k]).trees())));
        Span s = Span::in_source(100 + k, 101 + k, 1, 100 + k);
        g.set_spans(s, s, s);
        out.emplace_back(std::move(g));
      } else if (t.is_group()) {
        const Group& old = t.group();
        Group g(old.delimiter(), TokenStream::from_trees(substitute(old.stream().trees())));
        g.set_spans(old.span_open(), old.span_close(), old.span());
        out.emplace_back(std::move(g));
      } else {
        out.push_back(t);
      }
    }
    return out;
  }

  std::vector<std::string> parts_;
  std::vector<TokenTree> trees_;
};

// The printed tokens separated by blanks (none after a Joint punctuation),
// invisible groups as `«` `»` with the column of their open span.
std::string marked(const std::vector<TokenTree>& trees) {
  std::string out;
  bool joint = false;
  for (const TokenTree& t : trees) {
    if (!out.empty() && !joint) out += " ";
    joint = t.is_punct() && t.punct().spacing() == Spacing::Joint;
    if (!t.is_group()) {
      out += t.to_string();
      continue;
    }
    const Group& g = t.group();
    const char* open = "(";
    const char* close = ")";
    switch (g.delimiter()) {
      case Delimiter::Parenthesis: break;
      case Delimiter::Brace: open = "{"; close = "}"; break;
      case Delimiter::Bracket: open = "["; close = "]"; break;
      case Delimiter::None: open = "\xc2\xab"; close = "\xc2\xbb"; break;
    }
    out += open;
    if (g.delimiter() == Delimiter::None) out += std::to_string(g.span_open().column()) + ":";
    std::string inner = marked(g.stream().trees());
    if (!inner.empty()) out += " " + inner + " ";
    out += close;
  }
  return out;
}

NodePtr parsed_type(std::string text) {
  ParseResult<NodePtr> r = parse_type(Grouped(std::move(text)).stream());
  if (!r.ok()) {
    ADD_FAILURE() << r.error().display();
    return nullptr;
  }
  return r.value();
}

NodePtr parsed_predicate(std::string text) {
  ParseResult<NodePtr> r = parse_where_predicate(Grouped(std::move(text)).stream());
  if (!r.ok()) {
    ADD_FAILURE() << r.error().display();
    return nullptr;
  }
  return r.value();
}

struct PrintCase {
  const char* input;    // a type, with «» for invisible groups
  const char* printed;  // `marked` of the printed tree
  const char* read;     // the text the local printer (and so rustc) reads
};

void PrintTo(const PrintCase& c, std::ostream* os) { *os << c.input; }

class PrintedBack : public ::testing::TestWithParam<PrintCase> {};

TEST_P(PrintedBack, KeepsEveryGroupAndTheFragmentsMeaning) {
  const PrintCase& c = GetParam();
  NodePtr t = parsed_type(c.input);
  ASSERT_TRUE(t);
  std::vector<TokenTree> out = to_tokens(*t).trees();
  EXPECT_EQ(marked(out), c.printed);
  EXPECT_EQ(TokenStream::from_trees(out).to_string(), c.read);
}

INSTANTIATE_TEST_SUITE_P(
    Fragments, PrintedBack,
    ::testing::Values(
        // An expression operand that is no single operand: in parentheses.
        PrintCase{"[u8; «1 + 2» * 2]", "[ u8 ; «100: ( 1 + 2 ) » * 2 ]", "[u8; (1 + 2) * 2]"},
        PrintCase{"[u8; -«1 + 2» + 4]", "[ u8 ; - «100: ( 1 + 2 ) » + 4 ]", "[u8; - (1 + 2) + 4]"},
        PrintCase{"[u8; «a as u8» < b]", "[ u8 ; «100: ( a as u8 ) » < b ]", "[u8; (a as u8) < b]"},
        PrintCase{"[u8; «-1».pow(2)]", "[ u8 ; «100: ( - 1 ) » . pow ( 2 ) ]", "[u8; (- 1).pow(2)]"},
        PrintCase{"[u8; ««1 + 2»» * 2]", "[ u8 ; «101: «100: ( 1 + 2 ) » » * 2 ]", "[u8; (1 + 2) * 2]"},
        // A single operand, or a whole expression: as it came.
        PrintCase{"[u8; «N» * «2»]", "[ u8 ; «100: N » * «101: 2 » ]", "[u8; N * 2]"},
        PrintCase{"[u8; «1 + 2»]", "[ u8 ; «100: 1 + 2 » ]", "[u8; 1 + 2]"},
        PrintCase{"[u8; { «1 + 2» }]", "[ u8 ; { «100: 1 + 2 » } ]", "[u8; { 1 + 2 }]"},
        PrintCase{"[u8; f(«1 + 2»)]", "[ u8 ; f ( «100: 1 + 2 » ) ]", "[u8; f(1 + 2)]"},
        // A trait object with `+`: in parentheses wherever it stands.
        PrintCase{"&'a «dyn Fn() + Send»", "& 'a «100: ( dyn Fn () + Send ) »", "& 'a (dyn Fn() + Send)"},
        PrintCase{"Box<«dyn A + 'x»>", "Box < «100: ( dyn A + 'x ) » >", "Box < (dyn A + 'x) >"},
        PrintCase{"&«impl A + B»", "& «100: ( impl A + B ) »", "& (impl A + B)"},
        PrintCase{"&«dyn A»", "& «100: dyn A »", "& dyn A"},
        PrintCase{"&«Vec<u8>»", "& «100: Vec < u8 > »", "& Vec < u8 >"},
        // An expression as a generic argument: in braces, unless a literal,
        // a block or a path.
        PrintCase{"S<«N + 1», «4», «-1», «{ 3 }», «u8»>",
                  "S < «100: { N + 1 } » , «101: 4 » , «102: - 1 » , «103: { 3 } » , «104: u8 » >",
                  "S < { N + 1 }, 4, - 1, { 3 }, u8 >"},
        PrintCase{"dyn Tr<X = «1 + 1»>", "dyn Tr < X = «100: { 1 + 1 } » >", "dyn Tr < X = { 1 + 1 } >"},
        // Patterns behind `&`.
        PrintCase{"[u8; match x { &«1..=5» | &«2 | 4» => 1, _ => 2 }]",
                  "[ u8 ; match x { & «100: ( 1 ..= 5 ) » | & «101: ( 2 | 4 ) » => 1 , _ => 2 } ]",
                  "[u8; match x { & (1 ..= 5) | & (2 | 4) => 1, _ => 2 }]"},
        // Lifetimes and paths: the group around the node.
        PrintCase{"&«'x» a::B<«'y»>", "& «100: 'x » a :: B < «101: 'y » >", "& 'x a :: B < 'y >"},
        PrintCase{"dyn «Tr» + «'x»", "dyn «100: Tr » + «101: 'x »", "dyn Tr + 'x"},
        // Groups nested deeper than a cursor keeps in place.
        PrintCase{"&«««««'x»»»»» u8", "& «104: «103: «102: «101: «100: 'x » » » » » u8", "& 'x u8"},
        PrintCase{"Vec<««««««u8»»»»»»>", "Vec < «105: «104: «103: «102: «101: «100: u8 » » » » » » >",
                  "Vec < u8 >"},
        PrintCase{"[u8; «««««1 + 2»»»»» * 2]", "[ u8 ; «104: «103: «102: «101: «100: ( 1 + 2 ) » » » » » * 2 ]",
                  "[u8; (1 + 2) * 2]"}));

TEST(InvisibleGroups, ParensCarryTheGroupsSpans) {
  NodePtr t = parsed_type("[u8; «1 + 2» * 2]");
  ASSERT_TRUE(t);
  std::vector<TokenTree> out = to_tokens(*t).trees();
  std::vector<TokenTree> array = out[0].group().stream().trees();
  const Group& group = array.at(2).group();
  ASSERT_EQ(group.delimiter(), Delimiter::None);
  std::vector<TokenTree> inside = group.stream().trees();
  const Group& paren = inside.at(0).group();
  EXPECT_EQ(paren.delimiter(), Delimiter::Parenthesis);
  EXPECT_EQ(where(paren.span_open()), "1:100");
  EXPECT_EQ(where(paren.span_close()), "1:100");
  EXPECT_EQ(where(paren.span()), "1:100");
}

TEST(InvisibleGroups, FragmentsAreRecordedOnTheirNodes) {
  NodePtr t = parsed_type("&«'x» «a::B»");
  ASSERT_TRUE(t);
  // The tree reads as without the groups.
  EXPECT_EQ(dump(t), "TypeRef(& Lifetime(' x) TypeGroup(TypePath(PathSegment(a) :: PathSegment(B))))");
  const Node* lifetime = t->find(NodeKind::Lifetime);
  ASSERT_TRUE(lifetime);
  ASSERT_EQ(lifetime->invisible.size(), 1u);
  EXPECT_EQ(where(lifetime->invisible[0].open), "1:100");
  EXPECT_EQ(lifetime->invisible[0].delimiter, Delimiter::None);
  EXPECT_EQ(where(*first_span(*lifetime)), "1:100");
  EXPECT_EQ(where(*last_span(*t)), "1:101");

  // A group that holds more than the lifetime is looked through.
  NodePtr more = parsed_type("dyn A + «'x + 'y»");
  ASSERT_TRUE(more);
  for (const Node* l : more->find(NodeKind::Bounds)->find_all(NodeKind::Lifetime)) {
    EXPECT_TRUE(l->invisible.empty());
  }
  EXPECT_EQ(marked(to_tokens(*more).trees()), "dyn A + 'x + 'y");
}

TEST(InvisibleGroups, BoundsAndPredicates) {
  NodePtr p = parsed_predicate("«T»: «Clone» + «'x» + Tr<«'y», «N + 1»>");
  ASSERT_TRUE(p);
  EXPECT_EQ(dump(p),
            "TypePredicate(TypeGroup(TypePath(PathSegment(T))) : Bounds(TraitBound(Path(PathSegment(Clone))) + "
            "Lifetime(' x) + TraitBound(Path(PathSegment(Tr AngleArgs(< Lifetime(' y) , "
            "ConstArg(ExprGroup(ExprBinary(ExprPath(PathSegment(N)) + ExprLit(1)))) >))))))");
  EXPECT_EQ(marked(to_tokens(*p).trees()),
            "«100: T » : «101: Clone » + «102: 'x » + Tr < «103: 'y » , «104: { N + 1 } » >");
}

// A lifetime replaced by the rewrite stays inside the groups it stood in.
class ToStatic : public Rewriter {
 public:
  NodePtr rewrite_lifetime(NodePtr) override {
    return make_node(NodeKind::Lifetime, {Child(OpLeaf{"'", {Span::call_site()}}),
                                          Child(Ident("static", Span::call_site()))});
  }
};

class Lifetimes : public Visitor {
 public:
  void visit_lifetime(const Node& node) override { seen.push_back(node.invisible.size()); }
  std::vector<size_t> seen;
};

TEST(InvisibleGroups, WalkAndRewriteSeeTheGroupedLifetime) {
  NodePtr t = parsed_type("&«'x» (&'y u8, &««'z»» u8)");
  ASSERT_TRUE(t);
  Lifetimes walk;
  walk.visit(*t);
  EXPECT_EQ(walk.seen, (std::vector<size_t>{1, 0, 2}));
  ToStatic to_static;
  NodePtr out = to_static.rewrite(*t);
  EXPECT_EQ(marked(to_tokens(*out).trees()),
            "& «100: 'static » ( & 'static u8 , & «102: «101: 'static » » u8 )");
}

TEST(InvisibleGroups, AttributeContentsVisibilityAndConstArgumentsOfAnItem) {
  ParseResult<DeriveItem> r = parse_derive_item(
      Grouped("#[«zarn(prove_covariance_manually)»] #[«doc = \"d\"»] «pub(crate)» struct "
              "S<«'x», T: Len<«4»> + «a::Tr»>(«pub» &«'x» T, [u8; «N» * 2]);")
          .stream());
  ASSERT_TRUE(r.ok()) << r.error().display();
  const DeriveItem& item = r.value();
  ASSERT_EQ(item.attrs.size(), 2u);
  EXPECT_EQ(item.attrs[0].form, ItemAttribute::Form::List);
  ASSERT_EQ(item.attrs[0].path.size(), 1u);
  EXPECT_EQ(item.attrs[0].path[0].text(), "zarn");
  EXPECT_EQ(item.attrs[0].list->stream().to_string(), "prove_covariance_manually");
  EXPECT_EQ(item.attrs[1].form, ItemAttribute::Form::NameValue);
  EXPECT_EQ(marked(to_tokens(*item.attrs[0].node).trees()),
            "# [ «100: zarn ( prove_covariance_manually ) » ]");
  // `find` looks into the attribute's Invisible node.
  const Node* body = item.attrs[0].node->find(NodeKind::AttrBody);
  ASSERT_TRUE(body);
  EXPECT_TRUE(body->find(NodeKind::Path));
  EXPECT_EQ(body->find_all(NodeKind::Path).size(), 1u);
  ASSERT_TRUE(item.vis);
  ASSERT_EQ(item.vis->invisible.size(), 1u);
  EXPECT_EQ(where(item.vis->invisible[0].open), "1:102");
  ASSERT_EQ(item.generics.params.size(), 2u);
  EXPECT_EQ(item.generics.params[0].lifetime->invisible.size(), 1u);
  ASSERT_EQ(item.generics.params[1].bounds.size(), 2u);
  EXPECT_EQ(marked(to_tokens(*item.generics.params[1].node).trees()),
            "T : Len < «104: 4 » > + «105: a :: Tr »");
  ASSERT_EQ(item.fields.fields.size(), 2u);
  EXPECT_TRUE(item.fields.fields[0].vis);
  EXPECT_EQ(where(*first_span(*item.fields.fields[0].node)), "1:106");
  EXPECT_EQ(marked(to_tokens(*item.fields.fields[1].type).trees()), "[ u8 ; «108: N » * 2 ]");
}

TEST(InvisibleGroups, EmptyGroupsAndLoneIdentifiersAreLookedThrough) {
  ParseResult<DeriveItem> r = parse_derive_item(Grouped("«» struct «S» { «» a: u8 }").stream());
  ASSERT_TRUE(r.ok()) << r.error().display();
  EXPECT_FALSE(r.value().vis);
  EXPECT_EQ(r.value().name.text(), "S");
  EXPECT_FALSE(r.value().fields.fields[0].vis);
}

}  // namespace
}  // namespace zarn_derive::syntax

namespace zarn_derive::syntax {
namespace {

// Groups nested inside one another that hold no whole expression (`1 +`
// before a `2` outside them): each is tried once, not once per reader of an
// operand at every level (which would take 3^depth tries).
TEST(InvisibleGroups, NestedGroupsWithoutAWholeExpressionAreTriedOnce) {
  const int depth = 40;
  std::string text = "[u8; ";
  for (int i = 0; i < depth; ++i) text += "\xc2\xab";
  text += "1 +";
  for (int i = 0; i < depth; ++i) text += "\xc2\xbb";
  text += " 2]";
  NodePtr t = parsed_type(text);
  ASSERT_TRUE(t);
  EXPECT_EQ(TokenStream::from_trees(to_tokens(*t).trees()).to_string(), "[u8; 1 + 2]");
}

}  // namespace
}  // namespace zarn_derive::syntax
