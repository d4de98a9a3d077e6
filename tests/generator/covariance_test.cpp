// The manual covariance proof: where clause, the arms of `transform` and
// `transform_owned`, and the spans of what is copied and what is written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/panic.hpp"
#include "support.hpp"

namespace zarn_derive::testing {
namespace {

std::string match_self(const std::string& arms) {
  return arms.empty() ? "match self {}" : "match self { " + arms + " }";
}

std::string manual(const std::string& head, const std::string& output, const std::string& borrowed,
                   const std::string& owned, bool no_variants = false) {
  return head + " { type Output = " + output +
         " ; #[inline] fn transform(& 'a self) -> & 'a Self :: Output { if false { " +
         (no_variants ? "match * self {}" : match_self(borrowed)) +
         " } unsafe { :: core :: mem :: transmute(self) } } "
         "#[inline] fn transform_owned(self) -> Self :: Output { " +
         match_self(owned) + " } " + kMakeAndTransformMut + " }";
}

// `<TY as zarn::Viradedi<'a>>::METHOD(BIND)`, printed.
std::string convert(const std::string& ty, const char* method, const char* bind) {
  return "< " + ty + " as zarn :: Viradedi < 'a >> :: " + method + "(" + bind + ")";
}

std::string assertion(const std::string& ty_a, const std::string& ty_static, const char* bind) {
  return "{ let _ : & " + ty_a + " = & " + convert(ty_static, "transform", bind) + "; }";
}

struct ProofCase {
  const char* source;
  std::string head;
  std::string output;
  std::string borrowed;
  std::string owned;
};

TEST(ManualCovariance, ImplTokenForToken) {
  const char* kHeadNoParams = "unsafe impl < 'a, > zarn :: Viradedi < 'a > for S < 'static, > where";
  const std::string kHeadT =
      "unsafe impl < 'a, T > zarn :: Viradedi < 'a > for S < 'static, T > where T : 'static,";
  const ProofCase cases[] = {
      // A bare type parameter and a field with neither.
      {"#[zarn(prove_covariance_manually)] struct S<'x, T> { x: T, y: u8 }",
       kHeadT + " T : zarn :: Viradedi < 'a, Output = T > ,", "S < 'a, T >",
       "S { x : __binding_0, y : __binding_1, } => { " + assertion("T", "T", "__binding_0") +
           " {} }",
       "S { x : __binding_0, y : __binding_1, } => { S { x : " +
           convert("T", "transform_owned", "__binding_0") + ", y : __binding_1, } }"},
      // The item's where clause follows the field predicates.
      {"#[zarn(prove_covariance_manually)] struct S<'x, T> where T: Copy + 'x, 'x: 'x { x: T }",
       kHeadT + " T : zarn :: Viradedi < 'a, Output = T > , T : Copy + 'static, T : Copy + 'a, "
                "'static : 'static, 'a : 'a,",
       "S < 'a, T >", "S { x : __binding_0, } => { " + assertion("T", "T", "__binding_0") + " }",
       "S { x : __binding_0, } => { S { x : " + convert("T", "transform_owned", "__binding_0") +
           ", } }"},
      // Both the lifetime and a type parameter.
      {"#[zarn(prove_covariance_manually)] struct S<'x, T>(&'x T, Cow<'x, T>);",
       kHeadT +
           " & 'static T : zarn :: Viradedi < 'a, Output = & 'a T > , Cow < 'static, T > : zarn "
           ":: Viradedi < 'a, Output = Cow < 'a, T > > ,",
       "S < 'a, T >",
       "S(__binding_0, __binding_1,) => { " + assertion("& 'a T", "& 'static T", "__binding_0") +
           " " + assertion("Cow < 'a, T >", "Cow < 'static, T >", "__binding_1") + " }",
       "S(__binding_0, __binding_1,) => { S(" +
           convert("& 'static T", "transform_owned", "__binding_0") + ", " +
           convert("Cow < 'static, T >", "transform_owned", "__binding_1") + ",) }"},
      // Only the lifetime, neither, only `'static`; no type parameter at all.
      {"#[zarn(prove_covariance_manually)] struct S<'x> { s: &'x str, n: u32, t: &'static str }",
       kHeadNoParams, "S < 'a, >",
       "S { s : __binding_0, n : __binding_1, t : __binding_2, } => { " +
           assertion("& 'a str", "& 'static str", "__binding_0") + " {} {} }",
       "S { s : __binding_0, n : __binding_1, t : __binding_2, } => { S { s : " +
           convert("& 'static str", "transform_owned", "__binding_0") +
           ", n : __binding_1, t : __binding_2, } }"},
      // Two fields of the same parameterised type: two equal predicates.
      {"#[zarn(prove_covariance_manually)] struct S<'x, T> { a: Vec<T>, b: Vec<T>, c: &'x u8 }",
       kHeadT +
           " Vec < T > : zarn :: Viradedi < 'a, Output = Vec < T > > , Vec < T > : zarn :: "
           "Viradedi < 'a, Output = Vec < T > > ,",
       "S < 'a, T >",
       "S { a : __binding_0, b : __binding_1, c : __binding_2, } => { " +
           assertion("Vec < T >", "Vec < T >", "__binding_0") + " " +
           assertion("Vec < T >", "Vec < T >", "__binding_1") + " " +
           assertion("& 'a u8", "& 'static u8", "__binding_2") + " }",
       "S { a : __binding_0, b : __binding_1, c : __binding_2, } => { S { a : " +
           convert("Vec < T >", "transform_owned", "__binding_0") + ", b : " +
           convert("Vec < T >", "transform_owned", "__binding_1") + ", c : " +
           convert("& 'static u8", "transform_owned", "__binding_2") + ", } }"},
      // A const parameter is declared and passed, but is no type parameter: a
      // field whose type is written as its name gets no predicate.
      {"#[zarn(prove_covariance_manually)] struct S<'x, const N: usize = 2> { a: [&'x u8; N], n: N }",
       "unsafe impl < 'a, const N : usize > zarn :: Viradedi < 'a > for S < 'static, N > where",
       "S < 'a, N >",
       "S { a : __binding_0, n : __binding_1, } => { " +
           assertion("[& 'a u8; N]", "[& 'static u8; N]", "__binding_0") + " {} }",
       "S { a : __binding_0, n : __binding_1, } => { S { a : " +
           convert("[& 'static u8; N]", "transform_owned", "__binding_0") +
           ", n : __binding_1, } }"},
      // A unit struct.
      {"#[zarn(prove_covariance_manually)] struct S<'x>;", kHeadNoParams, "S < 'a, >", "S => {}",
       "S => { S }"},
      // A struct with empty braces, bounds and a default on the type parameter.
      // A bound naming the lifetime holds for `'static` and for `'a`.
      {"#[zarn(prove_covariance_manually)] struct S<'x, T: Clone + 'x = u8> {}",
       "unsafe impl < 'a, T : Clone + 'static > zarn :: Viradedi < 'a > for S < 'static, T > "
       "where T : 'static, T : Clone + 'a,",
       "S < 'a, T >", "S {} => {}", "S {} => { S {} }"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(derive_text(c.source), manual(c.head, c.output, c.borrowed, c.owned)) << c.source;
  }
}

// A packed struct's fields cannot be borrowed: `transform` converts without
// the match, and `transform_owned` keeps the field-by-field proof.
TEST(ManualCovariance, PackedStructConvertsWithoutBorrowingFields) {
  const std::string owned = "S { a : __binding_0, b : __binding_1, } => { S { a : __binding_0, b : " +
                            convert("& 'static u32", "transform_owned", "__binding_1") + ", } }";
  const std::string packed_impl =
      "unsafe impl < 'a, > zarn :: Viradedi < 'a > for S < 'static, > where { type Output = S < "
      "'a, > ; #[inline] fn transform(& 'a self) -> & 'a Self :: Output { unsafe { :: core :: mem "
      ":: transmute(self) } } #[inline] fn transform_owned(self) -> Self :: Output { " +
      match_self(owned) + " } " + kMakeAndTransformMut + " }";
  const char* packed[] = {
      "#[zarn(prove_covariance_manually)] #[repr(packed)] struct S<'x> { a: u8, b: &'x u32 }",
      "#[repr(C, packed(2))] #[zarn(prove_covariance_manually)] struct S<'x> { a: u8, b: &'x u32 }",
  };
  for (const char* source : packed) EXPECT_EQ(derive_text(source), packed_impl) << source;
  // Other representations keep the match.
  const char* unpacked[] = {
      "#[zarn(prove_covariance_manually)] #[repr(C)] struct S<'x> { a: u8, b: &'x u32 }",
      "#[zarn(prove_covariance_manually)] #[repr(align(8))] struct S<'x> { a: u8, b: &'x u32 }",
      "#[zarn(prove_covariance_manually)] #[doc(packed)] struct S<'x> { a: u8, b: &'x u32 }",
  };
  const std::string borrowed = "S { a : __binding_0, b : __binding_1, } => { {} " +
                               assertion("& 'a u32", "& 'static u32", "__binding_1") + " }";
  for (const char* source : unpacked) {
    EXPECT_EQ(derive_text(source),
              manual("unsafe impl < 'a, > zarn :: Viradedi < 'a > for S < 'static, > where",
                     "S < 'a, >", borrowed, owned))
        << source;
  }
}

TEST(ManualCovariance, EnumArmsStartWithTheEnumsName) {
  EXPECT_EQ(
      derive_text("#[zarn(prove_covariance_manually)] enum E<'x, T> { A(T), B { s: &'x str, n: "
                  "u8 }, C }"),
      manual("unsafe impl < 'a, T > zarn :: Viradedi < 'a > for E < 'static, T > where T : "
             "'static, T : zarn :: Viradedi < 'a, Output = T > ,",
             "E < 'a, T >",
             "E :: A(__binding_0,) => { " + assertion("T", "T", "__binding_0") +
                 " } E :: B { s : __binding_0, n : __binding_1, } => { " +
                 assertion("& 'a str", "& 'static str", "__binding_0") + " {} } E :: C => {}",
             "E :: A(__binding_0,) => { E :: A(" + convert("T", "transform_owned", "__binding_0") +
                 ",) } E :: B { s : __binding_0, n : __binding_1, } => { E :: B { s : " +
                 convert("& 'static str", "transform_owned", "__binding_0") +
                 ", n : __binding_1, } } E :: C => { E :: C }"));
  // A reference to an enum without variants is not covered by a match
  // without arms, the enum itself is.
  EXPECT_EQ(derive_text("#[zarn(prove_covariance_manually)] enum E<'x> {}"),
            manual("unsafe impl < 'a, > zarn :: Viradedi < 'a > for E < 'static, > where",
                   "E < 'a, >", "", "", true));
}

TEST(ManualCovariance, UnionPanics) {
  TokenStream source =
      TokenStream::from_str("#[zarn(prove_covariance_manually)] union U<'x> { a: &'x u8 }");
  DeriveItem item = parse_item(source);
  const std::string suffix = ": Error(\"unexpected unsupported untagged union\")";
  // The generator panics, and the entry lets the panic pass.
  for (int through_entry = 0; through_entry < 2; ++through_entry) {
    try {
      if (through_entry) {
        viradedi_derive(source);
      } else {
        viradedi_derive_impl(item);
      }
      ADD_FAILURE() << "no panic";
    } catch (const Panic& p) {
      ASSERT_TRUE(p.message());
      ASSERT_GE(p.message()->size(), suffix.size());
      EXPECT_EQ(p.message()->substr(p.message()->size() - suffix.size()), suffix) << *p.message();
    }
  }
}

TEST(ManualCovariance, CopiedTypeTokensKeepTheirSpans) {
  TokenStream source = TokenStream::from_str(
      "#[zarn(prove_covariance_manually)] struct S<'x, T> { r: &'x T }");
  // The field's body group holds `r : & ' x T`.
  std::vector<TokenTree> input = source.trees();
  std::vector<TokenTree> fields = input.back().group().stream().trees();
  ASSERT_EQ(fields.size(), 6u);
  const Span amp = fields[2].span();
  const Span field_t = fields[5].span();
  const Span call_site = Span::call_site();

  std::vector<TokenTree> out = generated(parse_item(source)).trees();
  // The field predicate `& 'static T : zarn :: Viradedi < 'a, Output = & 'a T >` follows
  // `T : 'static ,` in the where clause.
  std::size_t where = 0;
  while (where < out.size() && !out[where].is_ident("where")) ++where;
  ASSERT_LT(where + 9, out.size());
  const std::vector<TokenTree> pred(out.begin() + static_cast<std::ptrdiff_t>(where) + 6,
                                    out.end() - 1);
  ASSERT_EQ(pred.size(), 21u);
  ASSERT_EQ(TokenStream::from_trees(pred).to_string(),
            "& 'static T : zarn :: Viradedi < 'a, Output = & 'a T > ,");
  EXPECT_EQ(pred[0].span(), amp);
  EXPECT_EQ(pred[1].span(), call_site);  // the substituted lifetime
  EXPECT_EQ(pred[2].span(), call_site);
  EXPECT_EQ(pred[3].span(), field_t);
  for (std::size_t i = 4; i < 15; ++i) EXPECT_EQ(pred[i].span(), call_site) << i;
  EXPECT_EQ(pred[15].span(), amp);
  EXPECT_EQ(pred[16].span(), call_site);
  EXPECT_EQ(pred[17].span(), call_site);
  EXPECT_EQ(pred[18].span(), field_t);
  EXPECT_EQ(pred[19].span(), call_site);
  EXPECT_EQ(pred[20].span(), call_site);

  // In `transform_owned`, the argument of the conversion is a call-site
  // identifier; the walker's pattern names are located at the field.
  std::vector<TokenTree> all = flat(TokenStream::from_trees(out));
  int converted = 0;
  for (std::size_t i = 0; i + 1 < all.size(); ++i) {
    if (all[i].is_ident("transform_owned") && all[i + 1].is_group()) {
      std::vector<TokenTree> arg = all[i + 1].group().stream().trees();
      if (arg.size() == 1 && arg[0].is_ident("__binding_0")) {
        EXPECT_EQ(arg[0].span(), call_site);
        ++converted;
      }
    }
  }
  EXPECT_EQ(converted, 1);
}

}  // namespace
}  // namespace zarn_derive::testing
