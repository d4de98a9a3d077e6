//! Test runtime for the end-to-end cases: the trait that the derive implements,
//! and implementations for the field types the cases use.
#![no_std]
extern crate alloc;

use alloc::borrow::Cow;
use alloc::boxed::Box;
use alloc::string::String;
use alloc::vec::Vec;

/// A type with its lifetime erased to `'static`; `Output` is the same type
/// with the lifetime `'a`.
///
/// # Safety
/// `Self` and `Output` must have the same layout, and `Output` must be
/// covariant in `'a`.
pub unsafe trait Viradedi<'a>: 'static {
    type Output: 'a;
    fn transform(&'a self) -> &'a Self::Output;
    fn transform_owned(self) -> Self::Output;
    /// # Safety
    /// `this` must not borrow anything that lives shorter than the value made.
    unsafe fn make(this: Self::Output) -> Self;
    fn transform_mut<F>(&'a mut self, f: F)
    where
        F: 'static + for<'b> FnOnce(&'b mut Self::Output);
}

macro_rules! same_type {
    ($($t:ty),*) => {$(
        unsafe impl<'a> Viradedi<'a> for $t {
            type Output = $t;
            #[inline]
            fn transform(&'a self) -> &'a $t { self }
            #[inline]
            fn transform_owned(self) -> $t { self }
            #[inline]
            unsafe fn make(this: $t) -> $t { this }
            #[inline]
            fn transform_mut<F>(&'a mut self, f: F)
            where
                F: 'static + for<'b> FnOnce(&'b mut $t),
            {
                f(self)
            }
        }
    )*};
}

same_type!(
    (), bool, char, u8, u16, u32, u64, u128, usize, i8, i16, i32, i64, i128, isize, f32, f64,
    String
);

unsafe impl<'a> Viradedi<'a> for &'static str {
    type Output = &'a str;
    #[inline]
    fn transform(&'a self) -> &'a &'a str { self }
    #[inline]
    fn transform_owned(self) -> &'a str { self }
    #[inline]
    unsafe fn make(this: &'a str) -> Self { unsafe { core::mem::transmute(this) } }
    #[inline]
    fn transform_mut<F>(&'a mut self, f: F)
    where
        F: 'static + for<'b> FnOnce(&'b mut &'a str),
    {
        f(unsafe { core::mem::transmute::<&'a mut &'static str, &'a mut &'a str>(self) })
    }
}

unsafe impl<'a> Viradedi<'a> for Cow<'static, str> {
    type Output = Cow<'a, str>;
    #[inline]
    fn transform(&'a self) -> &'a Cow<'a, str> { self }
    #[inline]
    fn transform_owned(self) -> Cow<'a, str> { self }
    #[inline]
    unsafe fn make(this: Cow<'a, str>) -> Self { unsafe { core::mem::transmute(this) } }
    #[inline]
    fn transform_mut<F>(&'a mut self, f: F)
    where
        F: 'static + for<'b> FnOnce(&'b mut Cow<'a, str>),
    {
        f(unsafe { core::mem::transmute::<&'a mut Cow<'static, str>, &'a mut Cow<'a, str>>(self) })
    }
}

// A function pointer whose lifetimes its own binder declares names no outer
// lifetime: it converts to itself.
unsafe impl<'a> Viradedi<'a> for for<'b> fn(&'b u8) -> &'b u8 {
    type Output = Self;
    #[inline]
    fn transform(&'a self) -> &'a Self { self }
    #[inline]
    fn transform_owned(self) -> Self { self }
    #[inline]
    unsafe fn make(this: Self) -> Self { this }
    #[inline]
    fn transform_mut<F>(&'a mut self, f: F)
    where
        F: 'static + for<'b> FnOnce(&'b mut Self),
    {
        f(self)
    }
}

// Containers convert element by element when owned, and by pointer cast when
// borrowed: the element types have the same layout.
macro_rules! container {
    ($c:ident) => {
        unsafe impl<'a, T: Viradedi<'a>> Viradedi<'a> for $c<T> {
            type Output = $c<T::Output>;
            #[inline]
            fn transform(&'a self) -> &'a $c<T::Output> {
                unsafe { &*(self as *const Self as *const $c<T::Output>) }
            }
            #[inline]
            fn transform_owned(self) -> $c<T::Output> {
                container!(@map $c, self, T::transform_owned)
            }
            #[inline]
            unsafe fn make(this: $c<T::Output>) -> Self {
                container!(@map $c, this, |x| unsafe { T::make(x) })
            }
            #[inline]
            fn transform_mut<F>(&'a mut self, f: F)
            where
                F: 'static + for<'b> FnOnce(&'b mut $c<T::Output>),
            {
                f(unsafe { &mut *(self as *mut Self as *mut $c<T::Output>) })
            }
        }
    };
    (@map Vec, $v:expr, $f:expr) => { $v.into_iter().map($f).collect() };
    (@map Option, $v:expr, $f:expr) => { $v.map($f) };
    (@map Box, $v:expr, $f:expr) => { Box::new(($f)(*$v)) };
}

container!(Vec);
container!(Option);
container!(Box);

// A shared reference to a `'static` value keeps its referent and shortens the
// borrow.
unsafe impl<'a, T: 'static> Viradedi<'a> for &'static T {
    type Output = &'a T;
    #[inline]
    fn transform(&'a self) -> &'a &'a T { self }
    #[inline]
    fn transform_owned(self) -> &'a T { self }
    #[inline]
    unsafe fn make(this: &'a T) -> Self { unsafe { core::mem::transmute(this) } }
    #[inline]
    fn transform_mut<F>(&'a mut self, f: F)
    where
        F: 'static + for<'b> FnOnce(&'b mut &'a T),
    {
        f(unsafe { core::mem::transmute::<&'a mut &'static T, &'a mut &'a T>(self) })
    }
}

unsafe impl<'a, T: 'static> Viradedi<'a> for &'static [T] {
    type Output = &'a [T];
    #[inline]
    fn transform(&'a self) -> &'a &'a [T] { self }
    #[inline]
    fn transform_owned(self) -> &'a [T] { self }
    #[inline]
    unsafe fn make(this: &'a [T]) -> Self { unsafe { core::mem::transmute(this) } }
    #[inline]
    fn transform_mut<F>(&'a mut self, f: F)
    where
        F: 'static + for<'b> FnOnce(&'b mut &'a [T]),
    {
        f(unsafe { core::mem::transmute::<&'a mut &'static [T], &'a mut &'a [T]>(self) })
    }
}

// Arrays convert element by element, like the containers above.
unsafe impl<'a, T: Viradedi<'a>, const N: usize> Viradedi<'a> for [T; N] {
    type Output = [T::Output; N];
    #[inline]
    fn transform(&'a self) -> &'a [T::Output; N] {
        unsafe { &*(self as *const Self as *const [T::Output; N]) }
    }
    #[inline]
    fn transform_owned(self) -> [T::Output; N] { self.map(T::transform_owned) }
    #[inline]
    unsafe fn make(this: [T::Output; N]) -> Self { this.map(|x| unsafe { T::make(x) }) }
    #[inline]
    fn transform_mut<F>(&'a mut self, f: F)
    where
        F: 'static + for<'b> FnOnce(&'b mut [T::Output; N]),
    {
        f(unsafe { &mut *(self as *mut Self as *mut [T::Output; N]) })
    }
}
