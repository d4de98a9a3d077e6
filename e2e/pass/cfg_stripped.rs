// The compiler removes what a failing `cfg` is on before the derive sees the
// item, and expands `cfg_attr`: fields, variants and generic parameters under
// the manual proof (whose bindings count only the fields that are left), a
// `cfg_attr` that selects the proof or adds a `cfg`, statements in an array
// length, and an item or a module that a `cfg` removes whole.
#![allow(unused_braces)]

use std::borrow::Cow;
use zarn::Viradedi as _;
use zarn_derive::Viradedi;

#[derive(Viradedi, Debug, PartialEq)]
#[zarn(prove_covariance_manually)]
struct Fields<'x, #[cfg(any())] Gone, #[cfg(all())] T: Clone> {
    #[cfg(any())]
    dropped: Gone,
    #[cfg_attr(all(), cfg(any()))]
    also_dropped: NotAType,
    text: Cow<'x, str>,
    #[cfg(not(any()))]
    kept: Option<T>,
    #[cfg_attr(any(), cfg(any()))]
    count: [u8; { #[cfg(any())] let n = NOT_A_CONSTANT; 2 }],
}

#[derive(Viradedi, Debug, PartialEq)]
#[cfg_attr(all(), zarn(prove_covariance_manually))]
enum Variants<'x, T> {
    #[cfg(any())]
    Gone(NotAType),
    Pair(#[cfg(any())] NotAType, &'x str, #[cfg(all())] Option<T>),
    Named { #[cfg(any())] gone: NotAType, word: Cow<'x, str> },
    #[cfg(not(all()))]
    AlsoGone,
    End,
}

#[derive(Viradedi, Debug, PartialEq)]
#[cfg_attr(any(), zarn(prove_covariance_manually))]
struct Plain<'x, #[cfg(any())] 'y, #[cfg(any())] const N: usize>(&'x str);

#[cfg(any())]
#[derive(Viradedi)]
struct Removed(NotAType);

#[cfg(any())]
mod removed {
    #[derive(zarn_derive::Viradedi)]
    struct Inside(NotAType);
}

fn main() {
    let owned = String::from("text");
    let fields: Fields<'static, u8> =
        Fields { text: Cow::Borrowed("static"), kept: Some(7), count: [1, 2] };
    let view: &Fields<'_, u8> = fields.transform();
    assert_eq!(view.text, "static");
    let moved = fields.transform_owned();
    assert_eq!(moved.kept, Some(7));
    assert_eq!(moved.count, [1, 2]);

    let pair: Variants<'static, u16> = Variants::Pair("a", Some(3));
    assert_eq!(pair.transform_owned(), Variants::Pair("a", Some(3)));
    let named: Variants<'static, u16> = Variants::Named { word: Cow::Owned(owned.clone()) };
    assert_eq!(*named.transform(), Variants::Named { word: Cow::Owned(owned) });
    assert_eq!(Variants::<'static, u16>::End.transform_owned(), Variants::End);

    let plain: Plain<'static> = Plain("p");
    assert_eq!(plain.transform_owned().0, "p");
}
