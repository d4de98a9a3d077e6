// The expand tool's scan for derive sites, and how it places messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/local/local.hpp"
#include "tools/expand/expand.hpp"

namespace zarn_derive::expand {
namespace {

// One line per finding: "Name@line:column" for a site (the position of its
// `Viradedi`), "!line:column" for a derive on something else.
std::vector<std::string> summary(std::string_view source) {
  std::vector<std::string> lines;
  for (const Finding& f : find_derives(local::lex_file(source))) {
    Span at = f.site ? f.site->derive_name : f.problem->span;
    std::string where = std::to_string(at.line()) + ":" + std::to_string(at.column());
    lines.push_back(f.site ? f.site->name + "@" + where : "!" + where);
  }
  return lines;
}

struct FindCase {
  const char* what;
  const char* source;
  std::vector<std::string> expected;
};

TEST(FindDerives, SitesAtAnyDepthAndInAnyListForm) {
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
      {"macro bodies",
       "macro_rules! m { () => { #[derive(Viradedi)] struct M; } }\nm! { #[derive(Viradedi)] struct N; }",
       {}},
      {"after a negation", "fn f(x: bool) { if !x { #[derive(Viradedi)] struct R; } }", {"R@1:33"}},
      {"inner attribute", "#![derive(Viradedi)] struct O;", {}},
      {"on a function", "#[derive(Viradedi)] fn p() {}\n#[derive(Viradedi)] struct Q;", {"!1:9", "Q@2:9"}},
      {"union as a name", "#[derive(Viradedi)] union! {}", {"!1:9"}},
  };
  for (const FindCase& c : cases) {
    EXPECT_EQ(summary(c.source), c.expected) << c.what;
  }
}

TEST(FindDerives, ItemRunsToItsBodyWithoutTheDeriveAttributes) {
  struct ItemCase {
    const char* source;
    const char* item;  // the tokens handed to the derive, as printed
  };
  const std::vector<ItemCase> cases = {
      {"#[doc = \"x\"] #[derive(Viradedi)] #[derive(Debug)] #[zarn(prove_covariance_manually)]\n"
       "struct A<'a>(&'a u8); struct After;",
       "#[doc = \"x\"] #[zarn(prove_covariance_manually)] struct A<'a>(&'a u8);"},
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
    ASSERT_EQ(found.size(), 1u) << c.source;
    ASSERT_TRUE(found[0].site) << c.source;
    EXPECT_EQ(found[0].site->item.to_string(), local::print(local::lex(c.item))) << c.source;
  }
}

TEST(Location, LineAndColumnFromOneOnlyWhenLocated) {
  EXPECT_EQ(location("f.rs", Span::in_source(10, 12, 3, 4)), "f.rs:3:5");
  EXPECT_EQ(location("f.rs", Span::call_site()), "f.rs");
}

}  // namespace
}  // namespace zarn_derive::expand
