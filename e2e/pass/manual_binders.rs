// The manual covariance proof over fields whose types declare their own
// lifetimes (a `for<...>` binder) or hold expressions with labels and
// lifetimes: those stay as written, only the item's lifetime changes.
// The braces around a labelled loop as array length are the point here; the
// impl repeats the field types with their spans, outside the item's own lint
// attributes, so the lint is allowed for the crate.
#![allow(unused_braces)]
use zarn::Viradedi as _;
use zarn_derive::Viradedi;

#[derive(Viradedi)]
#[zarn(prove_covariance_manually)]
struct Binders<'x, T> {
    f: for<'b> fn(&'b u8) -> &'b u8,
    a: [u8; { 'l: loop { break 'l 2 } }],
    b: [T; { let s: &'static str = "ab"; s.len() + 1 }],
    s: &'x str,
    v: Vec<T>,
}

#[derive(Viradedi, Debug, PartialEq)]
#[zarn(prove_covariance_manually)]
enum Lengths<'x> {
    Labelled([&'x str; { 'outer: loop { loop { break 'outer 1 } } }]),
    Counted { c: [u8; { let mut n = 0; 'l: while n < 3 { n += 1; continue 'l; } n }] },
}

fn first(x: &u8) -> &u8 {
    x
}

fn shorten<'a>(b: &'a Binders<'static, u16>) -> &'a Binders<'a, u16> {
    b.transform()
}

fn main() {
    let text = String::from("borrowed");
    let made = Binders { f: first, a: [1, 2], b: [3u16, 4, 5], s: &text, v: vec![6] };
    let mut b: Binders<'static, u16> = unsafe { <Binders<'static, u16> as zarn::Viradedi>::make(made) };
    let short = shorten(&b);
    assert_eq!(((short.f)(&7), short.a, short.b, short.s, &short.v[..]), (&7, [1, 2], [3, 4, 5], "borrowed", &[6][..]));
    b.transform_mut(|x| {
        x.v.push(8);
        x.a[0] = 9;
    });
    let owned = b.transform_owned();
    assert_eq!((owned.a, owned.b, owned.s, owned.v), ([9, 2], [3, 4, 5], "borrowed", vec![6, 8]));
    assert_eq!(*(owned.f)(&10), 10);

    let l: Lengths<'static> = unsafe { <Lengths<'static> as zarn::Viradedi>::make(Lengths::Labelled([&text])) };
    assert_eq!(l.transform(), &Lengths::Labelled(["borrowed"]));
    assert_eq!(l.transform_owned(), Lengths::Labelled(["borrowed"]));
    let mut c = Lengths::Counted { c: [0; 3] };
    c.transform_mut(|x| {
        if let Lengths::Counted { c } = x {
            c[2] = 1;
        }
    });
    assert_eq!(c.transform_owned(), Lengths::Counted { c: [0, 0, 1] });
}
