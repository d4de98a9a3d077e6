// The option `#[zarn(crate = "path")]`: the paths it takes, where the impl
// writes them, their spans, and its errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "generator/generate.hpp"
#include "generator/options.hpp"
#include "support.hpp"

namespace zarn_derive::testing {
namespace {

// Checks the `crate` option by deriving small definitions and comparing each result with an
// expectation built some other way. For accepted paths that is the output derived without the
// option, in which this helper swaps the runtime's path, and then the spans and spacing of the
// path's tokens. For refused options it is a single error entry with its full text and the source
// tokens where it starts and ends. The text test and the span test share one table of definitions,
// so a form added there runs through both. The last test calls the string's reader directly,
// without a derive.
std::string replaced_all(std::string text, const std::string& from, const std::string& to) {
  // The search goes on behind the inserted text, because `to` may contain `from`: `my_facade ::
  // zarn :: Viradedi` holds `zarn :: Viradedi` again, and rescanning it would grow the text
  // without end. `from` must not be empty, since an empty string is found at every position.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The string literal of the first `crate = LIT` in `source`.
Span literal_span(const TokenStream& source) {
  // Goes down exactly two groups, the attribute's brackets and then its argument list, and takes
  // the first literal lying directly there. The caller puts the option in front of the definition,
  // so its literal is met before anything in the form's own attributes or fields.
  for (const TokenTree& t : source.trees()) {
    if (!t.is_group()) continue;
    for (const TokenTree& inner : t.group().stream().trees()) {
      if (!inner.is_group()) continue;
      for (const TokenTree& arg : inner.group().stream().trees()) {
        if (arg.is_literal()) return arg.span();
      }
    }
  }
  // ADD_FAILURE records the failure and lets the function go on; an ASSERT_ macro returns without
  // a value and so does not compile in a function that returns a Span.
  ADD_FAILURE() << "no literal in the attributes";
  return Span();
}

// Definitions of every impl form, each written where the runtime's path goes:
// the impl head, the manual proof's conversions and where-bounds, and the
// associated type beside a variant named `Output`.
const char* const kForms[] = {
    "struct Unit;",
    "struct Pair<T, U>(T, U);",
    "struct Wrap<'x>(&'x str);",
    "#[zarn(prove_covariance_manually)] struct M<'x, T>(&'x u8, Option<T>, Box<&'x T>);",
    "#[zarn(prove_covariance_manually)] enum E<'x, T> { Output(&'x u8, T), B { v: Vec<&'x T> } }",
    "enum Plain<'x> { Output(&'x u8) }",
    "#[zarn(prove_covariance_manually)] #[repr(packed)] struct P<'x>(&'x u8, u16);",
};

// Derives each form with and without the option, and expects the two texts to differ in the path
// before `Viradedi` and nowhere else. Comparing whole texts catches both a place that still says
// `zarn` and a change the option should not make.
TEST(CrateOption, NamesTheRuntimeInEveryPathTheImplWrites) {
  struct Case {
    const char* option;
    const char* printed;  // the path as the impl prints it
  };
  const Case cases[] = {
      {"#[zarn(crate = \"::z\")]", ":: z"},
      {"#[zarn(crate = \"z\")]", "z"},
      {"#[zarn(crate = \"my_facade::zarn\")]", "my_facade :: zarn"},
      {"#[zarn(crate = \"::my_facade::inner::zarn\")]", ":: my_facade :: inner :: zarn"},
      // Blanks between the parts, raw strings, escapes, a trailing comma,
      // other delimiters, a raw attribute name.
      {"#[zarn(crate = \" :: a\t::\n b \")]", ":: a :: b"},
      {"#[zarn(crate = r\"::z\")]", ":: z"},
      {"#[zarn(crate = r#\"a::b\"#)]", "a :: b"},
      {"#[zarn(crate = \"\\x7a::\\u{7a}\")]", "z :: z"},
      {"#[zarn(crate = \"z\",)]", "z"},
      {"#[zarn[crate = \"z\"]]", "z"},
      {"#[zarn{crate = \"z\"}]", "z"},
      {"#[r#zarn(crate = \"z\")]", "z"},
      // Path keywords where a path may have them; raw identifiers.
      {"#[zarn(crate = \"crate\")]", "crate"},
      {"#[zarn(crate = \"crate::rt\")]", "crate :: rt"},
      {"#[zarn(crate = \"self::super::rt\")]", "self :: super :: rt"},
      {"#[zarn(crate = \"super::super::rt\")]", "super :: super :: rt"},
      {"#[zarn(crate = \"r#fn::r#try\")]", "r#fn :: r#try"},
      {"#[zarn(crate = \"_z::z_\")]", "_z :: z_"},
      {"#[zarn(crate = \"z\u00e4rn\")]", "z\u00e4rn"},
  };
  for (const Case& c : cases) {
    for (const char* form : kForms) {
      const std::string plain = derive_text(form);
      // Without this match the replacement below would change nothing, and a derive that ignored
      // the option would pass.
      ASSERT_NE(plain.find("zarn :: Viradedi"), std::string::npos) << form;
      const std::string source = std::string(c.option) + " " + form;
      // The trait's name is part of the pattern so that only paths leading to it are rewritten.
      // With `::z`, `zarn :: Viradedi` becomes `:: z :: Viradedi`.
      const std::string expected =
          replaced_all(plain, "zarn :: Viradedi", std::string(c.printed) + " :: Viradedi");
      EXPECT_EQ(derive_text(source.c_str()), expected) << source;
    }
  }
}

// One enum reaches the places looked for here: `Option<T>` is a field type that needs a
// where-bound and a conversion through the trait, and the variant `Output` shares its name with
// the associated type.
TEST(CrateOption, ManualProofWritesThePathInConversionsAndBounds) {
  const std::string text = derive_text(
      "#[zarn(crate = \"::z\")] #[zarn(prove_covariance_manually)] enum E<'x, T> { Output(Option<T>, &'x u8) }");
  EXPECT_NE(text.find("Option < T > : :: z :: Viradedi < 'a, Output = Option < T > >"), std::string::npos) << text;
  EXPECT_NE(text.find("< Option < T > as :: z :: Viradedi < 'a >> :: transform_owned"), std::string::npos) << text;
  // The open parenthesis ends the method's name, so a call of `transform_owned` cannot satisfy
  // this search.
  EXPECT_NE(text.find("< Option < T > as :: z :: Viradedi < 'a >> :: transform("), std::string::npos) << text;
  // Because `E` has a variant `Output`, a plain `Self::Output` would be ambiguous in Rust. The
  // qualified form names the trait, so it has to carry the option's path as well.
  EXPECT_NE(text.find("< Self as :: z :: Viradedi < 'a >> :: Output"), std::string::npos) << text;
  // No path into the runtime but the option's.
  for (const TokenTree& t : flat(viradedi_derive(TokenStream::from_str(
           "#[zarn(crate = \"::z\")] #[zarn(prove_covariance_manually)] enum E<'x, T> { Output(Option<T>, &'x u8) }")))) {
    // Checked on identifiers at every depth of the output, not on text, so the name is found
    // however it is printed. It also shows that the `zarn` attributes themselves are not carried
    // over into the impl.
    EXPECT_FALSE(t.is_ident("zarn"));
  }
}

// The path's tokens need a span of two halves: names resolve as they do at the call site, while
// the position is the literal's, so that a compiler message about a wrong path points at the
// string the user wrote.
TEST(CrateOption, PathResolvesAtTheCallSiteLocatedAtTheLiteral) {
  for (const char* form : kForms) {
    const std::string text = std::string("#[zarn(crate = \"::my_facade::zarn\")] ") + form;
    const TokenStream source = TokenStream::from_str(text);
    const Span at = Span::call_site().located_at(literal_span(source));
    ASSERT_TRUE(at.has_location());
    const std::vector<TokenTree> out = flat(generated(parse_item(source)));
    std::size_t paths = 0;
    // The body reads up to `i + 6`. The bound adds to `i` instead of subtracting from the size,
    // which is unsigned and would wrap for an output shorter than six tokens.
    for (std::size_t i = 0; i + 6 < out.size(); ++i) {
      // `:: my_facade :: zarn :: Viradedi`: the option's six tokens, then the
      // generator's `::` and the trait's name at the call site.
      if (!out[i].is_ident("my_facade")) continue;
      ++paths;
      // `i` is unsigned, so `i - 2` would wrap to a huge index if the path stood at the very
      // start.
      ASSERT_GE(i, 2u);
      for (std::size_t k = i - 2; k <= i + 3; ++k) EXPECT_EQ(out[k].span(), at) << text << ": " << k;
      // A path separator is two `:` tokens. Joint on the first ties it to the second; Alone on the
      // second ends the pair before the identifier.
      EXPECT_EQ(out[i - 2].punct().spacing(), Spacing::Joint);
      EXPECT_EQ(out[i - 1].punct().spacing(), Spacing::Alone);
      EXPECT_TRUE(out[i + 3].is_ident("zarn")) << text;
      // From here on the tokens are the generator's own, and the literal's position must not
      // spread to them.
      EXPECT_EQ(out[i + 4].span(), Span::call_site()) << text;
      EXPECT_TRUE(out[i + 6].is_ident("Viradedi")) << text;
      EXPECT_EQ(out[i + 6].span(), Span::call_site()) << text;
    }
    // The checks above run only where `my_facade` is found, so a form that lost the path would
    // pass without this. It is a lower bound because the forms may write the path a different
    // number of times.
    EXPECT_GE(paths, 1u) << text;
  }
}

// The tokens are put together by hand, since a group without delimiters has no spelling in source
// text. One such group wraps the literal and another wraps the whole `crate = ...` argument, so
// both levels must be looked through.
TEST(CrateOption, LooksThroughInvisibleGroups) {
  // `#[zarn(<none: crate = <none: "::z">>)]`, as macro fragments arrive.
  std::vector<TokenTree> value;
  value.emplace_back(Group(Delimiter::None, TokenStream::from_str("\"::z\"")));
  std::vector<TokenTree> element = TokenStream::from_str("crate =").trees();
  element.push_back(value[0]);
  std::vector<TokenTree> inner = TokenStream::from_str("zarn").trees();
  inner.emplace_back(Group(Delimiter::Parenthesis,
                           TokenStream(TokenTree(Group(Delimiter::None, TokenStream::from_trees(element))))));
  std::vector<TokenTree> trees;
  trees.emplace_back(Punct('#', Spacing::Alone));
  trees.emplace_back(Group(Delimiter::Bracket, TokenStream::from_trees(inner)));
  for (TokenTree& t : TokenStream::from_str("struct S<'x>(&'x u8);").trees()) trees.push_back(t);
  const std::string out = generated(parse_item(TokenStream::from_trees(trees))).to_string();
  // The leading `>` closes the impl's generics, so the match also shows that the path begins with
  // `::` and that nothing stands between the two.
  EXPECT_NE(out.find("> :: z :: Viradedi < 'a > for S"), std::string::npos) << out;
}

// Attributes that do not name the key `crate` in a `zarn` attribute are not
// the option's, and stay as they were: the impl names `zarn`.
TEST(CrateOption, OtherAttributesAreNotRead) {
  // Each source misses the option by one step: another key, the key one group deeper, an attribute
  // without an argument list, another attribute name, a longer attribute path, or an attribute on
  // a field instead of the item.
  const char* sources[] = {
      "#[zarn(other)] struct S<'x>(&'x u8);",
      "#[zarn(prove_covariance_manually, other)] struct S<'x>(&'x u8);",
      "#[zarn(other = \"::z\")] struct S<'x>(&'x u8);",
      "#[zarn(krate = \"::z\")] struct S<'x>(&'x u8);",
      "#[zarn(other, (crate = 1))] struct S<'x>(&'x u8);",
      "#[zarn = \"crate\"] #[zarn] struct S<'x>(&'x u8);",
      "#[serde(crate = \"::z\")] struct S<'x>(&'x u8);",
      "#[zarn::sub(crate = \"::z\")] struct S<'x>(&'x u8);",
      "#[::zarn(crate = \"::z\")] struct S<'x>(&'x u8);",
      "struct S<'x>(#[zarn(crate = \"::z\")] &'x u8);",
  };
  const std::string plain = derive_text("struct S<'x>(&'x u8);");
  // Equality with the bare struct's output shows more than a missing `::z`: the attributes leave
  // no trace in the impl at all.
  for (const char* source : sources) EXPECT_EQ(derive_text(source), plain) << source;
}

TEST(CrateOption, ErrorsStandAtTheOption) {
  struct Case {
    const char* attrs;
    const char* at;  // the text of the first and last tokens the error spans
    const char* last;
    const char* message;  // after "derive(Viradedi) "
  };
  // The table keeps this string's `c_str()`, so it must be a named variable that outlives `cases`
  // and is not changed after.
  const std::string expects =
      "expects `crate = \"path\"`: the path to the runtime crate in a string literal, as in "
      "`#[zarn(crate = \"::zarn\")]`";
  // The span depends on what is wrong. A bad value is marked alone, as `z` in `crate = z`; a
  // broken key form is marked from the key on, as `crate` to `"z"` in `crate == "z"`. Messages
  // about a bad path quote the rest of the string from where reading stopped: `a::::b` fails after
  // its first `::`, hence `::b`.
  const Case cases[] = {
      // The key's form.
      {"#[zarn(crate)]", "crate", "crate", expects.c_str()},
      {"#[zarn(crate \"z\")]", "crate", "\"z\"", expects.c_str()},
      {"#[zarn(crate = )]", "crate", "=", expects.c_str()},
      {"#[zarn(crate = z)]", "z", "z", expects.c_str()},
      {"#[zarn(crate = ::z)]", ":", "z", expects.c_str()},
      {"#[zarn(crate = \"a\" \"b\")]", "\"a\"", "\"b\"", expects.c_str()},
      {"#[zarn(crate == \"z\")]", "crate", "\"z\"", expects.c_str()},
      // The literal's kind.
      {"#[zarn(crate = 1)]", "1", "1",
       "expects the path to the runtime crate in a string literal, as in `crate = \"::zarn\"`, not `1`"},
      {"#[zarn(crate = b\"z\")]", "b\"z\"", "b\"z\"",
       "expects the path to the runtime crate in a string literal, as in `crate = \"::zarn\"`, not `b\"z\"`"},
      {"#[zarn(crate = \"z\"s)]", "\"z\"s", "\"z\"s",
       "expects the path to the runtime crate in a string literal, as in `crate = \"::zarn\"`, not `\"z\"s`"},
      {"#[zarn(crate = 'z')]", "'z'", "'z'",
       "expects the path to the runtime crate in a string literal, as in `crate = \"::zarn\"`, not `'z'`"},
      // Strings that are not a path.
      {"#[zarn(crate = \"\")]", "\"\"", "\"\"", "cannot read `` as the path to the runtime crate: it is empty"},
      {"#[zarn(crate = \"  \")]", "\"  \"", "\"  \"",
       "cannot read `  ` as the path to the runtime crate: it is empty"},
      {"#[zarn(crate = \"::\")]", "\"::\"", "\"::\"",
       "cannot read `::` as the path to the runtime crate: it ends in `::`"},
      {"#[zarn(crate = \"a::\")]", "\"a::\"", "\"a::\"",
       "cannot read `a::` as the path to the runtime crate: it ends in `::`"},
      {"#[zarn(crate = \"a b\")]", "\"a b\"", "\"a b\"",
       "cannot read `a b` as the path to the runtime crate: expected `::` at `b`"},
      {"#[zarn(crate = \"a-b\")]", "\"a-b\"", "\"a-b\"",
       "cannot read `a-b` as the path to the runtime crate: expected `::` at `-b`"},
      {"#[zarn(crate = \"a:b\")]", "\"a:b\"", "\"a:b\"",
       "cannot read `a:b` as the path to the runtime crate: expected `::` at `:b`"},
      {"#[zarn(crate = \"1a\")]", "\"1a\"", "\"1a\"",
       "cannot read `1a` as the path to the runtime crate: expected an identifier at `1a`"},
      {"#[zarn(crate = \"a::::b\")]", "\"a::::b\"", "\"a::::b\"",
       "cannot read `a::::b` as the path to the runtime crate: expected an identifier at `::b`"},
      {"#[zarn(crate = \"fn\")]", "\"fn\"", "\"fn\"",
       "cannot read `fn` as the path to the runtime crate: `fn` is a keyword (a crate of that name is "
       "written `r#fn`)"},
      {"#[zarn(crate = \"a::dyn\")]", "\"a::dyn\"", "\"a::dyn\"",
       "cannot read `a::dyn` as the path to the runtime crate: `dyn` is a keyword (a crate of that name "
       "is written `r#dyn`)"},
      {"#[zarn(crate = \"a::crate\")]", "\"a::crate\"", "\"a::crate\"",
       "cannot read `a::crate` as the path to the runtime crate: `crate` can only start the path"},
      {"#[zarn(crate = \"::self\")]", "\"::self\"", "\"::self\"",
       "cannot read `::self` as the path to the runtime crate: `self` can only start the path"},
      {"#[zarn(crate = \"a::super\")]", "\"a::super\"", "\"a::super\"",
       "cannot read `a::super` as the path to the runtime crate: `super` can only start the path or "
       "follow `self` or `super`"},
      {"#[zarn(crate = \"Self\")]", "\"Self\"", "\"Self\"",
       "cannot read `Self` as the path to the runtime crate: `Self` cannot name a crate"},
      {"#[zarn(crate = \"_\")]", "\"_\"", "\"_\"",
       "cannot read `_` as the path to the runtime crate: `_` cannot name a crate"},
      {"#[zarn(crate = \"r#crate\")]", "\"r#crate\"", "\"r#crate\"",
       "cannot read `r#crate` as the path to the runtime crate: `r#crate` cannot be a raw identifier"},
      // Generic arguments.
      {"#[zarn(crate = \"zarn::<u8>\")]", "\"zarn::<u8>\"", "\"zarn::<u8>\"",
       "takes no generic arguments in the path to the runtime crate `zarn::<u8>`"},
      {"#[zarn(crate = \"a<T>::zarn\")]", "\"a<T>::zarn\"", "\"a<T>::zarn\"",
       "takes no generic arguments in the path to the runtime crate `a<T>::zarn`"},
      {"#[zarn(crate = \"a :: < T >\")]", "\"a :: < T >\"", "\"a :: < T >\"",
       "takes no generic arguments in the path to the runtime crate `a :: < T >`"},
      // Anything beside the key in its attribute; the key twice.
      {"#[zarn(prove_covariance_manually, crate = \"z\")]", "prove_covariance_manually",
       "prove_covariance_manually",
       "reads `prove_covariance_manually` only in an attribute of its own: write "
       "`#[zarn(prove_covariance_manually)]` and `#[zarn(crate = \"...\")]` apart"},
      {"#[zarn(crate = \"z\", other = 1)]", "other", "1",
       "expects nothing beside `crate = \"...\"` in its `#[zarn(...)]` attribute"},
      {"#[zarn(crate = \"z\", crate = \"y\")]", "crate", "\"y\"",
       "expects nothing beside `crate = \"...\"` in its `#[zarn(...)]` attribute"},
      {"#[zarn(crate = \"z\")] #[zarn(crate = \"z\")]", "crate", "\"z\"", "takes the runtime crate's path once"},
  };
  // The option is read in every form, refused ones included.
  const char* forms[] = {"struct S<'x>(&'x u8);", "struct S;", "struct S<'x, 'y>(&'x u8, &'y u8);"};
  for (const Case& c : cases) {
    for (const char* form : forms) {
      const std::string text = std::string(c.attrs) + " " + form;
      const TokenStream source = TokenStream::from_str(text);
      DeriveResult result = viradedi_derive_result(source);
      ASSERT_FALSE(result.ok()) << text;
      // The form with two lifetimes is refused by itself, so exactly one entry means that the
      // option's error is reported in place of the form's and not beside it.
      ASSERT_EQ(result.error().entries().size(), 1u) << text;
      const ErrorEntry& entry = result.error().entries()[0];
      EXPECT_EQ(entry.text, std::string("derive(Viradedi) ") + c.message) << text;
      // The spans are the option's own tokens: the last attribute's
      // arguments hold the first and the last named.
      std::vector<TokenTree> args;
      // Each attribute overwrites the one before, which leaves the last one's arguments. That is
      // where the error belongs when the option is given in two attributes. The forms have no
      // square brackets at their top level, so only attributes match.
      for (const TokenTree& t : source.trees()) {
        if (t.is_group() && t.group().delimiter() == Delimiter::Bracket) {
          args = t.group().stream().trees().back().group().stream().trees();
        }
      }
      std::vector<Span> first, last;
      for (const TokenTree& t : args) {
        if (t.to_string() == c.at) first.push_back(t.span());
        if (t.to_string() == c.last) last.push_back(t.span());
      }
      ASSERT_FALSE(first.empty()) << text;
      ASSERT_FALSE(last.empty()) << text;
      // The starting text can occur twice. In `crate = "z", crate = "y"` the error starts at the
      // second `crate`, but in `crate = ::z` it starts at the first of two `:` tokens, so either
      // end of the list is accepted.
      EXPECT_TRUE(entry.start == first.front() || entry.start == first.back()) << text;
      EXPECT_EQ(entry.end, last.back()) << text;
    }
  }
}

// The string's reader alone: what it gives back, token by token.
TEST(CrateOption, ReaderGivesIdentifiersAndJointColons) {
  const Span span = Span::call_site();
  Result<std::vector<TokenTree>> path = generate::parse_runtime_path("::a::r#b", span, span);
  ASSERT_TRUE(path.ok());
  const std::vector<TokenTree>& t = path.value();
  // Two colons, `a`, two colons and `b` make six tokens. The size is asserted first because the
  // lines below index up to 5.
  ASSERT_EQ(t.size(), 6u);
  EXPECT_TRUE(t[0].is_punct(':') && t[0].punct().spacing() == Spacing::Joint);
  EXPECT_TRUE(t[1].is_punct(':') && t[1].punct().spacing() == Spacing::Alone);
  EXPECT_TRUE(t[2].is_ident("a"));
  EXPECT_TRUE(t[3].is_punct(':') && t[3].punct().spacing() == Spacing::Joint);
  EXPECT_TRUE(t[4].is_punct(':') && t[4].punct().spacing() == Spacing::Alone);
  // Rawness is a flag beside the name: the text is `b`, without the `r#`.
  EXPECT_TRUE(t[5].is_ident() && t[5].ident().is_raw() && t[5].ident().text() == "b");
  // Without the option: `zarn` at the call site, as the templates wrote it.
  const std::vector<TokenTree> plain = generate::default_runtime_path();
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_TRUE(plain[0].is_ident("zarn"));
  EXPECT_EQ(plain[0].span(), Span::call_site());
}

}  // namespace
}  // namespace zarn_derive::testing
