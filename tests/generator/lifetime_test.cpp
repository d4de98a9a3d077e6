// Lifetime substitution: which lifetimes are replaced, what stays as written,
// and the spans of the result.

#include <gtest/gtest.h>

#include "host/panic.hpp"
#include "generator/lifetime.hpp"
#include "tests/support/flat_tokens.hpp"

namespace zarn_derive {
namespace {

using testing::flatten;
using testing::FlatToken;
using testing::printed;
using testing::render;
using testing::render_source;
using testing::type_of;

// One table row, read by check_substitution: the parsed input is rewritten and compared with the
// parsed expected text, while the count is compared with spans. The count is needed because text
// alone misses a lifetime replaced by an identical one, such as 'static by 'static.
struct SubstCase {
  const char* input;
  const char* expected;
  int replaced;  // lifetime occurrences that become the replacement
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SubstCase. Without it, a failing row would be shown as raw bytes instead of the type under test.
void PrintTo(const SubstCase& c, std::ostream* os) { *os << c.input; }

// Holds no state; it only binds the parameter type, so that the three tables below feed one
// TEST_P. Their runs are named Types/SubstituteA, Binders/SubstituteA and Expressions/SubstituteA,
// apart from the plain TESTs that reuse the name SubstituteA and get no parameter.
class SubstituteA : public ::testing::TestWithParam<SubstCase> {};

// Compares the rewritten type with the expected text (both printed by the tree
// printer), then checks spans token by token against the input: exactly the
// replaced lifetimes carry the call-site span, every other token keeps its
// input span, and the input is unchanged.
syntax::NodePtr predicate_of(std::string_view text) {
  ParseResult<syntax::NodePtr> r = syntax::parse_where_predicate(TokenStream::from_str(text));
  // ADD_FAILURE rather than an ASSERT macro, since those return void and this function returns a
  // node. The null result then stops check_substitution at its own assertion.
  if (!r.ok()) ADD_FAILURE() << "predicate does not parse: " << text << ": " << r.error().debug();
  return r.ok() ? r.value() : nullptr;
}

using Parse = syntax::NodePtr (*)(std::string_view);

// Shared by the tests for types and for where predicates, which differ only in the parser passed
// in. The name is the replacement's without its apostrophe, because it is matched against a single
// identifier token.
void check_substitution(const SubstCase& c, syntax::NodePtr lifetime, std::string_view name,
                        Parse parse = type_of) {
  syntax::NodePtr in = parse(c.input);
  syntax::NodePtr want = parse(c.expected);
  // A failed ASSERT leaves only this helper, so callers that loop over cases still go on to the
  // next one.
  ASSERT_TRUE(in && want);
  // Taken before the rewrite, so that a change made in place to the input tree shows up when the
  // same tree is printed again below.
  std::vector<FlatToken> before = flatten(printed(*in));

  syntax::NodePtr out = replace_lifetime(in, std::move(lifetime));
  ASSERT_TRUE(out);
  // Both sides go through the parser and the printer, so the spacing used in the expected literal
  // does not matter.
  EXPECT_EQ(render(printed(*out)), render(printed(*want))) << c.input;
  EXPECT_EQ(flatten(printed(*in)), before) << "input changed: " << c.input;

  std::vector<FlatToken> after = flatten(printed(*out));
  // Has to be fatal, because the loop indexes both vectors with the same i. Equal sizes are
  // expected since a lifetime is two tokens whatever its name, so a replacement neither adds nor
  // removes any.
  ASSERT_EQ(after.size(), before.size()) << c.input;
  int call_site_tokens = 0;
  for (std::size_t i = 0; i < after.size(); ++i) {
    if (after[i].span == Span::call_site()) {
      ++call_site_tokens;
      bool apostrophe = after[i].text == "'" && after[i].joint;
      // The name counts only directly after an apostrophe that is itself at the call site. An
      // ordinary identifier spelled like the replacement, or a new name behind an old apostrophe,
      // therefore fails. The test on i guards the look back at the previous token.
      bool name_after = i > 0 && after[i].text == name && after[i - 1].text == "'" &&
                        after[i - 1].span == Span::call_site();
      EXPECT_TRUE(apostrophe || name_after) << c.input << ": token " << i << " " << after[i].text;
    } else {
      // Compares the whole token with the one at the same position in the input, so a token that
      // was rebuilt with the right text but another span is caught here.
      EXPECT_EQ(after[i], before[i]) << c.input << ": token " << i;
    }
  }
  // Each replaced lifetime gives an apostrophe and a name. For <T as Tr<'x>>::Out<'y> the row says
  // 2, so 4 call-site tokens are expected; a lifetime skipped by the rewrite lowers the sum.
  EXPECT_EQ(call_site_tokens, 2 * c.replaced) << c.input;
}

TEST_P(SubstituteA, ReplacesParsedLifetimesOnly) { check_substitution(GetParam(), custom_lt("'a"), "a"); }

// Covers plain positions. Elided lifetimes, as in &T or Fn(&u8) -> &u8, are not filled in, and the
// tokens of macro calls and attributes stay as written. A use<'x> list is rewritten along with the
// type it belongs to.
INSTANTIATE_TEST_SUITE_P(
    Types, SubstituteA,
    ::testing::Values(
        SubstCase{"&'x [T]", "&'a [T]", 1},
        SubstCase{"&'x mut T", "&'a mut T", 1},
        SubstCase{"&'static str", "&'a str", 1},
        SubstCase{"Cow<'_, str>", "Cow<'a, str>", 1},
        SubstCase{"&T", "&T", 0},
        SubstCase{"Box<dyn Tr>", "Box<dyn Tr>", 0},
        SubstCase{"Box<dyn Fn(&u8) -> &u8 + 'x>", "Box<dyn Fn(&u8) -> &u8 + 'a>", 1},
        SubstCase{"<T as Tr<'x>>::Out<'y>", "<T as Tr<'a>>::Out<'a>", 2},
        SubstCase{"m!(&'x u8)", "m!(&'x u8)", 0},
        SubstCase{"impl Iterator<Item = &'x u8> + use<'x>", "impl Iterator<Item = &'a u8> + use<'a>", 2},
        SubstCase{"Vec<T>", "Vec<T>", 0},
        SubstCase{"fn(#[attr(&'x u8)] &'y u8)", "fn(#[attr(&'x u8)] &'a u8)", 1}));

// A `for<...>` binder's lifetimes stay as declared and used within its scope
// (fn pointer type, trait bound); lifetimes free there, bounds of the binder's
// own parameters included, are replaced, and so is a bound name once its scope
// has ended.
INSTANTIATE_TEST_SUITE_P(
    Binders, SubstituteA,
    ::testing::Values(
        SubstCase{"for<'b> fn(&'b u8) -> &'b u8", "for<'b> fn(&'b u8) -> &'b u8", 0},
        SubstCase{"Box<dyn for<'b> Fn(&'b u8) -> &'x u8>", "Box<dyn for<'b> Fn(&'b u8) -> &'a u8>", 1},
        SubstCase{"Wrap<'x, for<'b> fn(&'b T)>", "Wrap<'a, for<'b> fn(&'b T)>", 1},
        SubstCase{"dyn for<'x: 'y> Tr<'x> + 'y", "dyn for<'x: 'a> Tr<'x> + 'a", 2},
        SubstCase{"for<'b, 'c> fn(&'b u8, Cow<'c, str>, &'_ u8) -> &'static u8",
                  "for<'b, 'c> fn(&'b u8, Cow<'c, str>, &'_ u8) -> &'a u8", 1},
        // `'_` names a lifetime of the scope it is in: the function pointer's
        // or the `Fn` bound's; outside any such scope it is replaced.
        SubstCase{"(fn(&'_ u8), Box<dyn Fn(&'_ u8) + '_>, Cow<'_, str>)",
                  "(fn(&'_ u8), Box<dyn Fn(&'_ u8) + 'a>, Cow<'a, str>)", 2},
        SubstCase{"for<'b> fn(&'b u8, Box<dyn for<'c> Fn(&'b u8, &'c u8) -> &'x u8>) -> &'c u8",
                  "for<'b> fn(&'b u8, Box<dyn for<'c> Fn(&'b u8, &'c u8) -> &'a u8>) -> &'a u8", 2},
        SubstCase{"(for<'b> fn(&'b u8), &'b u8)", "(for<'b> fn(&'b u8), &'a u8)", 1},
        SubstCase{"impl for<'b> Tr<'b> + 'x + use<'x>", "impl for<'b> Tr<'b> + 'a + use<'a>", 2},
        SubstCase{"Box<dyn (for<'b> Tr<&'b u8, 'x>) + 'x>", "Box<dyn (for<'b> Tr<&'b u8, 'a>) + 'a>", 2},
        SubstCase{"&'x dyn for<'b> Fn(&'b u8) -> m!(&'b u8)", "&'a dyn for<'b> Fn(&'b u8) -> m!(&'b u8)",
                  1}));

// Expressions in a type (array lengths, const arguments) are kept as written:
// labels, `break`/`continue` targets, `let` types, paths, nested items. The
// types around them are still rewritten.
INSTANTIATE_TEST_SUITE_P(
    Expressions, SubstituteA,
    ::testing::Values(
        SubstCase{"[u8; { let r: &'x u8 = &0; 1 }]", "[u8; { let r: &'x u8 = &0; 1 }]", 0},
        SubstCase{"[u8; { 'l: loop { break 'l 1 } }]", "[u8; { 'l: loop { break 'l 1 } }]", 0},
        SubstCase{"[u8; { 'l: loop { continue 'l; } }]", "[u8; { 'l: loop { continue 'l; } }]", 0},
        SubstCase{"[u8; { let s: &'static str = \"ab\"; s.len() }]",
                  "[u8; { let s: &'static str = \"ab\"; s.len() }]", 0},
        SubstCase{"[u8; f::<'x>()]", "[u8; f::<'x>()]", 0},
        SubstCase{"[u8; { fn g<'x, T: 'x>(_: &'x T) where 'x: 'y {} 1 }]",
                  "[u8; { fn g<'x, T: 'x>(_: &'x T) where 'x: 'y {} 1 }]", 0},
        SubstCase{"[u8; { struct S; impl S { fn f(&'x self) {} fn g(&self) {} } 1 }]",
                  "[u8; { struct S; impl S { fn f(&'x self) {} fn g(&self) {} } 1 }]", 0},
        SubstCase{"[u8; { let f = for<'c> |x: &'c u8| -> &'c u8 { x }; 1 }]",
                  "[u8; { let f = for<'c> |x: &'c u8| -> &'c u8 { x }; 1 }]", 0},
        SubstCase{"[u8; { m!(&'x u8); let _: &'y u8; 1 }]", "[u8; { m!(&'x u8); let _: &'y u8; 1 }]", 0},
        SubstCase{"[&'x u8; 3]", "[&'a u8; 3]", 1},
        SubstCase{"&'x [Cow<'x, str>; { 'l: loop { break 'l 2 } }]",
                  "&'a [Cow<'a, str>; { 'l: loop { break 'l 2 } }]", 2},
        SubstCase{"Foo<'x, { 3 }>", "Foo<'a, { 3 }>", 1},
        SubstCase{"Foo<'x, 3, -1, true>", "Foo<'a, 3, -1, true>", 1},
        SubstCase{"Foo<'x, { let s: &'x str = \"ab\"; s.len() }>",
                  "Foo<'a, { let s: &'x str = \"ab\"; s.len() }>", 1},
        SubstCase{"dyn Tr<'x, N = { 'l: loop { break 'l 1 } }>", "dyn Tr<'a, N = { 'l: loop { break 'l 1 } }>",
                  1},
        SubstCase{"fn([&'x u8; { 'l: { break 'l 4 } }]) -> Foo<{ [0u8; 1].len() }, 'y>",
                  "fn([&'a u8; { 'l: { break 'l 4 } }]) -> Foo<{ [0u8; 1].len() }, 'a>", 2}));

// Repeats a few cases with 'static as the replacement. In the last one the text is the same before
// and after, so only its two call-site tokens show that the lifetime was replaced.
TEST(SubstituteStatic, ReplacesWithStatic) {
  for (const SubstCase& c : {SubstCase{"Wrap<'x, T>", "Wrap<'static, T>", 1},
                             SubstCase{"for<'b> fn(&'b u8)", "for<'b> fn(&'b u8)", 0},
                             SubstCase{"for<'b> fn(&'b u8) -> &'b u8", "for<'b> fn(&'b u8) -> &'b u8", 0},
                             SubstCase{"Box<dyn for<'b> Fn(&'b u8) -> &'x u8>",
                                       "Box<dyn for<'b> Fn(&'b u8) -> &'static u8>", 1},
                             SubstCase{"[u8; { 'l: loop { break 'l 1 } }]", "[u8; { 'l: loop { break 'l 1 } }]", 0},
                             SubstCase{"&'static str", "&'static str", 1}}) {
    // The lifetime is made anew for every case because check_substitution takes it by value and
    // moves it into the rewrite.
    check_substitution(c, static_lt(), "static");
  }
}

// A where predicate's binder scopes over its type and its bounds.
TEST(SubstituteA, WherePredicateBinders) {
  // In the third case 'b belongs to the whole predicate and stays, while 'c ends with the bound
  // that declares it. The 'c in Other<'x, 'c> is thus free and replaced together with 'x, which
  // makes 2.
  for (const SubstCase& c : {
           SubstCase{"for<'b> &'b T: Tr<'b> + 'x", "for<'b> &'b T: Tr<'b> + 'a", 1},
           SubstCase{"for<'b> F: Fn(&'b u8) -> &'x u8", "for<'b> F: Fn(&'b u8) -> &'a u8", 1},
           SubstCase{"for<'b> T: for<'c> Tr<'b, 'c> + Other<'x, 'c>",
                     "for<'b> T: for<'c> Tr<'b, 'c> + Other<'a, 'a>", 2},
           SubstCase{"Wrap<'x>: for<'b> Tr<'b>", "Wrap<'a>: for<'b> Tr<'b>", 1},
           SubstCase{"[u8; { 'l: loop { break 'l 1 } }]: Tr<'x>", "[u8; { 'l: loop { break 'l 1 } }]: Tr<'a>", 1},
       }) {
    check_substitution(c, custom_lt("'a"), "a", predicate_of);
  }
}

// One rewriter over several types: binder scopes and the expression rule start
// afresh each time.
TEST(SubstituteA, RewriterStartsAfreshForEachType) {
  // A single rewriter is kept for both types on purpose; the replace_lifetime function used
  // elsewhere would not show state carried from one type to the next.
  ReplaceLifetime rewriter(custom_lt("'a"));
  syntax::NodePtr bare = type_of("for<'b> fn(&'b u8)");
  // Uses the name that the first type bound. If that binder were still in scope after the first
  // rewrite, this 'b would stay instead of becoming 'a, so the order of the two rewrites matters.
  syntax::NodePtr free = type_of("&'b [u8; { 'l: loop { break 'l 1 } }]");
  ASSERT_TRUE(bare && free);
  EXPECT_EQ(render(printed(*rewriter.rewrite(*bare))), render_source("for<'b> fn(&'b u8)"));
  EXPECT_EQ(render(printed(*rewriter.rewrite(*free))),
            render_source("&'a [u8; { 'l: loop { break 'l 1 } }]"));
}

// The field's type in `Output`: the item's lifetime becomes `'a`, `'static`
// and the lifetimes of the field's binders stay. The runtime's form: every
// lifetime in a reference's referent is `'static`, the others `'a`.
TEST(SubstituteA, KeepingStaticAndByPosition) {
  // One input with the expected result of each of the two variants, so a row shows directly where
  // they differ.
  struct Pair {
    const char* input;
    const char* keeping_static;
    const char* by_position;
  };
  // In &'x &'x T the outer lifetime is in no referent and becomes 'a in both variants; the inner
  // one lies in the outer reference's referent, so the second variant makes it 'static. For a
  // &'static str outside any reference it is the reverse: the first variant keeps it and the
  // second writes 'a. Names bound by for<'b>, and '_ inside a function pointer, stay in both.
  for (const Pair& c : {
           Pair{"(&'x u8, &'static str)", "(&'a u8, &'static str)", "(&'a u8, &'a str)"},
           Pair{"&'x &'x T", "&'a &'a T", "&'a &'static T"},
           Pair{"&'x (T, &'static str, Cow<'x, str>)", "&'a (T, &'static str, Cow<'a, str>)",
                "&'a (T, &'static str, Cow<'static, str>)"},
           Pair{"Option<&'x mut &'x [&'x u8]>", "Option< &'a mut &'a [&'a u8]>",
                "Option< &'a mut &'static [&'static u8]>"},
           Pair{"(&'x u8, for<'b> fn(&'b u8, &'_ u8) -> &'static u8)",
                "(&'a u8, for<'b> fn(&'b u8, &'_ u8) -> &'static u8)",
                "(&'a u8, for<'b> fn(&'b u8, &'_ u8) -> &'a u8)"},
           Pair{"&'x dyn for<'b> Fn(&'b u8) -> &'x u8", "&'a dyn for<'b> Fn(&'b u8) -> &'a u8",
                "&'a dyn for<'b> Fn(&'b u8) -> &'static u8"},
           Pair{"[&'x u8; { let s: &'static str = \"\"; 1 }]", "[&'a u8; { let s: &'static str = \"\"; 1 }]",
                "[&'a u8; { let s: &'static str = \"\"; 1 }]"},
       }) {
    syntax::NodePtr in = type_of(c.input);
    ASSERT_TRUE(in) << c.input;
    EXPECT_EQ(render(printed(*replace_lifetime_keeping_static(in, custom_lt("'a")))),
              render_source(c.keeping_static))
        << c.input;
    // Takes two lifetimes, first the one for places outside every referent, then the one for
    // places within. It reads the same tree as the call above, which relies on that call having
    // left its input alone.
    EXPECT_EQ(render(printed(*replace_lifetime_outside_referents(in, custom_lt("'a"), static_lt()))),
              render_source(c.by_position))
        << c.input;
  }
}

// Where a field type writes its lifetimes, for the choice of the proof.
TEST(LifetimeSites, OfFieldTypes) {
  // One bit per field of LifetimeSites, so that a row can state its full set of findings as a
  // single number, joined with |.
  enum : unsigned {
    kStaticOut = 1,
    kBinderOut = 2,
    kInReferent = 4,
    kStaticUnsure = 8,
    kElided = 16,
    kObject = 32,
    kProjection = 64,
  };
  struct Case {
    const char* type;
    unsigned sites;
  };
  // Neighbouring rows differ in one detail. A 'static behind &'x is not unsure directly, or
  // through tuples, arrays and raw pointers, but is within a function pointer, Option or a further
  // &mut. A bare dyn Tr right behind a reference sets kObject, even in parentheses; adding + 'x
  // gives kInReferent instead, and a Box between gives 0. A projection inside an array length does
  // not count.
  for (const Case& c : {
           Case{"&'x u8", 0},
           Case{"(&'x u8, &'static str)", kStaticOut},
           Case{"&'static str", kStaticOut},
           Case{"&'x &'static str", kInReferent},
           Case{"&'x (u8, [&'static str; 2], *const &'static u8)", kInReferent},
           Case{"&'x fn(&'static str)", kInReferent | kStaticUnsure},
           Case{"&'x Option<&'static str>", kInReferent | kStaticUnsure},
           Case{"&'x &'x mut &'static u8", kInReferent | kStaticUnsure},
           Case{"&'x &'x T", kInReferent},
           Case{"Option<for<'b> fn(&'b u8)>", kBinderOut},
           Case{"(fn(&u8), u8)", kBinderOut},
           Case{"fn(&'x u8)", 0},
           Case{"fn() -> Vec<u8>", 0},
           Case{"fn(&'_ u8)", kBinderOut | kElided},
           Case{"&'x fn(&'_ u8)", kElided},
           Case{"Box<dyn Tr>", kBinderOut},
           Case{"&'x dyn Tr", kObject},
           Case{"&'x (dyn Tr)", kObject},
           Case{"&'x (dyn Tr + 'x)", kInReferent},
           Case{"&'x Box<dyn Tr>", 0},
           Case{"<I as Iterator>::Item", kProjection},
           Case{"[u8; { let s: &'static str = \"\"; <T as Tr>::N }]", 0},
       }) {
    syntax::NodePtr ty = type_of(c.type);
    ASSERT_TRUE(ty) << c.type;
    const LifetimeSites s = lifetime_sites(*ty);
    const unsigned got = (s.static_outside_referent ? kStaticOut : 0u) |
                         (s.binder_part_outside_referent ? kBinderOut : 0u) |
                         (s.lifetime_in_referent ? kInReferent : 0u) |
                         (s.static_in_referent_unsure ? kStaticUnsure : 0u) |
                         (s.elided_in_binder ? kElided : 0u) | (s.object_lifetime_of_reference ? kObject : 0u) |
                         (s.projection ? kProjection : 0u);
    // Compares the whole set at once, so a flag that is set without being listed fails just like
    // one that is missing; a row with 0 demands that all seven are false.
    EXPECT_EQ(got, c.sites) << c.type;
  }
}

// Even when nothing is replaced the result is a new node: the tokens and spans are equal, but the
// final check compares the pointers, not the contents.
TEST(SubstituteA, VecComesBackEqualWithItsSpans) {
  syntax::NodePtr in = type_of("Vec<T>");
  ASSERT_TRUE(in);
  syntax::NodePtr out = replace_lifetime(in, custom_lt("'a"));
  EXPECT_EQ(flatten(printed(*out)), flatten(printed(*in)));
  EXPECT_NE(out, in);
}

TEST(LifetimeValues, StaticAndCustomPrintAsJointApostropheAndName) {
  struct Made {
    syntax::NodePtr lt;
    const char* name;
  };
  // The name is given without an apostrophe, as it is expected in the second token. The anonymous
  // '_ and a name starting with an underscore are accepted as well.
  for (const Made& m : {Made{static_lt(), "static"}, Made{custom_lt("'a"), "a"},
                        Made{custom_lt("'_"), "_"}, Made{custom_lt("'_x1"), "_x1"}}) {
    ASSERT_EQ(m.lt->kind, syntax::NodeKind::Lifetime);
    std::vector<FlatToken> toks = flatten(printed(*m.lt));
    // Fatal, since the two checks below index the vector.
    ASSERT_EQ(toks.size(), 2u);
    // The apostrophe must be joint, which ties it to the name that follows; the name itself is not
    // joint.
    EXPECT_EQ(toks[0], (FlatToken{"'", Span::call_site(), true, false}));
    EXPECT_EQ(toks[1], (FlatToken{m.name, Span::call_site(), false, false}));
  }
}

// The name both starts and ends with a character of more than one byte, so a check that looked at
// single bytes or at ASCII letters would reject it.
TEST(LifetimeValues, CustomAcceptsUnicodeIdentifiers) {
  syntax::NodePtr lt = custom_lt("'été");
  std::vector<FlatToken> toks = flatten(printed(*lt));
  ASSERT_EQ(toks.size(), 2u);
  EXPECT_EQ(toks[1].text, "été");
}

TEST(LifetimeValues, CustomRejectsWhatIsNoLifetime) {
  // The last three are about encoding: 0xFF does not occur in UTF-8, 0xCC opens a two-byte
  // sequence that is cut short, and 0xCC 0x81 is a complete combining mark, which may continue an
  // identifier but not start one. Among the others, 'r#a and 'a' show that a valid beginning is
  // not enough: the whole string has to be one lifetime.
  for (const char* bad : {"", "a", "'", "'1a", "'a-b", "'r#a", "' a", "'a'", "''a", "'\xff",
                          "'a\xcc", "'\xcc\x81"}) {
    // Demands a Panic; another exception type fails too. As this is not fatal, the remaining
    // strings are still tried, and the message names the one that was accepted.
    EXPECT_THROW(custom_lt(bad), Panic) << bad;
  }
}

}  // namespace
}  // namespace zarn_derive
