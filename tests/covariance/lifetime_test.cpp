// Lifetime substitution: which lifetimes are replaced, what stays as written,
// and the spans of the result.

#include <gtest/gtest.h>

#include "host/panic.hpp"
#include "src/lifetime.hpp"
#include "tests/covariance/support.hpp"

namespace zarn_derive {
namespace {

using testing::flatten;
using testing::FlatToken;
using testing::printed;
using testing::render;
using testing::type_of;

// Both texts are parsed as types before they are compared, so spacing in a table row doesn't
// matter, but each must parse.
struct SubstCase {
  const char* input;
  const char* expected;
  // A replaced lifetime counts even when its text stays the same, and a binder's declaration
  // counts like a use: `for<'b> fn(&'b u8) -> &'b u8` gives 3.
  int replaced;  // lifetime occurrences that become the replacement
};

// GoogleTest finds this by argument-dependent lookup and names a failing parameter by its type
// text instead of dumping the struct's bytes.
void PrintTo(const SubstCase& c, std::ostream* os) { *os << c.input; }

class SubstituteA : public ::testing::TestWithParam<SubstCase> {};

// Compares the rewritten type with the expected text (both printed by the tree
// printer), then checks spans token by token against the input: exactly the
// replaced lifetimes carry the call-site span, every other token keeps its
// input span, and the input is unchanged.
void check_substitution(const SubstCase& c, syntax::NodePtr lifetime, std::string_view name) {
  syntax::NodePtr in = type_of(c.input);
  syntax::NodePtr want = type_of(c.expected);
  ASSERT_TRUE(in && want);
  // Taken before the replacement, so that a rewrite that changed nodes of the input in place would
  // show below.
  std::vector<FlatToken> before = flatten(printed(*in));

  syntax::NodePtr out = replace_lifetime(in, std::move(lifetime));
  ASSERT_TRUE(out);
  EXPECT_EQ(render(printed(*out)), render(printed(*want))) << c.input;
  EXPECT_EQ(flatten(printed(*in)), before) << "input changed: " << c.input;

  std::vector<FlatToken> after = flatten(printed(*out));
  // A lifetime is two tokens whatever its name, so a replacement never shifts positions. The loop
  // indexes both lists by `i` and needs equal lengths.
  ASSERT_EQ(after.size(), before.size()) << c.input;
  int call_site_tokens = 0;
  for (std::size_t i = 0; i < after.size(); ++i) {
    if (after[i].span == Span::call_site()) {
      ++call_site_tokens;
      bool apostrophe = after[i].text == "'" && after[i].joint;
      // The name counts only right after an apostrophe that is itself at the call site, so a
      // half-replaced lifetime fails. `i > 0` guards the look back.
      bool name_after = i > 0 && after[i].text == name && after[i - 1].text == "'" &&
                        after[i - 1].span == Span::call_site();
      EXPECT_TRUE(apostrophe || name_after) << c.input << ": token " << i << " " << after[i].text;
    } else {
      EXPECT_EQ(after[i], before[i]) << c.input << ": token " << i;
    }
  }
  // Two tokens for each lifetime, so 3 replaced give 6. For `'static` replaced by `'static` the
  // texts agree either way, and only this count shows a lifetime that was skipped.
  EXPECT_EQ(call_site_tokens, 2 * c.replaced) << c.input;
}

TEST_P(SubstituteA, ReplacesParsedLifetimesOnly) { check_substitution(GetParam(), custom_lt("'a"), "a"); }

// Substitution ignores scope: binders, loop labels and `'_` are replaced like any other lifetime,
// while an elided one gains nothing. Macro and attribute arguments stay as written, being unparsed
// tokens. In the `fn g` row the 5 are the declaration, the bound on `T`, the reference and both
// sides of `'x: 'y`.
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
        SubstCase{"for<'b> fn(&'b u8) -> &'b u8", "for<'a> fn(&'a u8) -> &'a u8", 3},
        SubstCase{"<T as Tr<'x>>::Out<'y>", "<T as Tr<'a>>::Out<'a>", 2},
        SubstCase{"[u8; { let r: &'x u8 = &0; 1 }]", "[u8; { let r: &'a u8 = &0; 1 }]", 1},
        SubstCase{"[u8; { 'l: loop { break 'l 1 } }]", "[u8; { 'a: loop { break 'a 1 } }]", 2},
        SubstCase{"[u8; { 'l: loop { continue 'l; } }]", "[u8; { 'a: loop { continue 'a; } }]", 2},
        SubstCase{"m!(&'x u8)", "m!(&'x u8)", 0},
        SubstCase{"impl Iterator<Item = &'x u8> + use<'x>", "impl Iterator<Item = &'a u8> + use<'a>", 2},
        SubstCase{"Vec<T>", "Vec<T>", 0},
        SubstCase{"dyn for<'x: 'y> Tr<'x> + 'y", "dyn for<'a: 'a> Tr<'a> + 'a", 4},
        SubstCase{"[u8; f::<'x>()]", "[u8; f::<'a>()]", 1},
        SubstCase{"[u8; { fn g<'x, T: 'x>(_: &'x T) where 'x: 'y {} 1 }]",
                  "[u8; { fn g<'a, T: 'a>(_: &'a T) where 'a: 'a {} 1 }]", 5},
        SubstCase{"[u8; { struct S; impl S { fn f(&'x self) {} fn g(&self) {} } 1 }]",
                  "[u8; { struct S; impl S { fn f(&'a self) {} fn g(&self) {} } 1 }]", 1},
        SubstCase{"fn(#[attr(&'x u8)] &'y u8)", "fn(#[attr(&'x u8)] &'a u8)", 1},
        SubstCase{"[u8; { m!(&'x u8); let _: &'y u8; 1 }]", "[u8; { m!(&'x u8); let _: &'a u8; 1 }]", 1}));

TEST(SubstituteStatic, ReplacesWithStatic) {
  for (const SubstCase& c : {SubstCase{"Wrap<'x, T>", "Wrap<'static, T>", 1},
                             SubstCase{"for<'b> fn(&'b u8)", "for<'static> fn(&'static u8)", 2},
                             SubstCase{"&'static str", "&'static str", 1}}) {
    check_substitution(c, static_lt(), "static");
  }
}

TEST(SubstituteA, VecComesBackEqualWithItsSpans) {
  syntax::NodePtr in = type_of("Vec<T>");
  ASSERT_TRUE(in);
  syntax::NodePtr out = replace_lifetime(in, custom_lt("'a"));
  EXPECT_EQ(flatten(printed(*out)), flatten(printed(*in)));
  // Even with nothing to replace, the result is a node of its own and not the input handed back.
  EXPECT_NE(out.get(), in.get());
}

TEST(LifetimeValues, StaticAndCustomPrintAsJointApostropheAndName) {
  struct Made {
    syntax::NodePtr lt;
    const char* name;
  };
  // `custom_lt` takes the text with its apostrophe, which becomes a token of its own: `'_x1` gives
  // `'` and `_x1`.
  for (const Made& m : {Made{static_lt(), "static"}, Made{custom_lt("'a"), "a"},
                        Made{custom_lt("'_"), "_"}, Made{custom_lt("'_x1"), "_x1"}}) {
    ASSERT_EQ(m.lt->kind, syntax::NodeKind::Lifetime);
    std::vector<FlatToken> toks = flatten(printed(*m.lt));
    ASSERT_EQ(toks.size(), 2u);
    EXPECT_EQ(toks[0], (FlatToken{"'", Span::call_site(), true, false}));
    EXPECT_EQ(toks[1], (FlatToken{m.name, Span::call_site(), false, false}));
  }
}

TEST(LifetimeValues, CustomAcceptsUnicodeIdentifiers) {
  syntax::NodePtr lt = custom_lt("'été");
  std::vector<FlatToken> toks = flatten(printed(*lt));
  ASSERT_EQ(toks.size(), 2u);
  EXPECT_EQ(toks[1].text, "été");
}

TEST(LifetimeValues, CustomRejectsWhatIsNoLifetime) {
  // In order: empty, no apostrophe, no name, a leading digit, a hyphen, a raw name, a space, a
  // trailing and a doubled apostrophe. The last three are malformed UTF-8, a sequence cut short
  // after a good letter, and a combining mark, which may continue an identifier but not start one.
  for (const char* bad : {"", "a", "'", "'1a", "'a-b", "'r#a", "' a", "'a'", "''a", "'\xff",
                          "'a\xcc", "'\xcc\x81"}) {
    EXPECT_THROW(custom_lt(bad), Panic) << bad;
  }
}

}  // namespace
}  // namespace zarn_derive
