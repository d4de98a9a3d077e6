//! Values whose type carries one borrowed lifetime, handled as if that lifetime
//! were `'static` and converted back to a shorter one.
//!
//! `#[derive(Viradedi)]` implements [`Viradedi`] for structs, enums and unions
//! with at most one lifetime parameter. Add `#[zarn(prove_covariance_manually)]`
//! when a field's type hides the lifetime from the compiler's variance check
//! (behind a type parameter or an associated type): the implementation then
//! proves covariance field by field, through each field type's own
//! implementation.

use std::borrow::Cow;

extern crate zarn_derive;
pub use zarn_derive::Viradedi;

/// A type with its lifetime set to `'static`; `Output` is the same type with
/// the lifetime `'a`.
///
/// # Safety
/// `Self` and `Output` must have the same layout, and `Output` must be
/// covariant in `'a`, so that a `&'a Self` may be read as a `&'a Output`.
pub unsafe trait Viradedi<'a>: 'static {
    /// The type with the lifetime `'a`.
    type Output: 'a;
    /// Looks at the value through the shorter lifetime.
    fn transform(&'a self) -> &'a Self::Output;
    /// Converts the value to the shorter lifetime.
    fn transform_owned(self) -> Self::Output;
    /// Makes the `'static` form from a value with the lifetime `'a`.
    ///
    /// # Safety
    /// The value made must not be used after anything that `this` borrows has
    /// gone away.
    unsafe fn make(this: Self::Output) -> Self;
    /// Lets `f` change the value through the shorter lifetime. `f` cannot
    /// smuggle a borrow of the value out: it is `'static` and receives the
    /// value for an arbitrary lifetime `'b`.
    fn transform_mut<F>(&'a mut self, f: F)
    where
        F: 'static + for<'b> FnOnce(&'b mut Self::Output);
}

/// Types without a lifetime: `Output` is the type itself.
macro_rules! lifetime_free {
    ($($ty:ty),* $(,)?) => {$(
        unsafe impl<'a> Viradedi<'a> for $ty {
            type Output = $ty;
            #[inline]
            fn transform(&'a self) -> &'a $ty {
                self
            }
            #[inline]
            fn transform_owned(self) -> $ty {
                self
            }
            #[inline]
            unsafe fn make(this: $ty) -> $ty {
                this
            }
            #[inline]
            fn transform_mut<F>(&'a mut self, f: F)
            where
                F: 'static + for<'b> FnOnce(&'b mut $ty),
            {
                f(self)
            }
        }
    )*};
}

lifetime_free!(
    (),
    bool,
    char,
    u8,
    u16,
    u32,
    u64,
    u128,
    usize,
    i8,
    i16,
    i32,
    i64,
    i128,
    isize,
    f32,
    f64,
    String,
);

/// Borrowed types whose `'static` form shortens to `'a`; `$long` and `$short`
/// differ only in that lifetime. `<T>` in front makes the impl generic over a
/// `'static` type `T`.
macro_rules! borrowed {
    (<$param:ident> $long:ty => $short:ty) => {
        unsafe impl<'a, $param: 'static> Viradedi<'a> for $long {
            borrowed!(@items $long => $short);
        }
    };
    ($long:ty => $short:ty) => {
        unsafe impl<'a> Viradedi<'a> for $long {
            borrowed!(@items $long => $short);
        }
    };
    (@items $long:ty => $short:ty) => {
        type Output = $short;
        #[inline]
        fn transform(&'a self) -> &'a $short {
            self
        }
        #[inline]
        fn transform_owned(self) -> $short {
            self
        }
        #[inline]
        unsafe fn make(this: $short) -> Self {
            unsafe { std::mem::transmute::<$short, $long>(this) }
        }
        #[inline]
        fn transform_mut<F>(&'a mut self, f: F)
        where
            F: 'static + for<'b> FnOnce(&'b mut $short),
        {
            // A `&mut` is invariant, so the shorter view needs a transmute;
            // `f` cannot store the shorter borrow anywhere that outlives it.
            f(unsafe { std::mem::transmute::<&'a mut $long, &'a mut $short>(self) })
        }
    };
}

borrowed!(&'static str => &'a str);
borrowed!(Cow<'static, str> => Cow<'a, str>);
borrowed!(Cow<'static, [u8]> => Cow<'a, [u8]>);
borrowed!(<T> &'static T => &'a T);
borrowed!(<T> &'static [T] => &'a [T]);

/// A function pointer whose lifetimes its own binder declares names no outer
/// lifetime: it converts to itself.
unsafe impl<'a> Viradedi<'a> for for<'b> fn(&'b u8) -> &'b u8 {
    type Output = Self;
    #[inline]
    fn transform(&'a self) -> &'a Self {
        self
    }
    #[inline]
    fn transform_owned(self) -> Self {
        self
    }
    #[inline]
    unsafe fn make(this: Self) -> Self {
        this
    }
    #[inline]
    fn transform_mut<F>(&'a mut self, f: F)
    where
        F: 'static + for<'b> FnOnce(&'b mut Self),
    {
        f(self)
    }
}

/// Containers: the element converts by its own implementation. `Output` holds
/// `T::Output`, which has `T`'s layout, so borrowed views are pointer casts.
macro_rules! container {
    ($container:ident, |$value:ident, $convert:ident| $map:expr) => {
        unsafe impl<'a, T: Viradedi<'a>> Viradedi<'a> for $container<T> {
            type Output = $container<T::Output>;
            #[inline]
            fn transform(&'a self) -> &'a $container<T::Output> {
                unsafe { &*(self as *const Self as *const $container<T::Output>) }
            }
            #[inline]
            fn transform_owned(self) -> $container<T::Output> {
                let $value = self;
                let $convert = |x: T| x.transform_owned();
                $map
            }
            #[inline]
            unsafe fn make(this: $container<T::Output>) -> Self {
                let $value = this;
                let $convert = |x: T::Output| unsafe { T::make(x) };
                $map
            }
            #[inline]
            fn transform_mut<F>(&'a mut self, f: F)
            where
                F: 'static + for<'b> FnOnce(&'b mut $container<T::Output>),
            {
                f(unsafe { &mut *(self as *mut Self as *mut $container<T::Output>) })
            }
        }
    };
}

container!(Vec, |v, convert| v.into_iter().map(convert).collect());
container!(Option, |v, convert| v.map(convert));
container!(Box, |v, convert| Box::new(convert(*v)));

/// Arrays convert element by element, like the containers above.
unsafe impl<'a, T: Viradedi<'a>, const N: usize> Viradedi<'a> for [T; N] {
    type Output = [T::Output; N];
    #[inline]
    fn transform(&'a self) -> &'a [T::Output; N] {
        unsafe { &*(self as *const Self as *const [T::Output; N]) }
    }
    #[inline]
    fn transform_owned(self) -> [T::Output; N] {
        self.map(T::transform_owned)
    }
    #[inline]
    unsafe fn make(this: [T::Output; N]) -> Self {
        this.map(|x| unsafe { T::make(x) })
    }
    #[inline]
    fn transform_mut<F>(&'a mut self, f: F)
    where
        F: 'static + for<'b> FnOnce(&'b mut [T::Output; N]),
    {
        f(unsafe { &mut *(self as *mut Self as *mut [T::Output; N]) })
    }
}
