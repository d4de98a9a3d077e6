// The expand tool's scan for derive sites, and how it places messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/local/local.hpp"
#include "tools/expand/configure.hpp"
#include "tools/expand/expand.hpp"
#include "tests/support/deep.hpp"

namespace zarn_derive::expand {
namespace {

// Feeds short Rust sources, held as string literals, through the scan and compares what comes back
// with hand-counted positions or with the item tokens the derive would receive. The table tests
// share one path: option strings become a CfgSet, the source is lexed, find_derives returns
// findings, and summary flattens them to text. Below that level, the predicate evaluator and the
// option parser are tested on their own, because a finding depends on whether a condition is true,
// false or undecided. A last group builds inputs nested 100,000 deep to show that the work does
// not rest on the call stack. A bad option here records a failure and the test goes on.
CfgSet cfg_of(const std::vector<std::string>& options) {
  CfgSet cfg;
  for (const std::string& option : options) EXPECT_TRUE(cfg.add(option)) << option;
  return cfg;
}

// One line per finding: "Name@line:column" for a site (the position of its
// `Viradedi`), "!line:column" for a derive reported instead.
std::vector<std::string> summary(std::string_view source, const std::vector<std::string>& cfg = {}) {
  std::vector<std::string> lines;
  // The same text always goes through lex_file, so positions count from the start of the source,
  // and an empty option list leaves every configuration name undecided.
  for (const Finding& f : find_derives(local::lex_file(source), cfg_of(cfg))) {
    // A finding holds either a site or a problem. The site is tested first, and the problem is
    // read only when there is none.
    Span at = f.site ? f.site->derive_name : f.problem->span;
    // Lines count from 1 and columns from 0. In `#[derive(Viradedi)]` nine characters come before
    // the name, so a derive at the start of the source gives 1:9.
    std::string where = std::to_string(at.line()) + ":" + std::to_string(at.column());
    lines.push_back(f.site ? f.site->name + "@" + where : "!" + where);
  }
  // Lines keep the order in which find_derives returned the findings, so the expected lists check
  // order as well as content.
  return lines;
}

// One row of the table. An empty expected list means that the derive is passed over silently,
// which is a different result from a "!" entry, where the tool says that it could not expand it.
struct FindCase {
  const char* what;
  const char* source;
  std::vector<std::string> expected;
};

// Covers the three results a derive can have: a site, a reported problem, or nothing. Nothing is
// right only when the condition is surely false or the attribute is not this derive; a condition
// that stays undecided has to be reported, since dropping it would hide an impl that some builds
// contain.
TEST(FindDerives, SitesAtAnyDepthAndInAnyListForm) {
  // No row sets an option, so `unix`, `test`, `x` and `feature = "x"` are undecided, while `all()`
  // is true and `any()` is false. In `any(unix, all())` the true operand settles the matter and A
  // is a site; in `all(unix, any())` the false one does and B vanishes without a message.
  const std::vector<FindCase> cases = {
      {"plain", "#[derive(Viradedi)] struct A;", {"A@1:9"}},
      {"in a list", "#[derive(Debug, Viradedi, Clone)]\npub struct B { x: u8 }", {"B@1:16"}},
      {"crate path", "#[derive(zarn::Viradedi)] enum C { X }", {"C@1:15"}},
      {"absolute path", "#[derive(::zarn::Viradedi)] union D { a: u8 }", {"D@1:17"}},
      {"after other attributes", "/// doc\n#[repr(C)]\n#[derive(Viradedi)]\n#[zarn(x)] struct E;", {"E@3:9"}},
      {"nested modules", "mod m { pub mod n {\n  #[derive(Viradedi)] pub(crate) struct F<'a>(&'a str); } }",
       {"F@2:11"}},
      {"in a function body", "fn f() { let _ = 1; #[derive(Viradedi)] struct G; }", {"G@1:29"}},
      {"several", "#[derive(Viradedi)] struct H;\n#[derive(Clone)] struct I;\n#[derive(Viradedi)] enum J {}",
       {"H@1:9", "J@3:9"}},
      {"other derives only", "#[derive(Debug, NotViradedi, Viradedi::Other)] struct K;", {}},
      {"not a derive attribute", "#[zarn(Viradedi)] struct L;", {}},
      // `cfg_attr` as the compiler expands it, where its condition is fixed text.
      {"cfg_attr that holds", "#[cfg_attr(all(), derive(Viradedi))] struct S;", {"S@1:25"}},
      {"cfg_attr that fails", "#[cfg_attr(any(), derive(Viradedi))] struct T;", {}},
      {"nested cfg_attr", "#[cfg_attr(not(false), cfg_attr(all(true, not(any())), derive(Viradedi)))] struct U;",
       {"U@1:62"}},
      {"cfg_attr on the configuration", "#[cfg_attr(feature = \"x\", derive(Viradedi))] struct V;", {"!1:0"}},
      // The compiler derives for what a macro's expansions write: reported at
      // each derive written in a macro's body.
      {"macro bodies",
       "macro_rules! m { () => { #[derive(Viradedi)] struct M; } }\nm! { #[derive(Viradedi)] struct N; }",
       {"!1:34", "!2:14"}},
      {"deep in a macro body", "macro_rules! m { ($t:ty) => { mod x { #[derive(Clone, Viradedi)] struct M($t); } } }",
       {"!1:54"}},
      // `cfg` on the item or around it, decided as the compiler decides it.
      {"cfg that fails on the item", "#[cfg(any())] #[derive(Viradedi)] struct A;\n#[derive(Viradedi)] #[cfg(not(all()))] struct B;", {}},
      {"cfg that holds on the item", "#[cfg(all())] #[derive(Viradedi)] struct A;", {"A@1:23"}},
      {"cfg that fails around it", "#[cfg(any())] mod m { #[derive(Viradedi)] struct A; }\n#[cfg(any())] fn f() { #[derive(Viradedi)] struct B; }", {}},
      {"inner cfg that fails", "mod m { #![cfg(any())] #[derive(Viradedi)] struct A; }", {}},
      {"cfg_attr that makes a failing cfg", "#[cfg_attr(all(), cfg(any()))] mod m { #[derive(Viradedi)] struct A; }", {}},
      {"cfg on the configuration around it", "#[cfg(test)] mod tests {\n  #[derive(Viradedi)] struct T; }\nmod m {\n  #[derive(Viradedi)] struct U; }", {"!2:11", "U@4:11"}},
      {"inner cfg on the configuration", "#![cfg(unix)]\n#[derive(Viradedi)] struct A;", {"!2:9"}},
      {"cfg on the configuration on the item", "#[derive(Viradedi)] #[cfg(feature = \"x\")] struct A;", {"!1:9"}},
      {"decided by an operand", "#[cfg(any(unix, all()))] #[derive(Viradedi)] struct A;\n#[cfg(all(unix, any()))] #[derive(Viradedi)] struct B;", {"A@1:34"}},
      {"cfg on the configuration inside", "#[derive(Viradedi)] struct O { #[cfg(feature = \"x\")] a: u8 }", {"!1:9"}},
      {"cfg_attr on the configuration on a generic parameter", "#[derive(Viradedi)] struct P<#[cfg_attr(x, doc = \"d\")] T>(T);", {"!1:9"}},
      {"cfg_attr on the configuration that adds a cfg", "#[derive(Viradedi)] struct P { #[cfg_attr(x, cfg(any()))] a: u8 }", {"!1:9"}},
      {"cfg_attr on the configuration that selects the proof", "#[derive(Viradedi)] #[cfg_attr(x, zarn(prove_covariance_manually))] struct P<'a>(&'a u8);", {"!1:9"}},
      {"cfg_attr on the configuration that names the runtime", "#[derive(Viradedi)] #[cfg_attr(x, zarn(crate = \"::z\"))] struct P;", {"!1:9"}},
      // Attributes that some configurations add and that the derive does not read.
      {"cfg_attr on the configuration the derive does not read",
       "#[derive(Viradedi)] #[cfg_attr(feature = \"serde\", derive(Serialize))] struct P { #[cfg_attr(x, serde(skip))] a: u8 }",
       {"P@1:9"}},
      {"after a negation", "fn f(x: bool) { if !x { #[derive(Viradedi)] struct R; } }", {"R@1:33"}},
      {"inner attribute", "#![derive(Viradedi)] struct O;", {}},
      {"on a function", "#[derive(Viradedi)] fn p() {}\n#[derive(Viradedi)] struct Q;", {"!1:9", "Q@2:9"}},
      {"union as a name", "#[derive(Viradedi)] union! {}", {"!1:9"}},
  };
  for (const FindCase& c : cases) {
    EXPECT_EQ(summary(c.source), c.expected) << c.what;
  }
}

// Runs the same sources under different options. A name that some option mentions is decided for
// all its values, and a name that none mentions stays undecided.
TEST(FindDerives, CfgOptionsDecideTheConfiguration) {
  struct CfgCase {
    const char* source;
    // Each string is the argument of one `--cfg`, without the flag.
    std::vector<std::string> cfg;
    std::vector<std::string> expected;
  };
  const char* test_module = "#[cfg(test)] mod tests { #[derive(Viradedi)] struct T; }";
  // Shows the three results for one condition. `feature="x"` makes it true; `feature="y"` or a
  // bare `feature` names `feature` without setting this value, so it is false; `foo` says nothing
  // about `feature`, so the derive is reported.
  const char* feature_item = "#[cfg(feature = \"x\")] #[derive(Viradedi)] struct F;";
  // A bare name and a name with a value are separate entries: `foo="1"` mentions `foo` but does
  // not set plain `foo`, so the condition is false and the item is gone.
  const char* bare_item = "#[cfg(foo)] #[derive(Viradedi)] struct B;";
  const std::vector<CfgCase> cases = {
      {test_module, {}, {"!1:34"}},
      {test_module, {"test"}, {"T@1:34"}},
      {test_module, {"other"}, {"!1:34"}},
      {feature_item, {"feature=\"x\""}, {"F@1:31"}},
      {feature_item, {"feature = \"x\"", "feature=\"y\""}, {"F@1:31"}},
      // The options name every value of `feature`: `x` is not among them.
      {feature_item, {"feature=\"y\""}, {}},
      {feature_item, {"feature"}, {}},
      {feature_item, {"foo"}, {"!1:31"}},
      {bare_item, {"foo"}, {"B@1:21"}},
      {bare_item, {"foo=\"1\""}, {}},
      {"#[cfg(not(foo))] #[derive(Viradedi)] struct N;", {"foo"}, {}},
  };
  for (const CfgCase& c : cases) {
    EXPECT_EQ(summary(c.source, c.cfg), c.expected) << c.source;
  }
}

// An option is accepted only as a single plain identifier, or as an identifier, `=` and a string
// literal without a suffix or escapes. It is lexed as Rust tokens, so spaces around `=` make no
// difference.
TEST(CfgSet, TakesWhatRustcTakes) {
  // Each string gets a fresh CfgSet, so no row depends on an option added before it.
  for (const char* good : {"test", "feature=\"x\"", "feature = \"x y\"", "_a1=\"\"", "r=r\"raw\""}) {
    EXPECT_TRUE(CfgSet().add(good)) << good;
  }
  // These fail for different reasons: no tokens, a first token that is not an identifier, a raw
  // identifier, a wrong number of tokens, or a value that is not a string. The unclosed string
  // fails in the lexer, and add turns that LexError into false.
  for (const char* bad : {"", "1", "a b", "a=", "a=b", "a=\"x\" b", "a=1", "r#a", "\"x\"", "a=\"open"}) {
    EXPECT_FALSE(CfgSet().add(bad)) << bad;
  }
}

// Checks evaluate directly, including the rule that an undecided operand matters only when no
// other operand settles the combinator.
TEST(Evaluate, PredicatesInThreeValues) {
  // `on` is set without a value and `key` only with "v". Both names count as mentioned, so `key`,
  // `key = "w"` and `on = "v"` are false, whereas `off` and `other` are undecided.
  CfgSet cfg = cfg_of({"on", "key=\"v\""});
  // `any(off, on)` starts as false, becomes undecided at `off`, and is then decided true by `on`.
  // With `false` in place of `on` nothing decides it, so the undecided result stands. The trailing
  // comma in `all(true, not(false),)` must not yield an empty operand, which would read as
  // undecided.
  const std::vector<std::pair<const char*, Truth>> cases = {
      {"true", Truth::True},
      {"false", Truth::False},
      {"all()", Truth::True},
      {"any()", Truth::False},
      {"not(any())", Truth::True},
      {"all(true, not(false),)", Truth::True},
      {"on", Truth::True},
      {"key = \"v\"", Truth::True},
      {"key = \"w\"", Truth::False},
      {"key", Truth::False},
      {"on = \"v\"", Truth::False},
      {"off", Truth::Undecided},
      {"other = \"v\"", Truth::Undecided},
      {"not(off)", Truth::Undecided},
      {"any(off, on)", Truth::True},
      {"any(off, false)", Truth::Undecided},
      {"all(off, false)", Truth::False},
      {"all(off, on)", Truth::Undecided},
      {"not(on, off)", Truth::Undecided},
      {"version(\"1.0\")", Truth::Undecided},
      {"key = 1", Truth::Undecided},
  };
  for (const auto& [text, truth] : cases) {
    EXPECT_EQ(evaluate(local::lex(text), cfg), truth) << text;
  }
  // A closed configuration decides every name: what no option sets is unset.
  cfg.close();
  // Closing affects only names. `all(off, on)` turns false because `off` is now false, but
  // `version("1.0")` stays undecided: it is a form that evaluate does not know, and the
  // configuration is never consulted for it.
  const std::vector<std::pair<const char*, Truth>> closed = {
      {"on", Truth::True},          {"off", Truth::False},          {"not(off)", Truth::True},
      {"other = \"v\"", Truth::False}, {"all(off, on)", Truth::False}, {"version(\"1.0\")", Truth::Undecided},
  };
  for (const auto& [text, truth] : closed) {
    EXPECT_EQ(evaluate(local::lex(text), cfg), truth) << text << " (closed)";
  }
}

// Deeper than recursion could go.
constexpr std::size_t kDeep = 100'000;

// Each open `not` takes an entry in evaluate's own vector rather than a call frame. With 100,001
// of them over `false` the result is true, so the derive must be found; an even count would make
// it false and the list empty.
TEST(FindDerives, PredicatesNestedDeeperThanTheStack) {
  // An odd number of `not`s over `false` holds.
  std::string nots = "#[cfg_attr(" + testing::repeat("not(", kDeep + 1) + "false" + testing::repeat(")", kDeep + 1) +
                     ", derive(Viradedi))] struct A;";
  // The source is a single line of ASCII, so the byte offset from find equals the column, which
  // counts from 0.
  EXPECT_EQ(summary(nots), std::vector<std::string>{"A@1:" + std::to_string(nots.find("Viradedi"))});
}

// Here the depth is in the item's token groups, not in a predicate: the attribute sits under
// 100,000 parentheses inside an array length, and configuring the item and printing it both have
// to reach it.
TEST(ConfigureItem, CfgAttrIsExpandedAtAnyDepth) {
  std::string item = "struct S { a: [u8; " + testing::repeat("(", kDeep) + "{ #[cfg_attr(all(), allow(unused))] 1 }" +
                     testing::repeat(")", kDeep) + "] }";
  // An empty CfgSet is enough, because `all()` without operands is true under any configuration.
  std::string printed = local::print(configure_item(local::lex(item), 0, CfgSet()).item);
  // The two checks belong together: the wrapper must be gone, and the attribute it carried must
  // stand in its place before the `1`. Dropping the whole attribute would pass the first check
  // alone.
  EXPECT_EQ(printed.find("cfg_attr"), std::string::npos);
  EXPECT_NE(printed.find("{ #[allow(unused)] 1 }"), std::string::npos);
}

// Each `cfg_attr(all(), ...)` holds and yields the next one, so 100,000 layers must come off
// before the derive shows. Its reported position is still the one in the source as written.
TEST(FindDerives, AttributeListsNestedDeeperThanTheStack) {
  std::string lists =
      "#[" + testing::repeat("cfg_attr(all(), ", kDeep) + "derive(Viradedi)" + testing::repeat(")", kDeep) + "] struct B;";
  EXPECT_EQ(summary(lists), std::vector<std::string>{"B@1:" + std::to_string(lists.find("Viradedi"))});
}

// Compares the tokens passed to the derive, which have to match what the compiler would pass after
// it has applied `cfg` and `cfg_attr`. Several sources continue with another item, such as `struct
// After;` or `fn g() {}`, to show that the item stops at its own `;` or closing brace.
TEST(FindDerives, ItemRunsToItsBodyWithoutTheDeriveAttributes) {
  struct ItemCase {
    const char* source;
    const char* item;  // the tokens handed to the derive, as printed
  };
  // Field `c` of struct G goes because `all()` holds and adds a failing `cfg(any())`. Field `d`
  // stays because its outer `any()` fails, so the `cfg` inside it is never added.
  const std::vector<ItemCase> cases = {
      // The derive attributes up to the one listing ours are taken out; later
      // ones stay for their own turn, as the compiler hands them over.
      {"#[doc = \"x\"] #[derive(Viradedi)] #[derive(Debug)] #[zarn(prove_covariance_manually)]\n"
       "struct A<'a>(&'a u8); struct After;",
       "#[doc = \"x\"] #[derive(Debug)] #[zarn(prove_covariance_manually)] struct A<'a>(&'a u8);"},
      {"#[derive(Clone)] #[cfg_attr(all(), derive(Debug, Viradedi))] #[derive(Copy)] struct Q;",
       "#[derive(Copy)] struct Q;"},
      // The item's own `cfg` that holds goes; a `cfg` that holds inside stays.
      {"#[cfg(all())] #[derive(Viradedi)] #[cfg(not(any()))] struct S { #[cfg(all())] a: u8 }",
       "struct S { #[cfg(all())] a: u8 }"},
      // What a failing `cfg` is on goes with its comma.
      {"#[derive(Viradedi)] struct G<#[cfg(any())] 'x, #[cfg(all())] T, #[cfg_attr(all(), zarn(p))] U> {\n"
       "  a: (T, U), #[cfg(any())] b: u8, #[cfg_attr(all(), cfg(any()))] c: u8, #[cfg_attr(any(), cfg(any()))] d: u8 }",
       // (The `<` is printed apart from the `#` once its first parameter is gone.)
       "struct G< #[cfg(all())] T, #[zarn(p)] U> { a: (T, U), d: u8 }"},
      {"#[derive(Viradedi)] struct H(#[cfg(any())] u8, #[cfg(true)] u16, #[cfg(false)] u32);",
       "struct H(#[cfg(true)] u16,);"},
      {"#[derive(Viradedi)] enum K { A { #[cfg(any())] x: u8, y: u8 }, #[cfg(any())] B, }",
       "enum K { A { y: u8 }, }"},
      {"#[derive(Viradedi)] enum N { A = { #[cfg(any())] 1; 2 }, B = match 1 { #[cfg(any())] 1 => 3, _ => 4 } }",
       "enum N { A = { 2 }, B = match 1 { _ => 4 } }"},
      {"#[derive(Viradedi)] struct M { x: [u8; { #[cfg(not(all()))] let y = 1; 3 }] }",
       "struct M { x: [u8; { 3 }] }"},
      // The comma after a removed function parameter stays, as the compiler
      // leaves it (the derive then refuses the type, as it does in rustc).
      {"#[derive(Viradedi)] struct W { x: fn(#[cfg(any())] u8, u16), y: [u8; { fn f(#[cfg(any())] a: u8, b: u8) {} "
       "let c = |#[cfg(any())] a: u8, b: u8| b; 2 }] }",
       "struct W { x: fn(, u16), y: [u8; { fn f(, b: u8) {} let c = | b: u8| b; 2 }] }"},
      // Macro bodies are left as written.
      {"#[derive(Viradedi)] struct T { x: [u8; m!(#[cfg(any())] 1)] }", "struct T { x: [u8; m!(#[cfg(any())] 1)] }"},
      // Braces and `->` inside angle brackets do not end the head.
      {"#[derive(Viradedi)] pub struct B<F: Fn() -> u8, const N: usize = { 3 }> where F: Clone { f: F } fn g() {}",
       "pub struct B<F: Fn() -> u8, const N: usize = { 3 }> where F: Clone { f: F }"},
      {"#[derive(Viradedi)] struct C<T>(T) where T: Copy; struct D;", "struct C<T>(T) where T: Copy;"},
      {"#[derive(Viradedi)] enum E<'a> { X(&'a str), Y } impl E<'_> {}", "enum E<'a> { X(&'a str), Y }"},
      {"#[cfg_attr(all(), derive(Viradedi), zarn(prove_covariance_manually))] #[cfg_attr(any(), repr(C))]\n"
       "struct F<'a>(&'a u8);",
       "#[zarn(prove_covariance_manually)] struct F<'a>(&'a u8);"},
  };
  for (const ItemCase& c : cases) {
    std::vector<Finding> found = find_derives(local::lex_file(c.source));
    // Fatal, unlike the EXPECT checks, since found[0] is read next. A failure here ends the whole
    // test, and later rows do not run.
    ASSERT_EQ(found.size(), 1u) << c.source;
    // A finding that reports a problem has no site, so this must hold before the item is read.
    ASSERT_TRUE(found[0].site) << c.source;
    // The expected text is lexed and printed by the same code as the item, so line breaks in the
    // table do not count. Whether punctuation is joined to its neighbour still does, as the row
    // for G shows.
    EXPECT_EQ(found[0].site->item.to_string(), local::print(local::lex(c.item))) << c.source;
  }
}

TEST(Location, LineAndColumnFromOneOnlyWhenLocated) {
  EXPECT_EQ(location("f.rs", Span::in_source(10, 12, 3, 4)), "f.rs:3:5");
  EXPECT_EQ(location("f.rs", Span::call_site()), "f.rs");
}

}  // namespace
}  // namespace zarn_derive::expand
