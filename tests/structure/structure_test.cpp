// The structure walker: patterns, arms and constructors token for token, the
// spans of what it writes, and the refusal of unions.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "host/panic.hpp"
#include "structure/structure.hpp"
#include "tests/support/flat_tokens.hpp"

namespace zarn_derive {
namespace {

using testing::flatten;
using testing::FlatToken;
using testing::item_of;
using testing::render;
using testing::render_source;

// Writes nothing, so that arms built with it show only the tokens the walk itself adds.
std::vector<TokenTree> no_tokens(const FieldBinding&) { return {}; }

// A marker identifier per field: `e<index>`.
std::vector<TokenTree> expr_marker(const FieldDecl&, std::size_t i) {
  // The marker gets the call-site span because the span test below expects it of every token that
  // is not a copied name or a binding.
  return {Ident("e" + std::to_string(i), Span::call_site())};
}

// The expected columns are Rust text that goes through render_source, so both sides are compared
// in the same rendered form and layout in the literals is free.
struct WalkCase {
  const char* item;
  const char* patterns;      // every variant's pattern in mode Move, one after the other
  const char* constructors;  // every variant's constructor with the `e<index>` markers
  const char* binding_arms;  // arms per binding with empty statements
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// WalkCase. Failures then show the item's source in place of raw pointer bytes.
void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.item; }

class WalkShapes : public ::testing::TestWithParam<WalkCase> {};

TEST_P(WalkShapes, TokenForToken) {
  const WalkCase& c = GetParam();
  // The walk refers to this item and to its field declarations rather than copying them, so the
  // item needs a name and must outlive the walk.
  DeriveItem item = item_of(c.item);
  StructureWalk walk = StructureWalk::create(item);
  // A new walk binds by reference; Move puts nothing in front of the names, which keeps the
  // expected patterns bare.
  walk.set_bind_mode(BindMode::Move);

  std::vector<TokenTree> patterns, constructors;
  // The variants' tokens are simply appended, so an enum's expected text lists its patterns back
  // to back, and an enum without variants gives an empty one.
  for (const VariantWalk& v : walk.variants()) {
    for (TokenTree& t : v.pattern()) patterns.push_back(std::move(t));
    for (TokenTree& t : v.build_constructor(expr_marker)) constructors.push_back(std::move(t));
  }
  EXPECT_EQ(render(patterns), render_source(c.patterns)) << c.item;
  EXPECT_EQ(render(constructors), render_source(c.constructors)) << c.item;
  // Every field leaves a pair of braces even when its callback writes nothing: two fields give `{
  // { } { } }`, a unit shape gives `{ }`.
  EXPECT_EQ(render(walk.arms_per_binding(no_tokens)), render_source(c.binding_arms)) << c.item;
}

// Empty shapes keep their own brackets, so `U`, `B { }` and `Q ( )` stay distinct. For K, field 0
// finds `__binding_0` and `__binding_0_1` taken and becomes `__binding_0_2`. Field 1 keeps its
// name because a type parameter lives in another Rust namespace, and field 10 keeps its own
// because only `__binding_10_1` is taken. For J, three names are taken, so field 10 becomes
// `__binding_10_3`.
INSTANTIATE_TEST_SUITE_P(
    Items, WalkShapes,
    ::testing::Values(
        WalkCase{"struct S { x: u8, y: u16 }", "S { x : __binding_0 , y : __binding_1 , }",
                 "S { x : e0 , y : e1 , }", "S { x : __binding_0 , y : __binding_1 , } => { { } { } }"},
        WalkCase{"struct P(u8, u16);", "P ( __binding_0 , __binding_1 , )", "P ( e0 , e1 , )",
                 "P ( __binding_0 , __binding_1 , ) => { { } { } }"},
        WalkCase{"struct U;", "U", "U", "U => { }"},
        WalkCase{"struct B {}", "B { }", "B { }", "B { } => { }"},
        WalkCase{"struct Q();", "Q ( )", "Q ( )", "Q ( ) => { }"},
        WalkCase{"enum E { A { x: u8 }, B(u8, u16), C }",
                 "E :: A { x : __binding_0 , } E :: B ( __binding_0 , __binding_1 , ) E :: C",
                 "E :: A { x : e0 , } E :: B ( e0 , e1 , ) E :: C",
                 "E :: A { x : __binding_0 , } => { { } } "
                 "E :: B ( __binding_0 , __binding_1 , ) => { { } { } } E :: C => { }"},
        WalkCase{"enum Never {}", "", "", ""},
        WalkCase{"struct R { r#type: u8, r#x: u8 }", "R { r#type : __binding_0 , r#x : __binding_1 , }",
                 "R { r#type : e0 , r#x : e1 , }",
                 "R { r#type : __binding_0 , r#x : __binding_1 , } => { { } { } }"},
        // A binding yields to a const parameter of its name (and to the
        // next names taken too), not to a type parameter.
        WalkCase{"struct K<const __binding_0: u8, const __binding_0_1: u8, __binding_1, const __binding_10_1: u8>"
                 "(u8, u8, u8, u8, u8, u8, u8, u8, u8, u8, u8);",
                 "K ( __binding_0_2 , __binding_1 , __binding_2 , __binding_3 , __binding_4 , "
                 "__binding_5 , __binding_6 , __binding_7 , __binding_8 , __binding_9 , __binding_10 , )",
                 "K ( e0 , e1 , e2 , e3 , e4 , e5 , e6 , e7 , e8 , e9 , e10 , )",
                 "K ( __binding_0_2 , __binding_1 , __binding_2 , __binding_3 , __binding_4 , "
                 "__binding_5 , __binding_6 , __binding_7 , __binding_8 , __binding_9 , __binding_10 , ) "
                 "=> { { } { } { } { } { } { } { } { } { } { } { } }"},
        WalkCase{"struct J<const __binding_10: u8, const __binding_10_1: u8, const __binding_10_2: u8>"
                 "(u8, u8, u8, u8, u8, u8, u8, u8, u8, u8, u8);",
                 "J ( __binding_0 , __binding_1 , __binding_2 , __binding_3 , __binding_4 , "
                 "__binding_5 , __binding_6 , __binding_7 , __binding_8 , __binding_9 , __binding_10_3 , )",
                 "J ( e0 , e1 , e2 , e3 , e4 , e5 , e6 , e7 , e8 , e9 , e10 , )",
                 "J ( __binding_0 , __binding_1 , __binding_2 , __binding_3 , __binding_4 , "
                 "__binding_5 , __binding_6 , __binding_7 , __binding_8 , __binding_9 , __binding_10_3 , ) "
                 "=> { { } { } { } { } { } { } { } { } { } { } { } }"},
        WalkCase{"struct Many(u8, u8, u8, u8, u8, u8, u8, u8, u8, u8, u8);",
                 "Many ( __binding_0 , __binding_1 , __binding_2 , __binding_3 , __binding_4 , "
                 "__binding_5 , __binding_6 , __binding_7 , __binding_8 , __binding_9 , __binding_10 , )",
                 "Many ( e0 , e1 , e2 , e3 , e4 , e5 , e6 , e7 , e8 , e9 , e10 , )",
                 "Many ( __binding_0 , __binding_1 , __binding_2 , __binding_3 , __binding_4 , "
                 "__binding_5 , __binding_6 , __binding_7 , __binding_8 , __binding_9 , __binding_10 , ) "
                 "=> { { } { } { } { } { } { } { } { } { } { } { } }"}));

TEST(WalkModes, TokensInFrontOfTheBindingName) {
  struct ModeCase {
    BindMode mode;
    const char* pattern;
  };
  // One named and one tuple variant, because the mode's keywords go after the colon in the first
  // and straight after the bracket or comma in the second.
  DeriveItem item = item_of("enum E { A { x: u8 }, B(u8) }");
  StructureWalk walk = StructureWalk::create(item);
  // The check of the default mode uses entry 2, so Ref has to stay third.
  std::vector<ModeCase> cases = {
      {BindMode::Move, "E :: A { x : __binding_0 , } E :: B ( __binding_0 , )"},
      {BindMode::MoveMut, "E :: A { x : mut __binding_0 , } E :: B ( mut __binding_0 , )"},
      {BindMode::Ref, "E :: A { x : ref __binding_0 , } E :: B ( ref __binding_0 , )"},
      {BindMode::RefMut, "E :: A { x : ref mut __binding_0 , } E :: B ( ref mut __binding_0 , )"},
  };
  // The walk is captured by reference and the patterns are built anew at each call, so a mode set
  // later is seen.
  auto patterns = [&] {
    std::vector<TokenTree> out;
    for (const VariantWalk& v : walk.variants()) {
      for (TokenTree& t : v.pattern()) out.push_back(std::move(t));
    }
    return render(out);
  };
  // A new walk binds by reference.
  EXPECT_EQ(patterns(), render_source(cases[2].pattern));
  // All modes are set on the same walk in turn, which also shows that a new mode replaces the
  // previous one entirely.
  for (const ModeCase& c : cases) {
    walk.set_bind_mode(c.mode);
    EXPECT_EQ(patterns(), render_source(c.pattern));
  }
}

TEST(WalkArms, PerVariantBodiesInVariantOrder) {
  DeriveItem item = item_of("enum E { A(u8), B { y: u8, z: u8 }, C }");
  StructureWalk walk = StructureWalk::create(item);
  walk.set_bind_mode(BindMode::Move);
  std::vector<std::string> seen;
  std::vector<TokenTree> arms = walk.arms_per_variant([&](const VariantWalk& v) {
    // The names are recorded to check the order of the calls separately from the order of the
    // arms.
    seen.push_back(v.name().to_string());
    // What the callback returns becomes the arm's body; the braces around it come from the walk,
    // not from here.
    return v.build_constructor(expr_marker);
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(render(arms), render_source("E::A(__binding_0, ) => { E::A(e0, ) } "
                                        "E::B { y: __binding_0, z: __binding_1, } => { E::B { y: e0, z: e1, } } "
                                        "E::C => { E::C }"));
}

TEST(WalkArms, PerBindingStatementsEachInTheirOwnGroup) {
  DeriveItem item = item_of("enum E { A(u8, u16), B { y: u8 } }");
  StructureWalk walk = StructureWalk::create(item);
  walk.set_bind_mode(BindMode::Move);
  std::vector<std::string> seen;
  std::vector<TokenTree> arms = walk.arms_per_binding([&](const FieldBinding& b) {
    seen.push_back(b.name().to_string());
    std::vector<TokenTree> out;
    // Only the first field of each variant gets a statement. `__binding_1` returns nothing and
    // still shows up as `{}` in the expected arm.
    if (b.index() == 0) {
      out.push_back(Ident("f", Span::call_site()));
      b.to_tokens(out);
      out.push_back(Punct(';', Spacing::Alone));
    }
    return out;
  });
  // Numbering starts again with each variant, so the third call sees `__binding_0` once more.
  EXPECT_EQ(seen, (std::vector<std::string>{"__binding_0", "__binding_1", "__binding_0"}));
  EXPECT_EQ(render(arms), render_source("E::A(__binding_0, __binding_1, ) => { { f __binding_0 ; } {} } "
                                        "E::B { y: __binding_0, } => { { f __binding_0 ; } }"));
}

TEST(WalkArms, EmptyEnumGivesNoArmsAndNoCalls) {
  DeriveItem item = item_of("enum Never {}");
  StructureWalk walk = StructureWalk::create(item);
  // An empty result alone would not show that the callbacks were left alone, hence the counter
  // shared by both.
  int calls = 0;
  EXPECT_TRUE(walk.arms_per_variant([&](const VariantWalk&) {
                    ++calls;
                    return std::vector<TokenTree>{};
                  }).empty());
  EXPECT_TRUE(walk.arms_per_binding([&](const FieldBinding&) {
                    ++calls;
                    return std::vector<TokenTree>{};
                  }).empty());
  EXPECT_EQ(calls, 0);
}

TEST(WalkConstructor, CallbackGetsEachFieldWithItsIndex) {
  DeriveItem item = item_of("struct S { a: u8, b: u16, c: u32 }");
  StructureWalk walk = StructureWalk::create(item);
  std::vector<std::pair<std::string, std::size_t>> seen;
  walk.variants().front().build_constructor([&](const FieldDecl& f, std::size_t i) {
    // Reading the name this way relies on the fields being named; this callback would not do for a
    // tuple struct.
    seen.emplace_back(f.name->to_string(), i);
    // Addresses are compared, not values: the callback and the binding must refer to the very same
    // declaration in the item.
    EXPECT_EQ(&f, &walk.variants().front().bindings()[i].field());
    return std::vector<TokenTree>{};
  });
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::size_t>>{{"a", 0}, {"b", 1}, {"c", 2}}));
  // A unit variant never calls it.
  DeriveItem unit = item_of("enum E { U }");
  StructureWalk unit_walk = StructureWalk::create(unit);
  // The result is of no interest here; the check is that the failure inside the callback is never
  // reached.
  unit_walk.variants().front().build_constructor([&](const FieldDecl&, std::size_t) {
    ADD_FAILURE() << "called for a unit variant";
    return std::vector<TokenTree>{};
  });
}

// Written tokens carry the call-site span; copied names keep their source
// spans and rawness; binding names resolve at the call site, located at the
// field.
TEST(WalkSpans, WrittenAndCopiedTokens) {
  DeriveItem item = item_of("enum E { A { r#x: u8 }, B(u8) }");
  StructureWalk walk = StructureWalk::create(item);
  // This mode writes the most tokens, so `ref` and `mut` are among those checked for the call-site
  // span.
  walk.set_bind_mode(BindMode::RefMut);
  std::vector<TokenTree> arms = walk.arms_per_binding(no_tokens);
  // Arms of both operations go into one list: the first has patterns only, the second adds a
  // constructor per variant, which copies the names once more.
  for (TokenTree& t : walk.arms_per_variant([](const VariantWalk& v) { return v.build_constructor(expr_marker); })) {
    arms.push_back(std::move(t));
  }
  Span site = Span::call_site();
  Span enum_name = item.name.span();
  Span a = item.variants[0].name.span(), b = item.variants[1].name.span();
  Span x = item.variants[0].fields.fields[0].name->span();
  // Counting proves that the name branches below were really taken. The patterns copy 3 names for
  // the named variant and 2 for the tuple one, in two operations, and the constructors copy 5
  // more, which makes 15.
  int copied = 0;
  for (const FlatToken& t : flatten(arms)) {
    // Tokens are told apart by text alone, so the item's names must not coincide with anything the
    // walk or the markers write; `e0` differs from the enum's name by case.
    if (t.text == "E") {
      EXPECT_EQ(t.span, enum_name);
      ++copied;
    } else if (t.text == "A" || t.text == "B") {
      EXPECT_EQ(t.span, t.text == "A" ? a : b);
      ++copied;
    } else if (t.text == "r#x") {
      // The field keeps its raw form in the pattern as well as in the constructor; losing it would
      // change the token for names that are keywords.
      EXPECT_TRUE(t.raw);
      EXPECT_EQ(t.span, x);
      ++copied;
    } else if (t.text.starts_with("__binding_")) {
      // Binding names are in a branch of their own because their span also has a location, so
      // comparing them with the plain call site would not fit.
      EXPECT_TRUE(t.span.resolves_at_call_site());
      EXPECT_TRUE(t.span.has_location());
    } else {
      EXPECT_EQ(t.span, site) << t.text;
    }
  }
  // Per arm: E, the variant, the field (named only); twice per operation,
  // plus the constructor's copies.
  EXPECT_EQ(copied, 2 * (3 + 2) + 3 + 2);
  // If the two were equal, the comparisons of copied names could not tell a kept span from a
  // replaced one.
  EXPECT_NE(enum_name, site);
}

TEST(WalkSpans, BindingNamesAreLocatedAtTheFieldsFirstToken) {
  // The indents and the leading attribute or visibility differ on purpose: the struct's fields
  // start at columns 4, 2 and 0, so a span taken from the field's name instead of its first token
  // gives a wrong column.
  const std::string src =
      "struct S {\n"
      "    #[a] x: u8,\n"
      "  pub(crate) y: u8,\n"
      "z: Vec<u8>,\n"
      "}\n"
      "enum E { V(#[b] pub u8, u16) }\n";
  // The offset and the column count from 0, the line counts from 1.
  struct Where {
    std::size_t lo;
    uint32_t line, column;
  };
  // Works out the expected place from the text itself, so editing the source above needs no new
  // numbers. The start offset lets the enum's needles be searched for past the struct.
  auto at = [&](const char* needle, std::size_t from) {
    std::size_t pos = src.find(needle, from);
    std::size_t line_start = src.rfind('\n', pos);
    // On the first line there is no newline to find, so the line starts at 0; otherwise it starts
    // one past the newline.
    line_start = line_start == std::string::npos ? 0 : line_start + 1;
    auto line = static_cast<uint32_t>(1 + std::count(src.begin(), src.begin() + static_cast<long>(pos), '\n'));
    return Where{pos, line, static_cast<uint32_t>(pos - line_start)};
  };
  std::size_t enum_at = src.find("enum");
  std::vector<Where> want = {at("#[a]", 0), at("pub(crate)", 0), at("z:", 0),
                             at("#[b]", enum_at), at("u16", enum_at)};

  // The first closing brace followed by a newline ends the struct; adding 2 takes in both
  // characters.
  std::size_t struct_end = src.find("}\n") + 2;
  DeriveItem s = item_of(std::string_view(src).substr(0, struct_end));
  // The enum is lexed from the whole text so that its spans keep their place.
  std::vector<TokenTree> all = TokenStream::from_str(src).trees();
  // The struct makes up the first three trees: the keyword, its name and the brace group.
  std::vector<TokenTree> enum_trees(all.begin() + 3, all.end());
  TokenStream enum_stream;
  enum_stream.extend(std::move(enum_trees));
  ParseResult<DeriveItem> e = parse_derive_item(enum_stream);
  ASSERT_TRUE(e.ok()) << e.error().debug();

  // The bindings are copied out because each walk is destroyed at the end of its loop pass, while
  // both items live on to the end of the test.
  std::vector<FieldBinding> bindings;
  for (const DeriveItem* it : {&s, &e.value()}) {
    StructureWalk walk = StructureWalk::create(*it);
    for (const VariantWalk& v : walk.variants()) {
      for (const FieldBinding& b : v.bindings()) bindings.push_back(b);
    }
  }
  // The loop below indexes both lists with the same i, so a difference in length has to stop the
  // test here.
  ASSERT_EQ(bindings.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    Span sp = bindings[i].name_span();
    EXPECT_TRUE(sp.resolves_at_call_site()) << i;
    EXPECT_EQ(sp.lo(), want[i].lo) << i;
    EXPECT_EQ(sp.line(), want[i].line) << i;
    EXPECT_EQ(sp.column(), want[i].column) << i;
    // Printing a binding gives its name with that span.
    TokenTree t = bindings[i].to_token();
    ASSERT_TRUE(t.is_ident());
    EXPECT_EQ(t.ident().span(), sp);
    EXPECT_FALSE(t.ident().is_raw());
  }
  // Entries 3 and 4 are the enum's two fields, which are numbered from 0 again after the struct's
  // three.
  EXPECT_EQ(bindings[3].name().to_string(), "__binding_0");
  EXPECT_EQ(bindings[4].name().to_string(), "__binding_1");
}

// The variants and bindings live in the walk's own storage: a walk moved
// along, through a result or by assignment, keeps them.
TEST(WalkStorage, MovedWalkKeepsItsVariantsAndBindings) {
  DeriveItem item = item_of("enum E { A(u8, u16), B { y: u8 }, C }");
  ParseResult<StructureWalk> made = StructureWalk::try_create(item);
  ASSERT_TRUE(made.ok());
  StructureWalk walk(std::move(made.value()));
  // Set before the move on purpose: the patterns at the end have no `ref`, so the mode must have
  // travelled along with the variants.
  walk.set_bind_mode(BindMode::Move);
  // The target already has an item and a variant of its own, which the assignment has to replace.
  DeriveItem other_item = item_of("struct S(u8);");
  StructureWalk other = StructureWalk::create(other_item);
  other = std::move(walk);
  // The address shows that the walk still refers to the caller's item and not to a copy.
  EXPECT_EQ(&other.item(), &item);
  ASSERT_EQ(other.variants().size(), 3u);
  std::vector<TokenTree> patterns;
  for (std::size_t k = 0; k < 3; ++k) {
    const VariantWalk& v = other.variants()[k];
    const syntax::Slice<FieldDecl>& decls = item.variants[k].fields.fields;
    ASSERT_EQ(v.bindings().size(), decls.size()) << k;
    for (std::size_t i = 0; i < decls.size(); ++i) {
      // After two moves each binding must still point at the declaration inside the item.
      EXPECT_EQ(&v.bindings()[i].field(), &decls[i]) << k << " " << i;
      EXPECT_EQ(v.bindings()[i].index(), i);
    }
    for (TokenTree& t : v.pattern()) patterns.push_back(std::move(t));
  }
  EXPECT_EQ(render(patterns), render_source("E::A(__binding_0, __binding_1, ) E::B { y: __binding_0, } E::C"));
}

TEST(WalkUnion, CannotBeWalked) {
  DeriveItem item = item_of("union U { a: u8, b: u16 }");
  // The parser accepts a union; it is the walk that refuses it.
  ASSERT_EQ(item.kind, DeriveItem::Kind::Union);
  // The same refusal is tested in two forms: this call returns it as an error, while create turns
  // it into a panic.
  ParseResult<StructureWalk> r = StructureWalk::try_create(item);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(), "unexpected unsupported untagged union");
  // The panic is caught by hand because its message is examined too, which EXPECT_THROW does not
  // allow for.
  try {
    StructureWalk::create(item);
    ADD_FAILURE() << "no panic";
  } catch (const Panic& p) {
    // A panic may come without a message, so this is checked before it is dereferenced.
    ASSERT_TRUE(p.message());
    const std::string tail = ": Error(\"unexpected unsupported untagged union\")";
    EXPECT_TRUE(p.message()->ends_with(tail)) << *p.message();
    // Some text has to come before the error; its wording is left open.
    EXPECT_GT(p.message()->size(), tail.size());
  }
}

}  // namespace
}  // namespace zarn_derive
