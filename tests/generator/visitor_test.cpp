// Parameter detection: which type paths count as a type parameter and which
// lifetimes count as other than 'static.

#include <gtest/gtest.h>

#include "generator/visitor.hpp"
#include "tests/support/flat_tokens.hpp"

namespace zarn_derive {
namespace {

using testing::type_of;
using visitor::check_type_for_parameters;
using visitor::ParamMentions;
using visitor::TypeParamSet;

// One row of the table: a Rust type as source text, then the two flags expected when `T` and `U`
// are the parameters. `lifetime` must hold for an empty parameter set as well, so it may not
// depend on which names are parameters.
struct DetectCase {
  const char* type;
  bool param;
  bool lifetime;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of
// `DetectCase`. A failing case is then shown as its type text and not as raw bytes.
void PrintTo(const DetectCase& c, std::ostream* os) { *os << c.type; }

TypeParamSet set_of(std::initializer_list<const char*> names) {
  TypeParamSet s;
  for (const char* n : names) s.insert(std::string(n));
  return s;
}

class DetectWithTU : public ::testing::TestWithParam<DetectCase> {};

// The type is parsed once and checked against two sets. The null check has to be an ASSERT,
// because a type that fails to parse would otherwise be dereferenced by the next statement.
TEST_P(DetectWithTU, Flags) {
  const DetectCase& c = GetParam();
  syntax::NodePtr ty = type_of(c.type);
  ASSERT_TRUE(ty);
  EXPECT_EQ(check_type_for_parameters(*ty, set_of({"T", "U"})), (ParamMentions{c.param, c.lifetime}))
      << c.type;
  // Without parameters the first answer is always false; the second stays.
  EXPECT_EQ(check_type_for_parameters(*ty, TypeParamSet{}), (ParamMentions{false, c.lifetime}))
      << c.type;
}

// A path counts when it is the bare name alone: `T` does, but `T::Assoc`, `::T`, `T<>` and `T()`
// do not. `<T as Tr>::Assoc` counts because `T` stands as a whole type inside the brackets. `dyn
// T` names a bound, not a type, and macro arguments and attributes add nothing to either flag. In
// `(for<'b> fn(&'b u8), &'b u8)` the second `'b` lies outside the binder, so the lifetime flag is
// set.
INSTANTIATE_TEST_SUITE_P(
    Types, DetectWithTU,
    ::testing::Values(
        DetectCase{"T", true, false},
        DetectCase{"Vec<T>", true, false},
        DetectCase{"PhantomData<fn(U)>", true, false},
        DetectCase{"&'x T", true, true},
        DetectCase{"&'static str", false, false},
        DetectCase{"Cow<'_, str>", false, true},
        DetectCase{"T::Assoc", false, false},
        DetectCase{"<T as Tr>::Assoc", true, false},
        DetectCase{"Vec<T::Assoc>", false, false},
        DetectCase{"::T", false, false},
        DetectCase{"self::T", false, false},
        DetectCase{"T<>", false, false},
        DetectCase{"T()", false, false},
        DetectCase{"<V>::T", false, false},
        DetectCase{"[u8; N]", false, false},
        DetectCase{"[u8; T::LEN]", false, false},
        DetectCase{"[u8; size_of::<T>()]", true, false},
        DetectCase{"[u8; <T as Tr>::LEN]", true, false},
        DetectCase{"m!(T)", false, false},
        DetectCase{"m!(&'x u8)", false, false},
        // Lifetimes that a binder in the type declares are not the item's, at
        // any depth, `'_` in a binder's scope included.
        DetectCase{"for<'b> fn(&'b u8)", false, false},
        DetectCase{"Option<(u8, [for<'b> fn(&'b u8) -> &'b u8; 2])>", false, false},
        DetectCase{"&'static dyn for<'b> Fn(&'b u8) -> &'b u8", false, false},
        DetectCase{"Box<dyn for<'b> Tr<'b, Out = &'b T>>", true, false},
        DetectCase{"fn(&'_ u8, Cow<'_, str>)", false, false},
        DetectCase{"for<'b> fn(&'b u8, &'x u8)", false, true},
        DetectCase{"(for<'b> fn(&'b u8), &'b u8)", false, true},
        DetectCase{"Box<dyn for<'b> Fn(&'b u8) -> &'x u8>", false, true},
        DetectCase{"dyn for<'b: 'x> Tr<'b>", false, true},
        DetectCase{"Box<dyn Tr + 'static>", false, false},
        DetectCase{"Box<dyn Fn(&T) -> U>", true, false},
        DetectCase{"impl Iterator<Item = U>", true, false},
        DetectCase{"V", false, false},
        DetectCase{"dyn T", false, false},
        DetectCase{"(u8, [U; 2])", true, false},
        DetectCase{"*const T", true, false},
        DetectCase{"[u8; { 'l: loop { break 'l 1 } }]", false, true},
        DetectCase{"[u8; { let _x = 0 as T; 1 }]", true, false},
        DetectCase{"fn(#[attr(T, &'x u8)] u8)", false, false},
        DetectCase{"impl Tr + use<'x>", false, true},
        DetectCase{"dyn Tr<'static> + 'static", false, false}));

// The `r#` prefix is part of the key, so `r#T` and `T` are different names here, and a lookup
// misses in both directions.
TEST(DetectRaw, MembershipIsByPrintedText) {
  syntax::NodePtr raw = type_of("r#T");
  syntax::NodePtr plain = type_of("T");
  ASSERT_TRUE(raw && plain);
  EXPECT_TRUE(check_type_for_parameters(*raw, set_of({"r#T"})).type_param);
  EXPECT_FALSE(check_type_for_parameters(*raw, set_of({"T"})).type_param);
  EXPECT_FALSE(check_type_for_parameters(*plain, set_of({"r#T"})).type_param);
}

// Idents go in with a span but are looked up by text alone. The raw ident is stored as `r#U`,
// which is why plain `U` is not found.
TEST(DetectSet, InsertedIdentsAreKeyedWithoutSpans) {
  TypeParamSet s;
  s.insert(Ident("T", Span::call_site()));
  s.insert(Ident::new_raw("U", Span::call_site()));
  EXPECT_TRUE(s.contains("T"));
  EXPECT_TRUE(s.contains("r#U"));
  EXPECT_FALSE(s.contains("U"));
  EXPECT_EQ(s.size(), 2u);
  syntax::NodePtr ty = type_of("(T, r#U)");
  ASSERT_TRUE(ty);
  EXPECT_EQ(check_type_for_parameters(*ty, s), (ParamMentions{true, false}));
}

}  // namespace
}  // namespace zarn_derive
