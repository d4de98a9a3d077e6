// The derive entry, the compile-error form and the two plain impl forms.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <thread>
#include <vector>

#include "host/panic.hpp"
#include "generator/generate.hpp"
#include "support.hpp"

namespace zarn_derive::testing {
namespace {

// The methods of the impl without lifetime parameter, after `type Output`.
const std::string kLifetimeFreeBody =
    "type Output = Self; "
    "#[inline] fn transform(& self) -> & Self :: Output { self } "
    "#[inline] fn transform_owned(self) -> Self :: Output { self } "
    "#[inline] unsafe fn make(this : Self :: Output) -> Self { this } "
    "#[inline] fn transform_mut < F > (& 'a mut self, f : F) where F : 'static + for < 'b > "
    "FnOnce(& 'b mut Self :: Output) { f(self) }";

// The methods of the impl with one lifetime parameter, after `type Output`.
const std::string kSingleLifetimeMethods =
    "#[inline] fn transform(& 'a self) -> & 'a Self :: Output { self } "
    "#[inline] fn transform_owned(self) -> Self :: Output { self } " + kMakeAndTransformMut;

std::string lifetime_free(const std::string& head) { return head + " { " + kLifetimeFreeBody + " }"; }

std::string single_lifetime(const std::string& head, const std::string& output) {
  return head + " { type Output = " + output + " ; " + kSingleLifetimeMethods + " }";
}

// `text` with the impl's lifetime `'a` written `'NAME`, except in the pieces
// `keep`, which stand for the definition's own `'a`.
std::string with_lifetime(const std::string& name, std::string text,
                          const std::vector<std::string>& keep = {}) {
  std::vector<std::string> kept;
  for (const std::string& piece : keep) {
    const std::size_t at = text.find(piece);
    if (at == std::string::npos) {
      ADD_FAILURE() << "no `" << piece << "` in " << text;
      continue;
    }
    const std::string marker = "@" + std::to_string(kept.size()) + "@";
    text.replace(at, piece.size(), marker);
    kept.push_back(piece);
  }
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    if (text[i] == '\'' && i + 1 < text.size() && text[i + 1] == 'a' &&
        (i + 2 == text.size() || !(std::isalnum(static_cast<unsigned char>(text[i + 2])) ||
                                   text[i + 2] == '_'))) {
      out += name;
      ++i;
    }
  }
  for (std::size_t k = 0; k < kept.size(); ++k) {
    const std::string marker = "@" + std::to_string(k) + "@";
    out.replace(out.find(marker), marker.size(), kept[k]);
  }
  return out;
}

struct ImplCase {
  const char* source;
  std::string expected;
};

TEST(ImplForms, TemplatesTokenForToken) {
  const ImplCase cases[] = {
      {"struct Unit;",
       lifetime_free("unsafe impl < 'a, > zarn :: Viradedi < 'a > for Unit < > where Self : Sized")},
      {"struct Wrap<'x>(&'x str);",
       single_lifetime("unsafe impl < 'a, > zarn :: Viradedi < 'a > for Wrap < 'static, > where",
                       "Wrap < 'a, >")},
      {"struct Pair<'x, T: Clone, U = u8> { a: &'x T, b: U }",
       single_lifetime("unsafe impl < 'a, T : Clone, U > zarn :: Viradedi < 'a > for Pair < "
                       "'static, T, U > where T : 'static, U : 'static,",
                       "Pair < 'a, T, U >")},
      // Const parameters are declared and passed in their place: the impl must
      // name the type with all of its parameters. Defaults are dropped.
      {"struct Arr<T, const N: usize>([T; N]);",
       lifetime_free("unsafe impl < 'a, T, const N : usize > zarn :: Viradedi < 'a > for Arr < "
                     "T, N > where T : 'static, Self : Sized")},
      {"struct C<T, #[cfg(all())] const A: u8, U, const B: [u8; 2] = { [0; 2] }>(T, U);",
       lifetime_free("unsafe impl < 'a, T, #[cfg(all())] const A : u8, U, const B : [u8; 2] > "
                     "zarn :: Viradedi < 'a > for C < T, A, U, B > where T : 'static, U : "
                     "'static, Self : Sized")},
      {"struct V<'x, const N: usize>([&'x u8; N]);",
       single_lifetime("unsafe impl < 'a, const N : usize > zarn :: Viradedi < 'a > for V < "
                       "'static, N > where",
                       "V < 'a, N >")},
      // Bounds naming the item's lifetime: the impl must be well-formed for
      // them with the self type's `'static` and with `Output`'s `'a`. Lifetime
      // bounds are declared with `'static` and required with `'a`; trait bounds
      // naming the lifetime are required for every lifetime.
      {"struct B<'x, T: 'x>(&'x T);",
       single_lifetime("unsafe impl < 'a, T : 'static > zarn :: Viradedi < 'a > for B < 'static, "
                       "T > where T : 'static, T : 'a,",
                       "B < 'a, T >")},
      {"struct B<'x, T: Clone + 'x, U: Tr<'x> + Copy + 'x, V: Copy>(&'x T, U, V) where U: Default;",
       single_lifetime("unsafe impl < 'a, T : Clone + 'static, U : for < 'x > Tr < 'x > + Copy + "
                       "'static, V : Copy > zarn :: Viradedi < 'a > for B < 'static, T, U, V > "
                       "where T : 'static, U : 'static, V : 'static, T : Clone + 'a, U : Default,",
                       "B < 'a, T, U, V >")},
      // The item writes `'a`: the impl's lifetime is `'a1`, and the item's
      // lifetime keeps its name in the binders.
      {"struct B<'a, T: for<'x> Fn(&'x u8, &'a u8)>(&'a T);",
       with_lifetime("a1", single_lifetime("unsafe impl < 'a, T : for < 'x, 'a > Fn(& 'x u8, & "
                                           "'a u8) > zarn :: Viradedi < 'a > for B < 'static, T "
                                           "> where T : 'static,",
                                           "B < 'a, T >"),
                     {"'x, 'a >", "'a u8"})},
      // The where clause is repeated: the impl must be well-formed for the
      // type's own requirements. A predicate naming the item's lifetime holds
      // for the self type (`'static`) and for `Output` (`'a`): twice when it
      // only bounds lifetimes, for every lifetime when it names a trait (two
      // trait predicates apart only in lifetimes are ambiguous): in the
      // predicate's binder when its bounded type or its binder has the
      // lifetime, else in each trait bound's binder.
      {"struct W<T>(T) where T: Copy;",
       lifetime_free("unsafe impl < 'a, T > zarn :: Viradedi < 'a > for W < T > where T : "
                     "'static, T : Copy, Self : Sized")},
      {"struct W<T> where T: Copy, for<'b> &'b T: Into<u8>, { t: T }",
       lifetime_free("unsafe impl < 'a, T > zarn :: Viradedi < 'a > for W < T > where T : "
                     "'static, T : Copy, for < 'b > & 'b T : Into < u8 > , Self : Sized")},
      {"struct L<'x, T> where T: Named<'x> + 'static, for<'b> T: Fn(&'b u8, &'x u8), "
       "'x: 'x, T: Copy { t: &'x T }",
       single_lifetime("unsafe impl < 'a, T > zarn :: Viradedi < 'a > for L < 'static, T > where "
                       "T : 'static, T : for < 'x > Named < 'x > + 'static, for < 'b, 'x > T : "
                       "Fn(& 'b u8, & 'x u8), 'static : 'static, 'a : 'a, T : Copy,",
                       "L < 'a, T >")},
      {"struct L<'x, T> where T: 'x, &'x T: 'static + 'x, for<'b,> T: Tr<'b, 'x> { t: &'x T }",
       single_lifetime("unsafe impl < 'a, T > zarn :: Viradedi < 'a > for L < 'static, T > where "
                       "T : 'static, T : 'static, T : 'a, & 'static T : 'static + 'static, & 'a "
                       "T : 'static + 'a, for < 'b, 'x > T : Tr < 'b, 'x > ,",
                       "L < 'a, T >")},
      // An item lifetime named like the impl's own: the impl's yields.
      {"struct L<'a, T> where T: Named<'a>, for<'x> T: Fn(&'x u8, &'a u8) { t: &'a T }",
       with_lifetime("a1", single_lifetime("unsafe impl < 'a, T > zarn :: Viradedi < 'a > for L < "
                                           "'static, T > where T : 'static, T : for < 'a > Named "
                                           "< 'a > , for < 'x, 'a > T : Fn(& 'x u8, & 'a u8),",
                                           "L < 'a, T >"),
                     {"< 'a > Named < 'a >", "'x, 'a >", "'a u8"})},
      {"struct S<T:>(T);",
       lifetime_free("unsafe impl < 'a, T > zarn :: Viradedi < 'a > for S < T > where T : "
                     "'static, Self : Sized")},
      {"struct S { s: &'static str }",
       lifetime_free("unsafe impl < 'a, > zarn :: Viradedi < 'a > for S < > where Self : Sized")},
      {"pub struct M<#[cfg(x)] T: Clone + ?Sized + for<'b> Fn(&'b u8), U: Iterator<Item = u8>,>(T, U);",
       lifetime_free("unsafe impl < 'a, #[cfg(x)] T : Clone + ? Sized + for < 'b > Fn(& 'b u8), U : "
                     "Iterator < Item = u8 > > zarn :: Viradedi < 'a > for M < T, U > where T : "
                     "'static, U : 'static, Self : Sized")},
      {"struct r#Raw<r#T>(r#T);",
       lifetime_free("unsafe impl < 'a, r#T > zarn :: Viradedi < 'a > for r#Raw < r#T > where r#T "
                     ": 'static, Self : Sized")},
      {"struct F<T, 'x>(&'x T);",
       single_lifetime("unsafe impl < 'a, T > zarn :: Viradedi < 'a > for F < 'static, T > where "
                       "T : 'static,",
                       "F < 'a, T >")},
  };
  for (const auto& c : cases) EXPECT_EQ(derive_text(c.source), c.expected) << c.source;
}

TEST(ImplForms, ClosureParameterAvoidsTheDefinitionsNames) {
  struct Case {
    const char* source;
    const char* name;
  };
  const Case cases[] = {
      {"struct S<T>(T);", "F"},
      {"struct F<'x, T>(&'x T);", "F"},
      {"struct S<F>(F);", "F1"},
      {"struct S<r#F>(r#F);", "F1"},
      {"struct S<'F, T>(&'F T);", "F"},
      {"struct S<'x, F, F1, const F2: usize>(&'x F, [F1; F2]);", "F3"},
      {"#[zarn(prove_covariance_manually)] struct S<'x, const F: usize>(&'x u8);", "F1"},
  };
  for (const auto& c : cases) {
    const std::string n = c.name;
    const std::string expected = "fn transform_mut < " + n + " > (& 'a mut self, f : " + n +
                                 ") where " + n + " : 'static + for < 'b > FnOnce";
    const std::string out = derive_text(c.source);
    EXPECT_NE(out.find(expected), std::string::npos) << c.source << "\n" << out;
  }
}

TEST(ImplForms, ValueNamesAvoidConstParameters) {
  struct Case {
    const char* source;
    const char* f;
    const char* this_name;
    const char* ptr;  // null: the form has no `ptr` local
  };
  const Case cases[] = {
      {"struct D<const f: usize>;", "f1", "this", nullptr},
      {"struct D<const this: usize, const f1: u8, const f: u8>;", "f2", "this1", nullptr},
      {"struct E<'x, const this: usize>(&'x u8);", "f", "this1", "ptr"},
      {"struct E<'x, const ptr: usize, const f: bool>(&'x u8);", "f1", "this", "ptr1"},
      {"#[zarn(prove_covariance_manually)] struct E<'x, const ptr: usize, const ptr1: usize, "
       "const this: u8>(&'x u8);",
       "f", "this1", "ptr2"},
      // Type parameters live in the other namespace: nothing to avoid.
      {"struct E<'x, f, this, ptr>(&'x (f, this, ptr));", "f", "this", "ptr"},
  };
  for (const auto& c : cases) {
    const std::string out = derive_text(c.source);
    const std::string f = c.f, t = c.this_name;
    EXPECT_NE(out.find("mut self, " + f + " : F"), std::string::npos) << c.source << "\n" << out;
    EXPECT_NE(out.find("{ " + f + "("), std::string::npos) << c.source << "\n" << out;
    EXPECT_NE(out.find("unsafe fn make(" + t + " : Self :: Output)"), std::string::npos)
        << c.source << "\n" << out;
    if (c.ptr) {
      const std::string p = c.ptr;
      EXPECT_NE(out.find("let " + p + " : * const Self = (& " + t + " as * const Self :: "
                         "Output).cast();"),
                std::string::npos)
          << c.source << "\n" << out;
      EXPECT_NE(out.find("mem :: forget(" + t + "); ptr :: read(" + p + ") }"), std::string::npos)
          << c.source << "\n" << out;
    } else {
      EXPECT_NE(out.find("-> Self { " + t + " }"), std::string::npos) << c.source << "\n" << out;
    }
  }
}

TEST(ImplForms, ImplLifetimeAvoidsEveryLifetimeTheDefinitionWrites) {
  struct Case {
    const char* source;
    const char* lifetime;
  };
  const Case cases[] = {
      {"struct N<F> where F: for<'a> Fn(&'a str) { f: F }", "a1"},
      {"struct N<F: for<'a> Fn(&'a str)>(F);", "a1"},
      {"struct N<'x, F: for<'a> Fn(&'a str)>(&'x F);", "a1"},
      {"struct N<'a>(&'a str);", "a1"},
      {"struct N<'x, T>(Option<(&'x T, for<'a> fn(&'a str))>);", "a1"},
      {"enum N<'x> { V(&'x u8, for<'a, 'a1> fn(&'a u8, &'a1 u8)) }", "a2"},
      // Inside a macro's tokens too: the macro may expand to a binder.
      {"struct N<'x>(&'x u8, m!('a));", "a1"},
      // `'a` only in a label of an array length block still counts.
      {"struct N([u8; { 'a: loop { break 'a 1 } }]);", "a1"},
      // Not written: unchanged.
      {"struct N<'x, F: for<'b> Fn(&'b str)>(&'x F);", "a"},
      {"struct N<'ab>(&'ab str);", "a"},
  };
  for (const auto& c : cases) {
    const std::string lt = std::string("'") + c.lifetime;
    const std::string out = derive_text(c.source);
    EXPECT_EQ(out.rfind("unsafe impl < " + lt + ",", 0), 0u) << c.source << "\n" << out;
    EXPECT_NE(out.find("zarn :: Viradedi < " + lt + " >"), std::string::npos) << c.source;
    EXPECT_NE(out.find("fn transform_mut < F"), std::string::npos) << c.source;
    EXPECT_NE(out.find("(& " + lt + " mut self,"), std::string::npos) << c.source << "\n" << out;
  }
  // The manual proof converts through the impl's lifetime, and the field's own
  // binder keeps `'a`: a field that the runtime converts, and one whose binder
  // part rustc compares by subtyping.
  const std::string proof = derive_text(
      "#[zarn(prove_covariance_manually)] struct N<'x, T>(Option<&'x T>, (&'x T, for<'a> fn(&'a str)));");
  EXPECT_NE(proof.find("Option < & 'static T > : zarn :: Viradedi < 'a1, Output = Option < & 'a1 T > > ,"),
            std::string::npos)
      << proof;
  EXPECT_NE(proof.find("as zarn :: Viradedi < 'a1 >> :: transform_owned;"), std::string::npos) << proof;
  EXPECT_NE(proof.find("let _ : fn((& 'static T, for < 'a > fn(& 'a str))) -> (& 'a1 T, for < 'a > "
                       "fn(& 'a str)) = | __binding_1 | __binding_1;"),
            std::string::npos)
      << proof;
}

TEST(ImplForms, RelaxedBoundIsStatedOnce) {
  const ImplCase cases[] = {
      {"struct A<'x, T: ?Sized + 'x>(&'x T);",
       single_lifetime("unsafe impl < 'a, T : ? Sized + 'static > zarn :: Viradedi < 'a > for A < "
                       "'static, T > where T : 'static, T : 'a,",
                       "A < 'a, T >")},
      {"struct A<'x, T: 'x + ?Sized + Send>(&'x T);",
       single_lifetime("unsafe impl < 'a, T : 'static + ? Sized + Send > zarn :: Viradedi < 'a > "
                       "for A < 'static, T > where T : 'static, T : 'a + Send,",
                       "A < 'a, T >")},
      {"struct A<'x, T>(&'x T) where T: ?Sized + 'x;",
       single_lifetime("unsafe impl < 'a, T > zarn :: Viradedi < 'a > for A < 'static, T > where "
                       "T : 'static, T : ? Sized + 'static, T : 'a,",
                       "A < 'a, T >")},
      {"struct A<'x, T>(&'x T) where T: 'x + (?Sized) + Sync;",
       single_lifetime("unsafe impl < 'a, T > zarn :: Viradedi < 'a > for A < 'static, T > where "
                       "T : 'static, T : 'static + (? Sized) + Sync, T : 'a + Sync,",
                       "A < 'a, T >")},
  };
  for (const auto& c : cases) EXPECT_EQ(derive_text(c.source), c.expected) << c.source;
}

// `text` with every `from` replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The where clause of a printed impl: from `where` to the body's `{`.
std::string where_clause(const std::string& impl) {
  const std::size_t from = impl.find(" where ");
  const std::size_t to = impl.find(" { type Output");
  if (from == std::string::npos || to == std::string::npos || to < from) return "(none) " + impl;
  return impl.substr(from + 1, to - from - 1);
}

// A struct whose last field may be unsized (it names a `?Sized` parameter,
// not behind a reference or raw pointer) requires it sized, for every lifetime
// where the field's type names the item's, and then the struct too; every
// other definition's where clause stays as it was.
TEST(ImplForms, UnsizedLastFieldIsRequiredSizedForEveryLifetime) {
  struct Case {
    const char* source;
    const char* where;
  };
  const Case cases[] = {
      {"struct S<'x, T: ?Sized>(&'x u8, T);", "where T : 'static, T : Sized,"},
      {"struct S<'x, T: ?Sized + 'x> { r: &'x u8, t: Wrapper<T> }",
       "where T : 'static, T : 'a, Wrapper < T > : Sized,"},
      {"struct N<'b, T: ?Sized>(&'b u8, L<'b, T>);",
       "where T : 'static, for < 'b1 > L < 'b1, T > : Sized, for < 'b1 > N < 'b1, T > : Sized,"},
      {"struct S<'x, T: ?Sized>(&'x u8, Box<T>);", "where T : 'static, Box < T > : Sized,"},
      {"struct S<'x, T: ?Sized>(&'x u8, (u8, T));", "where T : 'static, (u8, T) : Sized,"},
      {"struct N<'x, T>(&'x str, L<'x, T>) where T: ?Sized;",
       "where T : 'static, T : ? Sized, for < 'b > L < 'b, T > : Sized, "
       "for < 'b > N < 'b, T > : Sized,"},
      // The binder's name is one the field's type does not write.
      {"struct N<'x, T: ?Sized, const K: usize>(&'x u8, L<'x, T, for<'b> fn(&'b u8)>);",
       "where T : 'static, for < 'b1 > L < 'b1, T, for < 'b > fn(& 'b u8) > : Sized, "
       "for < 'b1 > N < 'b1, T, K > : Sized,"},
      {"#[zarn(prove_covariance_manually)] struct P<'x, T: ?Sized>(&'x u8, T);",
       "where T : 'static, T : zarn :: Viradedi < 'a, Output = T > , T : Sized,"},
      // Nothing to require: sized behind a pointer, never sized, no relaxed
      // parameter in the last field, no relaxed parameter, an enum.
      {"struct S<'x, T: ?Sized>(&'x u8, &'x T);", "where T : 'static,"},
      {"struct S<'x, T: ?Sized>(&'x u8, *const T);", "where T : 'static,"},
      {"struct S<'x, T: ?Sized>(&'x u8, fn(&T));", "where T : 'static,"},
      {"struct S<'x, T: ?Sized>(&'x u8, dyn Tr<T> + Send);", "where T : 'static,"},
      {"struct S<'x, T: ?Sized, U>(&'x T, U);", "where T : 'static, U : 'static,"},
      {"struct S<'x, T>(&'x u8, T);", "where T : 'static,"},
      {"enum E<'x, T: ?Sized> { A(&'x T) }", "where T : 'static,"},
  };
  for (const Case& c : cases) EXPECT_EQ(where_clause(derive_text(c.source)), c.where) << c.source;
  // Without a lifetime parameter `Self: Sized` already requires it.
  EXPECT_EQ(derive_text("struct S<T: ?Sized>(T);"),
            lifetime_free("unsafe impl < 'a, T : ? Sized > zarn :: Viradedi < 'a > for S < T > "
                          "where T : 'static, Self : Sized"));
}

// An enum with a variant named `Output`, in every form, names the associated
// type through the trait: `Self::Output` would name the variant too. Each
// impl is the one of the same enum with the variant named otherwise, but for
// that path.
TEST(ImplForms, VariantNamedOutputIsNamedThroughTheTrait) {
  struct Case {
    const char* source;
    const char* renamed;  // the variant named `Other`
    const char* lifetime;
  };
  const Case cases[] = {
      {"enum E<'x> { Output(&'x u8) }", "enum E<'x> { Other(&'x u8) }", "'a"},
      {"enum E { Output }", "enum E { Other }", "'a"},
      {"enum E<'x> { A, r#Output { o: &'x u8 } }", "enum E<'x> { A, r#Other { o: &'x u8 } }", "'a"},
      {"#[zarn(prove_covariance_manually)] enum E<'x, T> { Output(&'x u8, T) }",
       "#[zarn(prove_covariance_manually)] enum E<'x, T> { Other(&'x u8, T) }", "'a"},
      {"enum E<'x> { Output(&'x u8, &'a u8) }", "enum E<'x> { Other(&'x u8, &'a u8) }", "'a1"},
  };
  for (const Case& c : cases) {
    const std::string text = derive_text(c.source);
    EXPECT_EQ(text.find("Self :: Output"), std::string::npos) << text;
    std::string expected = replaced(derive_text(c.renamed), "Self :: Output",
                                    "< Self as zarn :: Viradedi < " + std::string(c.lifetime) +
                                        " >> :: Output");
    EXPECT_EQ(text, replaced(expected, "Other", "Output")) << c.source;
  }
  // A struct named `Output`, and a variant named otherwise, keep `Self::Output`.
  for (const char* source : {"struct Output<'x>(&'x u8);", "enum E<'x> { Outputs(&'x u8) }"}) {
    EXPECT_NE(derive_text(source).find("& 'a Self :: Output"), std::string::npos) << source;
  }
}

// A raw lifetime (`'r#fn`, a keyword) that the impl declares again in a binder
// stays raw there, and the refusal names it as written.
TEST(ImplForms, RawLifetimeStaysRawWhereTheImplDeclaresItAgain) {
  EXPECT_EQ(where_clause(derive_text("struct S<'r#fn, T: PartialEq<&'r#fn str>>(&'r#fn u8, T);")),
            "where T : 'static,");
  EXPECT_NE(derive_text("struct S<'r#fn, T: PartialEq<&'r#fn str>>(&'r#fn u8, T);")
                .find("T : for < 'r#fn > PartialEq < & 'r#fn str >"),
            std::string::npos);
  EXPECT_EQ(where_clause(derive_text(
                "struct S<'r#fn, T>(&'r#fn u8, T) where for<'b> T: PartialEq<&'b &'r#fn str>;")),
            "where T : 'static, for < 'b, 'r#fn > T : PartialEq < & 'b & 'r#fn str > ,");
  // Not raw where the definition is not.
  EXPECT_NE(derive_text("struct S<'x, T: PartialEq<&'x str>>(&'x u8, T);")
                .find("T : for < 'x > PartialEq < & 'x str >"),
            std::string::npos);
  DeriveResult refused = viradedi_derive_result(
      TokenStream::from_str("struct I<'r#fn, T: Iterator<Item = &'r#fn u8>>(T, &'r#fn ());"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().entries()[0].text,
            "derive(Viradedi) cannot erase `'r#fn` from the bound `Iterator<Item = &'r#fn u8>`: it "
            "fixes an associated type by `'r#fn`, and no type meets it both for `'static` and for "
            "a shorter lifetime");
}

// Every path the impls and the refusals write into `core` starts at `::`: in
// the call site's resolution no local item named `core` can take its place.
TEST(ImplForms, PathsIntoCoreStartAtTheRoot) {
  const char* sources[] = {
      "struct Unit;",
      "struct W<'x>(&'x u8);",
      "#[zarn(prove_covariance_manually)] struct M<'x, T>(&'x u8, T);",
      "#[zarn(prove_covariance_manually)] #[repr(packed)] struct P<'x>(&'x u8);",
      "struct Two<'x, 'y>(&'x u8, &'y u8);",
  };
  for (const char* source : sources) {
    const std::vector<TokenTree> out = flat(viradedi_derive(TokenStream::from_str(source)));
    std::size_t paths = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
      if (!out[i].is_ident("core")) continue;
      ++paths;
      ASSERT_GE(i, 2u) << source;
      EXPECT_TRUE(out[i - 2].is_punct(':') && out[i - 2].punct().spacing() == Spacing::Joint &&
                  out[i - 1].is_punct(':') && out[i - 1].punct().spacing() == Spacing::Alone)
          << source << ": " << i;
      EXPECT_FALSE(i >= 3 && out[i - 3].is_ident() && !out[i - 3].is_ident("use"))
          << source << ": a path before `::core`";
    }
    EXPECT_GE(paths, std::string(source) == "struct Unit;" ? 0u : 1u) << source;
  }
}

TEST(ImplForms, AssociatedTypeFixedByTheLifetimeIsRefusedAtTheBound) {
  struct Case {
    const char* source;
    std::size_t bound_first;  // index of the bound's first top-level token in the source
    const char* bound;        // the bound as the message shows it
  };
  const Case cases[] = {
      {"struct I<'x, T: Iterator<Item = &'x u8>>(T, &'x ());", 8, "Iterator<Item = &'x u8>"},
      {"struct G<'x, T: Copy + for<'b> Fn(&'b u8) -> &'x u8>(T, &'x ());", 10,
       "for<'b> Fn(&'b u8) -> &'x u8"},
      {"struct I<'x, T>(T, &'x ()) where T: Iterator<Item = &'x u8>;", 12,
       "Iterator<Item = &'x u8>"},
      {"struct I<'x, T>(T, &'x ()) where for<'b> T: Tr<'b, Out = &'x u8>;", 17,
       "Tr<'b, Out = &'x u8>"},
  };
  for (const auto& c : cases) {
    TokenStream source = TokenStream::from_str(c.source);
    const std::vector<TokenTree> input = source.trees();
    ASSERT_LT(c.bound_first, input.size()) << c.source;
    std::vector<TokenTree> out = viradedi_derive(source).trees();
    // `:: core :: compile_error ! { "..." }`, nothing else.
    ASSERT_EQ(out.size(), 8u) << c.source << "\n" << TokenStream::from_trees(out).to_string();
    EXPECT_EQ(out[0].span(), Span::call_site().located_at(input[c.bound_first].span())) << c.source;
    const std::vector<TokenTree> message = out[7].group().stream().trees();
    ASSERT_EQ(message.size(), 1u);
    EXPECT_EQ(message[0].literal().to_string(),
              "\"derive(Viradedi) cannot erase `'x` from the bound `" + std::string(c.bound) +
                  "`: it fixes an associated type by `'x`, and no type meets it both for "
                  "`'static` and for a shorter lifetime\"")
        << c.source;
  }
  // Naming the lifetime among the trait's inputs as well is no refusal: the
  // bound holds for every lifetime.
  const char* accepted[] = {
      "struct I<'x, T: Tr<'x, Out = &'x u8>>(T, &'x ());",
      "struct I<'x, T: Fn(&'x u8) -> &'x u8>(T, &'x ());",
      "struct I<'x, T>(T, &'x ()) where &'x T: IntoIterator<Item = &'x u8>;",
      "struct I<T: Iterator<Item = &'static u8>>(T);",
  };
  for (const char* source : accepted) {
    EXPECT_EQ(derive_text(source).rfind("unsafe impl", 0), 0u) << source;
  }
}

TEST(ImplForms, BodyIsNotRead) {
  const char* same[][2] = {
      {"enum W<'x, T: Send> { A(&'x T), B }", "struct W<'x, T: Send>;"},
      {"union W<'x, T: Copy> { a: &'x T, b: u8 }", "struct W<'x, T: Copy> { z: u8 }"},
      {"enum W<T = u8> {}", "struct W<T>(T, T);"},
  };
  for (const auto& pair : same) EXPECT_EQ(derive_text(pair[0]), derive_text(pair[1])) << pair[0];
}

TEST(ImplForms, CopiedNamesKeepTheirSpansWrittenTokensTheCallSite) {
  TokenStream source = TokenStream::from_str("struct Pair<'x, T: Clone>(&'x T);");
  const std::vector<TokenTree> input = source.trees();
  const Span name_span = input[1].span();   // Pair
  const Span t_span = input[6].span();      // T
  const Span clone_span = input[8].span();  // Clone
  const Span call_site = Span::call_site();

  std::vector<TokenTree> out = flat(generated(parse_item(source)));
  ASSERT_FALSE(out.empty());
  int names = 0, params = 0, clones = 0;
  for (const TokenTree& t : out) {
    if (t.is_ident("Pair")) {
      EXPECT_EQ(t.span(), name_span);
      ++names;
    } else if (t.is_ident("T")) {
      EXPECT_EQ(t.span(), t_span);
      ++params;
    } else if (t.is_ident("Clone")) {
      EXPECT_EQ(t.span(), clone_span);
      ++clones;
    } else if (t.is_punct(':') && params == 1 && clones == 0) {
      // The colon of the declaration `T: Clone` was copied from the input.
      EXPECT_EQ(t.span(), input[7].span());
    } else {
      EXPECT_EQ(t.span(), call_site) << t.to_string();
      if (t.is_group()) {
        EXPECT_EQ(t.group().span_open(), call_site);
        EXPECT_EQ(t.group().span_close(), call_site);
      }
    }
  }
  EXPECT_EQ(names, 2);   // the self type and Output
  EXPECT_EQ(params, 4);  // declaration, self type, predicate, Output
  EXPECT_EQ(clones, 1);
}

TEST(ImplForms, RepeatedPredicatesKeepTheirSpansButForWhatIsWritten) {
  TokenStream source = TokenStream::from_str("struct L<'x, T> where T: 'x, T: Tr<'x> { t: &'x T }");
  const std::vector<TokenTree> input = source.trees();
  // `where` is input[8]: then T : ' x , T : Tr < ' x >
  const std::vector<TokenTree> clause(input.begin() + 9, input.end() - 1);
  ASSERT_EQ(clause.size(), 12u);
  const Span call_site = Span::call_site();

  std::vector<TokenTree> out = generated(parse_item(source)).trees();
  std::size_t where = 0;
  while (where < out.size() && !out[where].is_ident("where")) ++where;
  // After `T : 'static ,`: the two copies of `T: 'x`, then `T: for<'x> Tr<'x>`.
  const std::vector<TokenTree> preds(out.begin() + static_cast<std::ptrdiff_t>(where) + 6,
                                     out.end() - 1);
  ASSERT_EQ(TokenStream::from_trees(preds).to_string(),
            "T : 'static, T : 'a, T : for < 'x > Tr < 'x > ,");
  ASSERT_EQ(preds.size(), 23u);
  // The copies: `T` and `:` from the input, the lifetime and the comma written.
  const Span copied_dual[] = {clause[0].span(), clause[1].span(), call_site, call_site, call_site};
  for (std::size_t copy = 0; copy < 2; ++copy) {
    for (std::size_t i = 0; i < 5; ++i) {
      EXPECT_EQ(preds[copy * 5 + i].span(), copied_dual[i]) << copy << " " << i;
    }
  }
  // The binder is written; the predicate itself is the input's.
  for (std::size_t i = 10; i < 12; ++i) EXPECT_EQ(preds[i].span(), clause[i - 5].span()) << i;
  for (std::size_t i = 12; i < 17; ++i) EXPECT_EQ(preds[i].span(), call_site) << i;
  for (std::size_t i = 17; i < 22; ++i) EXPECT_EQ(preds[i].span(), clause[i - 10].span()) << i;
  EXPECT_EQ(preds[22].span(), call_site);
}

TEST(ImplForms, StaticPredicatePrintsAsFourTokens) {
  TokenStream source = TokenStream::from_str("T");
  Ident name = source.trees()[0].ident();
  std::vector<TokenTree> pred;
  generate::static_predicate(name, pred);
  ASSERT_EQ(pred.size(), 4u);
  EXPECT_TRUE(pred[0].is_ident("T"));
  EXPECT_EQ(pred[0].span(), name.span());
  ASSERT_TRUE(pred[1].is_punct(':'));
  EXPECT_EQ(pred[1].punct().spacing(), Spacing::Alone);
  ASSERT_TRUE(pred[2].is_punct('\''));
  EXPECT_EQ(pred[2].punct().spacing(), Spacing::Joint);
  EXPECT_TRUE(pred[3].is_ident("static"));
  for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(pred[i].span(), Span::call_site());
}

TEST(ImplForms, OperatorsAndLifetimesAreJointThenAlone) {
  std::vector<TokenTree> out = flat(generated(parse_item(
      TokenStream::from_str("struct S<'x>(&'x u8);"))));
  // `unsafe impl<'a,> zarn::Viradedi<'a>`: `<` Alone, `'` Joint, `:` Joint then Alone.
  ASSERT_GT(out.size(), 14u);
  const char* expected[] = {"unsafe", "impl", "<A", "'J", "a", ",A", ">A", "zarn",
                            ":J", ":A", "Viradedi", "<A", "'J", "a", ">A"};
  for (std::size_t i = 0; i < 15; ++i) {
    const TokenTree& t = out[i];
    std::string got = t.is_punct() ? std::string(1, t.punct().as_char()) +
                                         (t.punct().spacing() == Spacing::Joint ? "J" : "A")
                                   : t.to_string();
    EXPECT_EQ(got, expected[i]) << i;
  }
  // The last top-level tree is the body group.
  std::vector<TokenTree> top = generated(parse_item(
      TokenStream::from_str("struct S<'x>(&'x u8);"))).trees();
  ASSERT_TRUE(top.back().is_group());
  EXPECT_EQ(top.back().group().delimiter(), Delimiter::Brace);
}

TEST(ImplForms, SeveralLifetimeParametersAreRefusedAtTheOpeningBracket) {
  const char* sources[] = {
      "struct Two<'x, 'y>(&'x u8, &'y u8);",
      "#[zarn(prove_covariance_manually)] struct Two<'x, T, 'y, 'z> { a: &'x T }",
      "enum Two<'x, 'y> {}",
  };
  for (const char* text : sources) {
    TokenStream source = TokenStream::from_str(text);
    std::vector<TokenTree> input = source.trees();
    Span open;
    for (std::size_t i = 0; i + 1 < input.size(); ++i) {
      if (input[i].is_ident("Two")) open = input[i + 1].span();
    }
    DeriveResult result = viradedi_derive_impl(parse_item(source));
    ASSERT_FALSE(result.ok()) << text;
    ASSERT_EQ(result.error().entries().size(), 1u) << text;
    const ErrorEntry& entry = result.error().entries()[0];
    EXPECT_EQ(entry.text, "derive(Viradedi) cannot have multiple lifetime parameters") << text;
    EXPECT_EQ(entry.start, open) << text;
    EXPECT_EQ(entry.end, open) << text;
    // The entry renders it at that span.
    std::vector<TokenTree> out = viradedi_derive(source).trees();
    ASSERT_EQ(out.size(), 8u) << text;
    // The path resolves at the call site, located at that span.
    for (std::size_t i = 0; i < 7; ++i) {
      EXPECT_EQ(out[i].span(), Span::call_site().located_at(open)) << text;
    }
    EXPECT_EQ(out[7].span(), open) << text;
  }
}

struct AttributeCase {
  const char* source;
  bool manual;
};

TEST(ManualCovarianceAttribute, FirstPassingAttributeSelectsTheProof) {
  const AttributeCase cases[] = {
      {"#[zarn(prove_covariance_manually)] struct S<'x>(&'x u8);", true},
      {"#[zarn[prove_covariance_manually]] struct S<'x>(&'x u8);", true},
      {"#[zarn{prove_covariance_manually}] struct S<'x>(&'x u8);", true},
      {"#[other::path(prove_covariance_manually)] struct S<'x>(&'x u8);", true},
      {"#[doc = \"x\"] #[zarn] #[zarn(prove_covariance_manually)] struct S<'x>(&'x u8);", true},
      {"#[zarn(prove_covariance_manually, other)] struct S<'x>(&'x u8);", false},
      {"#[zarn = \"prove_covariance_manually\"] struct S<'x>(&'x u8);", false},
      {"#[zarn(r#prove_covariance_manually)] struct S<'x>(&'x u8);", false},
      {"#[zarn(\"prove_covariance_manually\")] struct S<'x>(&'x u8);", false},
      {"#[zarn(prove_covariance_manually())] struct S<'x>(&'x u8);", false},
      {"#[zarn(prove_covariance)] struct S<'x>(&'x u8);", false},
      {"#[zarn()] #[zarn] struct S<'x>(&'x u8);", false},
      {"struct S<'x>(#[zarn(prove_covariance_manually)] &'x u8);", false},
  };
  for (const auto& c : cases) {
    std::string out = derive_text(c.source);
    EXPECT_EQ(out.find("if false") != std::string::npos, c.manual) << c.source;
    if (!c.manual) {
      EXPECT_EQ(out, single_lifetime(
                         "unsafe impl < 'a, > zarn :: Viradedi < 'a > for S < 'static, > where",
                         "S < 'a, >"))
          << c.source;
    }
  }
}

TEST(ManualCovarianceAttribute, NotExaminedWithoutALifetimeParameter) {
  EXPECT_EQ(derive_text("#[zarn(prove_covariance_manually)] union U { a: u8 }"),
            lifetime_free("unsafe impl < 'a, > zarn :: Viradedi < 'a > for U < > where Self : "
                          "Sized"));
}

TEST(ManualCovarianceAttribute, LooksThroughAnInvisibleGroup) {
  // `#[zarn(<none-delimited: prove_covariance_manually>)] struct S<'x>(&'x u8);` as a macro
  // expansion hands it over.
  std::vector<TokenTree> arg = TokenStream::from_str("prove_covariance_manually").trees();
  std::vector<TokenTree> inner = TokenStream::from_str("zarn").trees();
  inner.emplace_back(Group(Delimiter::Parenthesis,
                           TokenStream(TokenTree(Group(Delimiter::None, TokenStream::from_trees(arg))))));
  std::vector<TokenTree> trees;
  trees.emplace_back(Punct('#', Spacing::Alone));
  trees.emplace_back(Group(Delimiter::Bracket, TokenStream::from_trees(inner)));
  for (TokenTree& t : TokenStream::from_str("struct S<'x>(&'x u8);").trees()) trees.push_back(t);
  std::string out = generated(parse_item(TokenStream::from_trees(trees))).to_string();
  EXPECT_NE(out.find("if false"), std::string::npos) << out;
}

TEST(WherePredicate, ParsedAndPrintedBackOrPanicsWithTheParseError) {
  std::vector<TokenTree> good = TokenStream::from_str("Vec<T>: Tr<'a, Output = T>").trees();
  // The predicate is appended after what the list holds.
  std::vector<TokenTree> printed{TokenTree(Punct(',', Spacing::Alone))};
  generate::where_predicate(std::vector<TokenTree>(good), printed);
  EXPECT_EQ(TokenStream::from_trees(printed).to_string(), ", Vec < T > : Tr < 'a, Output = T >");

  std::vector<TokenTree> bad = TokenStream::from_str("T: : 'static").trees();
  ParseResult<syntax::NodePtr> parsed =
      syntax::parse_where_predicate(TokenStream::from_trees(bad));
  ASSERT_FALSE(parsed.ok());
  try {
    std::vector<TokenTree> out;
    generate::where_predicate(std::vector<TokenTree>(bad), out);
    ADD_FAILURE() << "no panic";
  } catch (const Panic& p) {
    ASSERT_TRUE(p.message());
    EXPECT_EQ(*p.message(), parsed.error().display());
  }
}

// ---- Compile errors ----

std::vector<TokenTree> rendered(const DeriveError& error) {
  return render_compile_error(error).trees();
}

// The path `::core::compile_error!` stands at `start` and resolves at the call
// site (where `::core` is the standard library's in every edition); the
// message is at `end`.
void expect_error_shape(const std::vector<TokenTree>& out, std::size_t at, Span start, Span end,
                        const std::string& literal) {
  ASSERT_GE(out.size(), at + 8);
  const Span path = Span::call_site().located_at(start);
  EXPECT_TRUE(path.resolves_at_call_site());
  EXPECT_EQ(path.has_location(), start.has_location());
  EXPECT_EQ(path.line(), start.line());
  EXPECT_EQ(path.column(), start.column());
  const char* shape[] = {":J", ":A", "core", ":J", ":A", "compile_error", "!A"};
  for (std::size_t i = 0; i < 7; ++i) {
    const TokenTree& t = out[at + i];
    std::string got = t.is_punct() ? std::string(1, t.punct().as_char()) +
                                         (t.punct().spacing() == Spacing::Joint ? "J" : "A")
                                   : t.to_string();
    EXPECT_EQ(got, shape[i]);
    if (t.is_ident()) {
      EXPECT_FALSE(t.ident().is_raw());
    }
    EXPECT_EQ(t.span(), path) << i;
  }
  const TokenTree& body = out[at + 7];
  ASSERT_TRUE(body.is_group());
  EXPECT_EQ(body.group().delimiter(), Delimiter::Brace);
  EXPECT_EQ(body.group().span(), end);
  EXPECT_EQ(body.group().span_open(), end);
  EXPECT_EQ(body.group().span_close(), end);
  std::vector<TokenTree> inner = body.group().stream().trees();
  ASSERT_EQ(inner.size(), 1u);
  ASSERT_TRUE(inner[0].is_literal());
  EXPECT_EQ(inner[0].literal().kind(), LitKind::Str);
  EXPECT_EQ(inner[0].to_string(), literal);
  EXPECT_EQ(inner[0].span(), end);
}

TEST(CompileError, AtOneSpan) {
  Span span = TokenStream::from_str("x").trees()[0].span();
  std::vector<TokenTree> out = rendered(DeriveError::at(span, "boom"));
  ASSERT_EQ(out.size(), 8u);
  expect_error_shape(out, 0, span, span, "\"boom\"");
  EXPECT_EQ(TokenStream::from_trees(out).to_string(), ":: core :: compile_error ! { \"boom\" }");
}

TEST(CompileError, OverARunFromFirstToLastTree) {
  std::vector<TokenTree> run = TokenStream::from_str("x + y").trees();
  std::vector<TokenTree> out = rendered(DeriveError::over(run, "bad"));
  ASSERT_EQ(out.size(), 8u);
  expect_error_shape(out, 0, run[0].span(), run[2].span(), "\"bad\"");
  EXPECT_NE(run[0].span(), run[2].span());
}

TEST(CompileError, QuotesAndBackslashesAreEscaped) {
  std::vector<TokenTree> out =
      rendered(DeriveError::at(Span::call_site(), "say \"hi\" \\ back\nline"));
  expect_error_shape(out, 0, Span::call_site(), Span::call_site(),
                     "\"say \\\"hi\\\" \\\\ back\\nline\"");
}

TEST(CompileError, SeveralEntriesFollowEachOther) {
  std::vector<TokenTree> run = TokenStream::from_str("a b").trees();
  DeriveError error = DeriveError::at(run[0].span(), "first");
  error.combine(DeriveError::at(run[1].span(), "second"));
  std::vector<TokenTree> out = rendered(error);
  ASSERT_EQ(out.size(), 16u);
  expect_error_shape(out, 0, run[0].span(), run[0].span(), "\"first\"");
  expect_error_shape(out, 8, run[1].span(), run[1].span(), "\"second\"");
}

TEST(CompileError, EntryFromAnotherThreadRendersAtTheCallSite) {
  Span span = TokenStream::from_str("x").trees()[0].span();
  std::optional<DeriveError> error;
  std::thread([&] { error = DeriveError::at(span, "elsewhere"); }).join();
  ASSERT_TRUE(error);
  expect_error_shape(rendered(*error), 0, Span::call_site(), Span::call_site(),
                     "\"elsewhere\"");
}

// ---- Entry ----

// "line:column" of a span, or "call site" for one without a location.
std::string where(Span s) {
  if (!s.has_location()) return "call site";
  return std::to_string(s.line()) + ":" + std::to_string(s.column());
}

// Parse failures, whether the compiler can hand them over or not (it passes
// only the tokens of a definition it parsed): the entry's output is exactly
// one compile error with the message at the first token that does not fit.
TEST(DeriveEntry, ParseFailuresBecomeCompileErrors) {
  struct Case {
    const char* source;
    const char* message;
    const char* at;  // line:column of the token the error points at
  };
  const Case cases[] = {
      {"", "unexpected end of input, expected one of: `struct`, `enum`, `union`", "call site"},
      {"#[zarn(prove_covariance_manually)] pub(crate)",
       "unexpected end of input, expected one of: `struct`, `enum`, `union`", "call site"},
      {"fn f() {}", "expected one of: `struct`, `enum`, `union`", "1:0"},
      {"#[a] pub trait T {}", "expected one of: `struct`, `enum`, `union`", "1:9"},
      {"#[derive(Clone)] pub trait T {}", "expected one of: `struct`, `enum`, `union`", "1:21"},
      {"(struct S;)", "expected one of: `struct`, `enum`, `union`", "1:0"},
      {"struct A; struct B;", "unexpected token", "1:10"},
      {"enum E { A } impl E {}", "unexpected token", "1:13"},
      {"#[zarn b] struct S;", "unexpected token, expected `]`", "1:7"},
  };
  for (const auto& c : cases) {
    TokenStream source = TokenStream::from_str(c.source);
    // The span of the input token at `at` (of a group: its opening delimiter).
    Span span = Span::call_site();
    for (const TokenTree& t : flat(source)) {
      Span s = t.is_group() ? t.group().span_open() : t.span();
      if (where(s) == c.at) {
        span = s;
        break;
      }
    }
    std::vector<TokenTree> out = viradedi_derive(source).trees();
    ASSERT_EQ(out.size(), 8u) << c.source;
    EXPECT_EQ(where(out[0].span()), c.at) << c.source;
    expect_error_shape(out, 0, span, span, "\"" + std::string(c.message) + "\"");
  }
}

// An invisible group, as macro expansion makes around a fragment, that holds
// more than the one type read from it.
TEST(DeriveEntry, LeftoverInAnInvisibleGroupIsAnUnexpectedToken) {
  std::vector<TokenTree> item = TokenStream::from_str("struct S { a: X }").trees();
  ASSERT_EQ(item.size(), 3u);
  std::vector<TokenTree> fields = item[2].group().stream().trees();
  ASSERT_EQ(fields.size(), 3u);
  fields[2] = Group(Delimiter::None, TokenStream::from_str("u8 u16"));
  item[2] = Group(Delimiter::Brace, TokenStream::from_trees(fields));
  std::vector<TokenTree> out = viradedi_derive(TokenStream::from_trees(item)).trees();
  ASSERT_EQ(out.size(), 8u);
  EXPECT_EQ(where(out[0].span()), "1:3");  // `u16` in the text the group was lexed from
  expect_error_shape(out, 0, out[7].span(), out[7].span(), "\"unexpected token\"");
}

TEST(DeriveEntry, ParsedDefinitionGetsItsImpl) {
  TokenStream source = TokenStream::from_str("struct Pair<'x, T: Clone, U = u8> { a: &'x T, b: U }");
  EXPECT_EQ(viradedi_derive(source).to_string(),
            derive_text("struct Pair<'x, T: Clone, U = u8> { a: &'x T, b: U }"));
  EXPECT_EQ(viradedi_derive(TokenStream::from_str("struct Unit;")).to_string(),
            lifetime_free("unsafe impl < 'a, > zarn :: Viradedi < 'a > for Unit < > where Self : "
                          "Sized"));
}

}  // namespace
}  // namespace zarn_derive::testing
