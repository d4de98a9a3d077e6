// Type parameters with bounds, defaults, attributes, an empty bound list and
// a lifetime beside them; the implementations declare and pass them all.
use std::fmt::Debug;
use std::marker::PhantomData;
use zarn::Viradedi as _;
use zarn_derive::Viradedi;

#[derive(Viradedi, Debug, PartialEq, Clone)]
struct Defaults<T: Clone + Send = u8, U: ?Sized + 'static = str> {
    value: T,
    marker: PhantomData<Box<U>>,
}

#[derive(Viradedi, Debug, PartialEq)]
struct Empty<T:, #[cfg(all())] V: Debug>(T, V);

#[derive(Viradedi, Debug, PartialEq)]
struct Late<'x, T: Copy + PartialEq + Debug>(&'x str, T);

#[derive(Viradedi, Debug, PartialEq)]
enum Between<'x, A: Default, B: std::fmt::Display = i64> {
    #[allow(dead_code)]
    Left(A),
    Middle(&'x str),
    Right(B),
}

#[derive(Viradedi, Debug, PartialEq)]
struct Traits<'x, T: for<'b> Fn(&'b u8) -> &'b u8 + 'static, I: Iterator<Item = u8> + ?Sized> {
    f: T,
    text: &'x str,
    iter: PhantomData<Box<I>>,
}

fn pick(x: &u8) -> &u8 {
    x
}

fn main() {
    let d: Defaults = Defaults { value: 3, marker: PhantomData };
    assert_eq!(d.transform(), &d);
    assert_eq!(Defaults::<u8, u8> { value: 3, marker: PhantomData }.transform_owned().value, 3);
    let mut d = unsafe { <Defaults as zarn::Viradedi>::make(d) };
    d.transform_mut(|x| x.value = 4);
    assert_eq!(d.value, 4);
    let s: Defaults<String, [u8]> = Defaults { value: "s".into(), marker: PhantomData };
    assert_eq!(s.transform_owned().value, "s");

    let e = Empty(1u8, "v");
    assert_eq!(e.transform(), &Empty(1, "v"));

    let text = String::from("late");
    let l: Late<'static, u16> = unsafe { <Late<'static, u16> as zarn::Viradedi>::make(Late(&text, 9)) };
    assert_eq!(l.transform(), &Late("late", 9));
    let mut l = l;
    l.transform_mut(|x| x.1 = 10);
    assert_eq!(l.transform_owned(), Late("late", 10));

    let b: Between<'static, u8> = Between::Right(-5);
    assert_eq!(b.transform(), &Between::Right(-5));
    let m: Between<'static, u8> = unsafe { <Between<'static, u8> as zarn::Viradedi>::make(Between::Middle(&text)) };
    assert_eq!(m.transform_owned(), Between::Middle("late"));

    let t: Traits<'static, fn(&u8) -> &u8, std::vec::IntoIter<u8>> =
        Traits { f: pick, text: "traits", iter: PhantomData };
    assert_eq!(*(t.transform().f)(&7), 7);
    assert_eq!(t.transform_owned().text, "traits");
}
