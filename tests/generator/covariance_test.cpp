// The manual covariance proof: where clause, the arms of `transform` and
// `transform_owned`, and the spans of what is copied and what is written.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "host/panic.hpp"
#include "support.hpp"

namespace zarn_derive::testing {
namespace {

std::string match_self(const std::string& arms) {
  return arms.empty() ? "match self {}" : "match self { " + arms + " }";
}

// `transform_owned`'s body: the field proofs, then the value read as `Output`.
std::string owned_body(const std::string& proofs) {
  return (proofs.empty() ? "" : proofs + " ") +
         "unsafe { :: core :: ptr :: read((& * :: core :: mem :: ManuallyDrop :: new(self) as * const "
         "Self).cast()) }";
}

std::string manual(const std::string& head, const std::string& output, const std::string& borrowed,
                   const std::string& owned, bool no_variants = false) {
  return head + " { type Output = " + output +
         " ; #[inline] fn transform(& 'a self) -> & 'a Self :: Output { if false { " +
         (no_variants ? "match * self {}" : match_self(borrowed)) +
         " } unsafe { :: core :: mem :: transmute(self) } } "
         "#[inline] fn transform_owned(self) -> Self :: Output { " +
         owned_body(owned) + " } " + kMakeAndTransformMut + " }";
}

// `<TY as zarn::Viradedi<'a>>::METHOD(BIND)`, printed.
std::string convert(const std::string& ty, const char* method, const char* bind) {
  return "< " + ty + " as zarn :: Viradedi < 'a >> :: " + method + "(" + bind + ")";
}

// The proof in `transform_owned` of a field that converts by its impl.
std::string by_impl(const std::string& ty_static, const std::string& ty_out) {
  return "let _ : fn(" + ty_static + ") -> " + ty_out + " = < " + ty_static +
         " as zarn :: Viradedi < 'a >> :: transform_owned;";
}

// The proof of a field that rustc compares by subtyping.
std::string by_subtyping(const std::string& ty_static, const std::string& ty_out, const char* bind) {
  return "let _ : fn(" + ty_static + ") -> " + ty_out + " = | " + bind + " | " + bind + ";";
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
       by_impl("T", "T")},
      // The item's where clause follows the field predicates.
      {"#[zarn(prove_covariance_manually)] struct S<'x, T> where T: Copy + 'x, 'x: 'x { x: T }",
       kHeadT + " T : zarn :: Viradedi < 'a, Output = T > , T : Copy + 'static, T : Copy + 'a, "
                "'static : 'static, 'a : 'a,",
       "S < 'a, T >", "S { x : __binding_0, } => { " + assertion("T", "T", "__binding_0") + " }",
       by_impl("T", "T")},
      // Both the lifetime and a type parameter.
      {"#[zarn(prove_covariance_manually)] struct S<'x, T>(&'x T, Cow<'x, T>);",
       kHeadT +
           " & 'static T : zarn :: Viradedi < 'a, Output = & 'a T > , Cow < 'static, T > : zarn "
           ":: Viradedi < 'a, Output = Cow < 'a, T > > ,",
       "S < 'a, T >",
       "S(__binding_0, __binding_1,) => { " + assertion("& 'a T", "& 'static T", "__binding_0") +
           " " + assertion("Cow < 'a, T >", "Cow < 'static, T >", "__binding_1") + " }",
       by_impl("& 'static T", "& 'a T") + " " + by_impl("Cow < 'static, T >", "Cow < 'a, T >")},
      // Only the lifetime, neither, only `'static`; no type parameter at all.
      {"#[zarn(prove_covariance_manually)] struct S<'x> { s: &'x str, n: u32, t: &'static str }",
       kHeadNoParams, "S < 'a, >",
       "S { s : __binding_0, n : __binding_1, t : __binding_2, } => { " +
           assertion("& 'a str", "& 'static str", "__binding_0") + " {} {} }",
       by_impl("& 'static str", "& 'a str")},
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
       by_impl("Vec < T >", "Vec < T >") + " " + by_impl("Vec < T >", "Vec < T >") + " " +
           by_impl("& 'static u8", "& 'a u8")},
      // A const parameter is declared and passed, but is no type parameter: a
      // field whose type is written as its name gets no predicate.
      {"#[zarn(prove_covariance_manually)] struct S<'x, const N: usize = 2> { a: [&'x u8; N], n: N }",
       "unsafe impl < 'a, const N : usize > zarn :: Viradedi < 'a > for S < 'static, N > where",
       "S < 'a, N >",
       "S { a : __binding_0, n : __binding_1, } => { " +
           assertion("[& 'a u8; N]", "[& 'static u8; N]", "__binding_0") + " {} }",
       by_impl("[& 'static u8; N]", "[& 'a u8; N]")},
      // A unit struct.
      {"#[zarn(prove_covariance_manually)] struct S<'x>;", kHeadNoParams, "S < 'a, >", "S => {}", ""},
      // A struct with empty braces, bounds and a default on the type parameter.
      // A bound naming the lifetime holds for `'static` and for `'a`.
      {"#[zarn(prove_covariance_manually)] struct S<'x, T: Clone + 'x = u8> {}",
       "unsafe impl < 'a, T : Clone + 'static > zarn :: Viradedi < 'a > for S < 'static, T > "
       "where T : 'static, T : Clone + 'a,",
       "S < 'a, T >", "S {} => {}", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(derive_text(c.source), manual(c.head, c.output, c.borrowed, c.owned)) << c.source;
  }
}

// A packed struct's fields cannot be borrowed: `transform` converts without
// the match, and `transform_owned` keeps the field-by-field proof, which
// takes no field.
TEST(ManualCovariance, PackedStructConvertsWithoutBorrowingFields) {
  const std::string owned = by_impl("& 'static u32", "& 'a u32");
  const std::string packed_impl =
      "unsafe impl < 'a, > zarn :: Viradedi < 'a > for S < 'static, > where { type Output = S < "
      "'a, > ; #[inline] fn transform(& 'a self) -> & 'a Self :: Output { unsafe { :: core :: mem "
      ":: transmute(self) } } #[inline] fn transform_owned(self) -> Self :: Output { " +
      owned_body(owned) + " } " + kMakeAndTransformMut + " }";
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
             by_impl("T", "T") + " " + by_impl("& 'static str", "& 'a str")));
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

  // In `transform_owned`, the proof's function pointer type holds the field's
  // type twice, its tokens with their spans and the lifetimes at the call site:
  // `fn(& 'static T) -> & 'a T`.
  const std::vector<TokenTree> all = flat(TokenStream::from_trees(out));
  std::size_t owned = 0;
  while (owned < all.size() && !all[owned].is_ident("transform_owned")) ++owned;
  while (owned < all.size() && !(all[owned].is_group() && all[owned].group().delimiter() == Delimiter::Brace)) {
    ++owned;
  }
  ASSERT_LT(owned, all.size());
  std::vector<TokenTree> body = all[owned].group().stream().trees();
  ASSERT_GT(body.size(), 10u);
  ASSERT_TRUE(body[3].is_ident("fn") && body[4].is_group());
  std::vector<TokenTree> param = body[4].group().stream().trees();
  ASSERT_EQ(param.size(), 4u);
  const std::vector<TokenTree> result(body.begin() + 7, body.begin() + 11);
  for (const std::vector<TokenTree>* ty : {&std::as_const(param), &result}) {
    EXPECT_EQ((*ty)[0].span(), amp);
    EXPECT_EQ((*ty)[1].span(), call_site);
    EXPECT_EQ((*ty)[2].span(), call_site);
    EXPECT_EQ((*ty)[3].span(), field_t);
  }
  EXPECT_EQ(TokenStream::from_trees(result).to_string(), "& 'a T");
}

// Fields whose conversion through the runtime's impls could not give their
// type in `Output`: the proof keeps `'static` and the lifetimes that the
// field's own binders declare, compares by subtyping where no impl could
// convert, and asks the where-bound for what the impls give. Each case names
// texts the impl must hold and texts it must not.
TEST(ManualCovariance, FieldsTheRuntimeCannotConvertAsWritten) {
  struct Case {
    const char* source;
    std::vector<std::string> holds;
    std::vector<std::string> lacks;
  };
  const std::string no_bound = "for S < 'static, > where {";
  const Case cases[] = {
      // `'static` beside the lifetime outside a referent: compared by subtyping.
      {"struct S<'x>((&'x u8, &'static str));",
       {no_bound, "{ let _ : & (& 'a u8, & 'static str) = __binding_0; }",
        by_subtyping("(& 'static u8, & 'static str)", "(& 'a u8, & 'static str)", "__binding_0")},
       {"transform_owned;"}},
      // A function pointer with a binder beside the lifetime: the same.
      {"struct S<'x>((&'x u8, for<'b> fn(&'b u8)));",
       {by_subtyping("(& 'static u8, for < 'b > fn(& 'b u8))", "(& 'a u8, for < 'b > fn(& 'b u8))",
                     "__binding_0")},
       {}},
      // `'static` in a referent: converted, and compared with the real type.
      {"struct S<'x>(&'x fn(&'static str));",
       {assertion("& 'a fn(& 'static str)", "& 'static fn(& 'static str)", "__binding_0"),
        by_impl("& 'static fn(& 'static str)", "& 'a fn(& 'static str)")},
       {}},
      {"struct S<'x>(&'x dyn Fn(&'_ u8));",
       {assertion("& 'a dyn Fn(& '_ u8)", "& 'static dyn Fn(& '_ u8)", "__binding_0")}, {}},
      // With a type parameter, the where-bound's `Output` keeps the referent
      // as the reference impl does.
      {"struct S<'x, T>(&'x (T, &'static str));",
       {"& 'static (T, & 'static str) : zarn :: Viradedi < 'a, Output = & 'a (T, & 'static str) > ,",
        assertion("& 'a (T, & 'static str)", "& 'static (T, & 'static str)", "__binding_0")},
       {}},
      {"struct S<'x, T>(&'x &'x T);",
       {"& 'static & 'static T : zarn :: Viradedi < 'a, Output = & 'a & 'static T > ,",
        assertion("& 'a & 'a T", "& 'static & 'static T", "__binding_0"),
        by_impl("& 'static & 'static T", "& 'a & 'a T")},
       {}},
      // The same type in `Self` and `Output`: nothing to prove, no bound.
      {"struct S<'x, I: Iterator<Item = T>, T>(&'x u8, <I as Iterator>::Item);",
       {"where I : 'static, T : 'static, {", "; } {} }"}, {"Iterator > :: Item as"}},
      {"struct S<'x, T>(&'x u8, (T, <Vec<u8> as IntoIterator>::Item));", {"where T : 'static, {"}, {}},
      {"struct S<'x, T>(&'x u8, (T, &'static str));", {"where T : 'static, {"}, {}},
      {"struct S<'x>(&'x u8, Option<for<'b> fn(&'b u8)>, [for<'b> fn(&'b u8); 2]);",
       {"{} {} }", by_impl("& 'static u8", "& 'a u8") + " unsafe"}, {}},
      {"struct S<'x>(&'x u8, &'static dyn for<'b> Fn(&'b u8) -> &'b u8);", {"{} }"}, {"dyn for"}},
      // Unchanged where the plain conversion works: `'static` in a referent
      // behind covariant types only.
      {"struct S<'x>(&'x &'static str);",
       {assertion("& 'a & 'a str", "& 'static & 'static str", "__binding_0"),
        by_impl("& 'static & 'static str", "& 'a & 'static str")},
       {}},
      {"struct S<'x, T>(&'x T, Cow<'x, [T]>);",
       {"Cow < 'static, [T] > : zarn :: Viradedi < 'a, Output = Cow < 'a, [T] > > ,"}, {}},
  };
  for (const Case& c : cases) {
    const std::string source = std::string("#[zarn(prove_covariance_manually)] ") + c.source;
    const std::string out = derive_text(source.c_str());
    for (const std::string& h : c.holds) EXPECT_NE(out.find(h), std::string::npos) << c.source << "\n  " << h << "\n" << out;
    for (const std::string& l : c.lacks) EXPECT_EQ(out.find(l), std::string::npos) << c.source << "\n  " << l << "\n" << out;
  }
}

// A const parameter named like a binding would make the pattern compare with
// it: the binding takes another name, in the pattern and in the proofs.
TEST(ManualCovariance, BindingsYieldToConstParameters) {
  const std::string out = derive_text(
      "#[zarn(prove_covariance_manually)] struct S<'x, const __binding_0: usize, const __binding_0_1: "
      "usize>((&'x u8, &'static str), &'x u8);");
  EXPECT_NE(out.find("S(__binding_0_2, __binding_1,) => { { let _ : & (& 'a u8, & 'static str) = "
                     "__binding_0_2; }"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("| __binding_0_2 | __binding_0_2;"), std::string::npos) << out;
}

}  // namespace
}  // namespace zarn_derive::testing
