//! Values whose type carries one borrowed lifetime, handled as if that lifetime
//! were `'static` and converted back to a shorter one.
//!
//! # Why erase a lifetime
//!
//! A parsed view often borrows from the buffer it was parsed from. Stored
//! beside its owner, in one struct, the view cannot name the owner's
//! lifetime: Rust has no lifetime for "as long as the neighbouring field".
//! The view is therefore stored in its `'static` form, and [`Viradedi`] turns
//! it back into the form with a real, shorter lifetime whenever it is looked
//! at: [`Viradedi::transform`] hands out `&'a Output` for a borrow `'a` of the
//! holder, which can then never outlive the owner.
//!
//! ```
//! use std::rc::Rc;
//! use zarn::Viradedi;
//!
//! // The view: the words of a text, borrowed from it.
//! #[derive(Viradedi)]
//! struct Words<'t> {
//!     words: Vec<&'t str>,
//! }
//!
//! // The owner and its view side by side. The view's `'static` is a lie that
//! // the holder keeps private: it borrows from `text`, whose heap buffer does
//! // not move when the holder moves and is never changed, and it is dropped
//! // before `text` is (fields drop in the order they are declared).
//! struct Parsed {
//!     words: Words<'static>,
//!     text: Rc<str>,
//! }
//!
//! impl Parsed {
//!     fn new(text: &str) -> Parsed {
//!         let text: Rc<str> = Rc::from(text);
//!         let view = Words { words: text.split(' ').collect() };
//!         // SAFETY: `view` borrows from `text`'s buffer, which lives and
//!         // stays in place as long as the holder, and the view is only
//!         // handed out for a borrow of the holder.
//!         let words = unsafe { <Words<'static> as Viradedi>::make(view) };
//!         Parsed { words, text }
//!     }
//!
//!     // The view, for no longer than `self` is borrowed.
//!     fn words<'a>(&'a self) -> &'a Words<'a> {
//!         self.words.transform()
//!     }
//! }
//!
//! let parsed = Parsed::new("one view beside its owner");
//! assert_eq!(parsed.words().words[1], "view");
//! assert_eq!(parsed.text.len(), 25);
//! ```
//!
//! `make` is the one unsafe step: it claims `'static` for borrows that do not
//! have it. Its caller must make sure that nothing the value borrows goes away
//! or moves while the value is in use, and that the value is only looked at
//! through [`Viradedi::transform`] (or converted back with
//! [`Viradedi::transform_owned`] for a lifetime the borrows really have).
//!
//! # Deriving
//!
//! `#[derive(Viradedi)]` implements [`Viradedi`] for structs, enums and unions
//! with at most one lifetime parameter. Add `#[zarn(prove_covariance_manually)]`
//! when a field's type hides the lifetime from the compiler's variance check
//! (behind a type parameter or an associated type): the implementation then
//! proves covariance field by field, through each field type's own
//! implementation. This crate implements the trait for the std types that are
//! covariant: the primitive types and `String`, references (`&T` and
//! `&mut T`), tuples up to twelve elements, arrays, `Option`, `Result`, `Box`,
//! `Rc`, `Arc`, `Cow`, `PhantomData`, `Vec`, `VecDeque`, `LinkedList`,
//! `BinaryHeap`, `BTreeMap`, `BTreeSet`, `HashMap` and `HashSet`, and the
//! borrowed views `slice::Iter`, `slice::Windows`, `iter::Enumerate`,
//! `fmt::Arguments`, `RwLockReadGuard` and `RwLockWriteGuard`. References,
//! `Cow`, the slice iterators and the guards shorten their own lifetime only
//! and keep their type parameter as it is (`&'static mut T` becomes
//! `&'a mut T`). Types that are not covariant in their lifetime (`Cell`,
//! `RefCell`, `Mutex`, `fn(&'a T)`) have no implementation, and a field of
//! such a type is refused:
//!
//! ```compile_fail
//! use zarn::Viradedi;
//!
//! #[derive(Viradedi)]
//! #[zarn(prove_covariance_manually)]
//! struct Shared<'x> {
//!     cell: std::cell::Cell<&'x u8>,
//! }
//! ```
//!
//! So is a field that is invariant in a type that carries the lifetime, such
//! as `&'x mut &'x u8` or `RwLockWriteGuard<'x, &'x u8>`: the kept parameter
//! is not the one the proof asks for.
//!
//! ```compile_fail
//! use zarn::Viradedi;
//!
//! #[derive(Viradedi)]
//! #[zarn(prove_covariance_manually)]
//! struct Slot<'x> {
//!     slot: &'x mut &'x u8,
//! }
//! ```

// Every unsafe operation stands in an `unsafe` block of its own, also in an
// `unsafe fn` (and rustc before 1.65 then does not call these blocks unused).
#![warn(unsafe_op_in_unsafe_fn)]

use std::borrow::Cow;

extern crate zarn_derive;
pub use zarn_derive::Viradedi;

/// A type with its lifetime set to `'static`; `Output` is the same type with
/// the lifetime `'a`.
///
/// # Safety
/// `Self` and `Output` must have the same layout, and `Output` must be
/// covariant in `'a`, so that a `&'a Self` may be read as a `&'a Output`.
#[cfg_attr(
    zarn_diagnostic_namespace,
    diagnostic::on_unimplemented(
        message = "`{Self}` does not implement `zarn::Viradedi`",
        label = "no `zarn::Viradedi` implementation for this type",
        note = "derive `Viradedi` on the field's type, or use a type that zarn covers: primitives, `String`, references, tuples, arrays, `Option`, `Result`, `Box`, `Rc`, `Arc`, `Cow`, `PhantomData`, the std collections, `slice::Iter`, `slice::Windows`, `Enumerate`, `fmt::Arguments` and the `RwLock` guards",
        note = "types that are not covariant in their lifetime (`Cell`, `RefCell`, `Mutex`, `fn(&'a T)`) cannot implement it"
    )
)]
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
    /// gone away or moved, and must be looked at only through
    /// [`Viradedi::transform`] or converted back with
    /// [`Viradedi::transform_owned`]: its `'static` is not real.
    unsafe fn make(this: Self::Output) -> Self;
    /// Lets `f` change the value through the shorter lifetime. `f` cannot
    /// smuggle a borrow of the value out: it is `'static` and receives the
    /// value for an arbitrary lifetime `'b`.
    ///
    /// ```
    /// use zarn::Viradedi;
    ///
    /// let mut words: Vec<&'static str> = vec!["a", "b"];
    /// words.transform_mut(|w| w.push("c"));
    /// assert_eq!(words, ["a", "b", "c"]);
    /// ```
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
    Box<str>,
);

/// Types whose one lifetime is their own, with type parameters that are
/// `'static` and stay as they are: `Output` is the type with `'a` for
/// `'static`. `transform` and `transform_owned` return `self`, so rustc checks
/// that the type is covariant in that lifetime; `make` lengthens the lifetime
/// (its caller vouches for it). `transform_mut` views the value as its
/// `Output` through `&mut`, which is invariant: `f` is `'static` and takes the
/// value for any `'b`, so all it can store there is what it took out of the
/// value or what is `'static`, never a borrow that ends before the value's.
///
/// The parameters stay as they are: a mutable borrow and the lock guards are
/// invariant in them (the read guard on older compilers, 1.63 among them), so
/// converting them would be unsound, and references, `Cow` and the slice
/// iterators keep them as well, like the borrowed slice `&'a [T]` that the
/// reference impl covers. A field whose parameter names the item's lifetime
/// then meets the parameter's `'static` form: the manual proof accepts it
/// where the type is covariant in the parameter (`&'x [&'x str]`) and refuses
/// it where not (`&'x mut &'x u8`).
macro_rules! shortened {
    ($([$($generics:tt)*] $ty:ty => $output:ty;)*) => {$(
        unsafe impl<'a, $($generics)*> Viradedi<'a> for $ty {
            type Output = $output;
            #[inline]
            fn transform(&'a self) -> &'a $output {
                self
            }
            #[inline]
            fn transform_owned(self) -> $output {
                self
            }
            #[inline]
            unsafe fn make(this: $output) -> Self {
                unsafe { reinterpret::<$output, Self>(this) }
            }
            #[inline]
            fn transform_mut<F>(&'a mut self, f: F)
            where
                F: 'static + for<'b> FnOnce(&'b mut $output),
            {
                // `cast`, not `as`: rustc 1.63 checks an `as` cast between
                // pointer types that differ only in lifetimes as a subtyping,
                // which `*mut` (invariant) refuses.
                f(unsafe { &mut *(self as *mut Self).cast::<$output>() })
            }
        }
    )*};
}

shortened! {
    // Slices and `str` are among the referents.
    [T: ?Sized + 'static] &'static T => &'a T;
    [T: ?Sized + 'static] &'static mut T => &'a mut T;
    [T: ToOwned + ?Sized + 'static] Cow<'static, T> => Cow<'a, T>;
    [T: 'static] std::slice::Iter<'static, T> => std::slice::Iter<'a, T>;
    [T: 'static] std::slice::Windows<'static, T> => std::slice::Windows<'a, T>;
    [] std::fmt::Arguments<'static> => std::fmt::Arguments<'a>;
    [T: ?Sized + 'static] std::sync::RwLockReadGuard<'static, T>
        => std::sync::RwLockReadGuard<'a, T>;
    [T: ?Sized + 'static] std::sync::RwLockWriteGuard<'static, T>
        => std::sync::RwLockWriteGuard<'a, T>;
}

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

/// Reads `value` as a `U`.
///
/// # Safety
/// `U` must have the layout of `T`, and the value must be a valid `U`.
#[inline]
unsafe fn reinterpret<T, U>(value: T) -> U {
    let value = std::mem::ManuallyDrop::new(value);
    unsafe { std::ptr::read(&*value as *const T as *const U) }
}

// Types with parameters convert each parameter by its own implementation:
// `Output` is the type over the parameters' `Output`s. The parameters' impls
// promise that each `Output` has the parameter's layout and shortens it
// covariantly; what is left to show for the type itself is that it is
// covariant in its parameters, which rustc checks here, and that its layout
// depends only on its parameters' layouts, which holds for every type below
// (none specializes on its parameter). `transform`, `transform_mut` and, where
// no conversion by value is written, `transform_owned` and `make` then read
// the value as its `Output`.
#[allow(dead_code)]
type Parameterized<'l> = (
    Option<&'l ()>,
    Result<&'l (), &'l ()>,
    Box<&'l ()>,
    [&'l (); 1],
    std::marker::PhantomData<&'l ()>,
    std::rc::Rc<&'l ()>,
    std::sync::Arc<&'l ()>,
    Vec<&'l ()>,
    std::collections::VecDeque<&'l ()>,
    std::collections::LinkedList<&'l ()>,
    std::collections::BTreeMap<&'l (), &'l ()>,
    std::collections::BTreeSet<&'l ()>,
    std::collections::HashMap<&'l (), &'l ()>,
    std::collections::HashSet<&'l ()>,
    std::collections::BinaryHeap<&'l ()>,
    std::iter::Enumerate<&'l ()>,
);

#[allow(dead_code)]
fn covariant<'s, 'l: 's>(value: Parameterized<'l>) -> Parameterized<'s> {
    value
}

/// The borrowed views and `make`, shared by the impls below: `Self` read as
/// `Output` and back.
macro_rules! reinterpreting_items {
    ($output:ty) => {
        #[inline]
        fn transform(&'a self) -> &'a $output {
            unsafe { &*(self as *const Self as *const $output) }
        }
        #[inline]
        fn transform_mut<F>(&'a mut self, f: F)
        where
            F: 'static + for<'b> FnOnce(&'b mut $output),
        {
            f(unsafe { &mut *(self as *mut Self as *mut $output) })
        }
    };
}

/// Types whose `transform_owned` and `make` convert by value, each element by
/// its own implementation: rustc checks these conversions.
macro_rules! by_value {
    (<$($p:ident),*> $ty:ty => $output:ty, |$value:ident, $convert:ident| $map:expr) => {
        unsafe impl<'a, $($p: Viradedi<'a>),*> Viradedi<'a> for $ty {
            type Output = $output;
            reinterpreting_items!($output);
            #[inline]
            fn transform_owned(self) -> $output {
                let $value = self;
                #[allow(unused_macros)]
                macro_rules! $convert {
                    ($p0:ident, $x:expr) => {
                        <$p0 as Viradedi<'a>>::transform_owned($x)
                    };
                }
                $map
            }
            #[inline]
            unsafe fn make(this: $output) -> Self {
                let $value = this;
                #[allow(unused_macros)]
                macro_rules! $convert {
                    ($p0:ident, $x:expr) => {
                        unsafe { <$p0 as Viradedi<'a>>::make($x) }
                    };
                }
                $map
            }
        }
    };
}

by_value!(<T> Option<T> => Option<T::Output>, |v, convert| v.map(|x| convert!(T, x)));
by_value!(<T, E> Result<T, E> => Result<T::Output, E::Output>, |v, convert| match v {
    Ok(x) => Ok(convert!(T, x)),
    Err(e) => Err(convert!(E, e)),
});
by_value!(<T> Box<T> => Box<T::Output>, |v, convert| Box::new(convert!(T, *v)));
by_value!(<T> Vec<T> => Vec<T::Output>, |v, convert| v.into_iter().map(|x| convert!(T, x)).collect());
by_value!(<T> std::collections::VecDeque<T> => std::collections::VecDeque<T::Output>,
    |v, convert| v.into_iter().map(|x| convert!(T, x)).collect());
by_value!(<T> std::collections::LinkedList<T> => std::collections::LinkedList<T::Output>,
    |v, convert| v.into_iter().map(|x| convert!(T, x)).collect());
by_value!(<T> Box<[T]> => Box<[T::Output]>,
    |v, convert| v.into_vec().into_iter().map(|x| convert!(T, x)).collect());
by_value!(<T> std::marker::PhantomData<T> => std::marker::PhantomData<T::Output>,
    |_v, convert| std::marker::PhantomData);

/// Tuples convert element by element.
macro_rules! tuples {
    ($(($($p:ident $i:tt),+))*) => {$(
        by_value!(<$($p),+> ($($p,)+) => ($($p::Output,)+),
            |v, convert| ($(convert!($p, v.$i),)+));
    )*};
}

tuples! {
    (A 0)
    (A 0, B 1)
    (A 0, B 1, C 2)
    (A 0, B 1, C 2, D 3)
    (A 0, B 1, C 2, D 3, E 4)
    (A 0, B 1, C 2, D 3, E 4, G 5)
    (A 0, B 1, C 2, D 3, E 4, G 5, H 6)
    (A 0, B 1, C 2, D 3, E 4, G 5, H 6, I 7)
    (A 0, B 1, C 2, D 3, E 4, G 5, H 6, I 7, J 8)
    (A 0, B 1, C 2, D 3, E 4, G 5, H 6, I 7, J 8, K 9)
    (A 0, B 1, C 2, D 3, E 4, G 5, H 6, I 7, J 8, K 9, L 10)
    (A 0, B 1, C 2, D 3, E 4, G 5, H 6, I 7, J 8, K 9, L 10, M 11)
}

/// Arrays convert element by element.
unsafe impl<'a, T: Viradedi<'a>, const N: usize> Viradedi<'a> for [T; N] {
    type Output = [T::Output; N];
    reinterpreting_items!([T::Output; N]);
    #[inline]
    fn transform_owned(self) -> [T::Output; N] {
        self.map(T::transform_owned)
    }
    #[inline]
    unsafe fn make(this: [T::Output; N]) -> Self {
        this.map(|x| unsafe { T::make(x) })
    }
}

/// Types that cannot be rebuilt element by element (shared pointers, whose
/// value cannot be moved out; maps and sets, which would need `Ord` or `Hash`
/// of the converted keys; iterator adapters, whose fields are private): the
/// value is read as its `Output`, sound by the covariance that `covariant`
/// checks. Parameters after `;` are `'static` and stay as they are.
macro_rules! reinterpreted {
    (<$($p:ident),* $(; $($s:ident),*)?> $ty:ty => $output:ty) => {
        unsafe impl<'a, $($p: Viradedi<'a>),* $($(, $s: 'static)*)?> Viradedi<'a> for $ty {
            type Output = $output;
            reinterpreting_items!($output);
            #[inline]
            fn transform_owned(self) -> $output {
                unsafe { reinterpret::<Self, $output>(self) }
            }
            #[inline]
            unsafe fn make(this: $output) -> Self {
                unsafe { reinterpret::<$output, Self>(this) }
            }
        }
    };
}

reinterpreted!(<T> std::rc::Rc<T> => std::rc::Rc<T::Output>);
reinterpreted!(<I> std::iter::Enumerate<I> => std::iter::Enumerate<I::Output>);
reinterpreted!(<T> std::sync::Arc<T> => std::sync::Arc<T::Output>);
reinterpreted!(<T> std::collections::BTreeSet<T> => std::collections::BTreeSet<T::Output>);
reinterpreted!(<T> std::collections::BinaryHeap<T> => std::collections::BinaryHeap<T::Output>);
reinterpreted!(<K, V> std::collections::BTreeMap<K, V> => std::collections::BTreeMap<K::Output, V::Output>);
// Hashed collections keep their hasher, which has no lifetime to convert.
reinterpreted!(<T; S> std::collections::HashSet<T, S> => std::collections::HashSet<T::Output, S>);
reinterpreted!(<K, V; S> std::collections::HashMap<K, V, S>
    => std::collections::HashMap<K::Output, V::Output, S>);
