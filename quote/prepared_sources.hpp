// The texts of the prepared templates, in the order of quote/prepared.hpp's
// recipes: a StaticTemplate finds its recipe among them while it is
// constant-initialized, so that the texts themselves need not be kept. Written
// with quote/prepared.hpp by tests/quote/prepared_test.cpp.
#pragma once

#include <string_view>

namespace zarn_derive::quote::prepared {

// Holds the Rust snippets the derive engine fills in, from one-line variance checks to whole trait
// impls, where `$` and a name mark a placeholder. An entry's position is the number that selects
// its recipe, so adding, dropping or moving one without rewriting the recipes pairs a text with
// another template's steps. For example, `let _: &$TY_OUT = $B;` at index 2 plans to eight steps,
// six own tokens and two placeholders, in five pieces. A prepared template may use at most 16
// distinct placeholder names, which quote/quote.cpp asserts at compile time; the longer impl
// template already has 15.
inline constexpr std::string_view kSources[] = {
    R"zarn($TY_STATIC: $ZARN::Viradedi<$LT, Output = $TY_OUT>,)zarn",
    R"zarn(let _: &$TY_A = &<$TY_STATIC as $ZARN::Viradedi<$LT>>::transform($B);)zarn",
    R"zarn(let _: &$TY_OUT = $B;)zarn",
    R"zarn(let _: fn($TY_STATIC) -> $TY_OUT = <$TY_STATIC as $ZARN::Viradedi<$LT>>::transform_owned;)zarn",
    R"zarn(let _: fn($TY_STATIC) -> $TY_OUT = |$BIND| $BIND;)zarn",
    R"zarn(self)zarn",
    R"zarn(*self)zarn",
    R"zarn(
    if false { match $BORROWED_SELF { $BORROWED_ARMS } }
    unsafe { ::core::mem::transmute(self) }
  )zarn",
    R"zarn(unsafe { ::core::mem::transmute(self) })zarn",
    R"zarn($OWNED_PROOFS unsafe { ::core::ptr::read((&*::core::mem::ManuallyDrop::new(self) as *const Self).cast()) })zarn",
    R"zarn($BINDER $NAME<$LT, $TYPARAMS>)zarn",
    R"zarn(Self::Output)zarn",
    R"zarn(<Self as $ZARN::Viradedi<$LT>>::Output)zarn",
    R"zarn(
    unsafe impl<$LT, $TYBOUNDS> $ZARN::Viradedi<$LT> for $NAME<'static, $TYPARAMS>
    where $STATIC_BOUNDS $EXTRA_BOUNDS $ITEM_BOUNDS {
      type Output = $NAME<$LT, $TYPARAMS>;
      #[inline]
      fn transform(&$LT self) -> &$LT $OUTPUT { $TRANSFORM }
      #[inline]
      fn transform_owned(self) -> $OUTPUT { $TRANSFORM_OWNED }
      #[inline]
      unsafe fn make($THIS: $OUTPUT) -> Self {
        use ::core::{mem, ptr};
        debug_assert!(mem::size_of::<$OUTPUT>() == mem::size_of::<Self>());
        let $PTR: *const Self = (&$THIS as *const $OUTPUT).cast();
        #[allow(forgetting_copy_types, clippy::forget_copy, clippy::forget_non_drop, clippy::mem_forget)]
        mem::forget($THIS);
        ptr::read($PTR)
      }
      #[inline]
      fn transform_mut<$CLOSURE>(&$LT mut self, $FN: $CLOSURE)
      where $CLOSURE: 'static + for<'b> FnOnce(&'b mut $OUTPUT) {
        unsafe { $FN(::core::mem::transmute::<&$LT mut Self, &$LT mut $OUTPUT>(self)) }
      }
    }
  )zarn",
    R"zarn(
    unsafe impl<$LT, $TYBOUNDS> $ZARN::Viradedi<$LT> for $NAME<$TYPARAMS>
    where $STATIC_BOUNDS $ITEM_BOUNDS Self: Sized {
      type Output = Self;
      #[inline]
      fn transform(&self) -> &$OUTPUT { self }
      #[inline]
      fn transform_owned(self) -> $OUTPUT { self }
      #[inline]
      unsafe fn make($THIS: $OUTPUT) -> Self { $THIS }
      #[inline]
      fn transform_mut<$CLOSURE>(&$LT mut self, $FN: $CLOSURE)
      where $CLOSURE: 'static + for<'b> FnOnce(&'b mut $OUTPUT) { $FN(self) }
    }
  )zarn",
};

}  // namespace zarn_derive::quote::prepared
