// The manual proof beside an explicit `'static`, over a reference to a
// reference with the item's lifetime, over projections without a lifetime, and
// with a const parameter named like a binding: each field keeps its type in
// `Output` as written, and every impl can be used at a shorter lifetime.
// The const parameter is named like a binding on purpose.
#![allow(non_upper_case_globals)]
use zarn::Viradedi as _;
use zarn_derive::Viradedi;

#[derive(Viradedi)]
#[zarn(prove_covariance_manually)]
struct InTuple<'x>((&'x u8, &'static str));

#[derive(Viradedi)]
#[zarn(prove_covariance_manually)]
struct BehindFn<'x>(&'x fn(&'static str) -> usize);

#[derive(Viradedi)]
#[zarn(prove_covariance_manually)]
struct Generic<'x, T>(&'x (T, &'static str), (T, &'static str), &'x &'x T);

#[derive(Viradedi)]
#[zarn(prove_covariance_manually)]
struct Items<'x, I: Iterator<Item = T>, T>(&'x u8, <I as Iterator>::Item);

#[derive(Viradedi)]
#[zarn(prove_covariance_manually)]
struct Concrete<'x, T>(&'x u8, (T, <Vec<u8> as IntoIterator>::Item));

#[derive(Viradedi, PartialEq, Debug)]
#[zarn(prove_covariance_manually)]
struct Named<'x, const __binding_0: usize>(&'x u8, [u8; __binding_0], (&'x str, &'static str));

fn len(s: &'static str) -> usize {
    s.len()
}

fn short_tuple<'a>(v: &'a InTuple<'static>) -> &'a InTuple<'a> {
    v.transform()
}

fn short_generic<'a>(v: &'a Generic<'static, u16>) -> &'a Generic<'a, u16> {
    v.transform()
}

fn short_items<'a>(v: &'a Items<'static, std::vec::IntoIter<u16>, u16>) -> &'a Items<'a, std::vec::IntoIter<u16>, u16> {
    v.transform()
}

fn main() {
    let n = 1u8;
    let mut t: InTuple<'static> = unsafe { <InTuple<'static> as zarn::Viradedi>::make(InTuple((&n, "kept"))) };
    let kept: &'static str = short_tuple(&t).0 .1;
    assert_eq!((*short_tuple(&t).0 .0, kept), (1, "kept"));
    t.transform_mut(|t| t.0 .1 = "changed");
    let owned: InTuple<'_> = t.transform_owned();
    let still: &'static str = owned.0 .1;
    assert_eq!(still, "changed");

    let f: fn(&'static str) -> usize = len;
    let b: BehindFn<'static> = unsafe { <BehindFn<'static> as zarn::Viradedi>::make(BehindFn(&f)) };
    assert_eq!((b.transform().0)("abc"), 3);
    assert_eq!((b.transform_owned().0)("ab"), 2);

    let pair = (2u16, "pair");
    let r = &3u16;
    let made = Generic(&pair, (4, "own"), &r);
    let mut g: Generic<'static, u16> = unsafe { <Generic<'static, u16> as zarn::Viradedi>::make(made) };
    let s = short_generic(&g);
    let kept: &'static str = s.0 .1;
    assert_eq!((s.0 .0, kept, s.1, **s.2), (2, "pair", (4, "own"), 3));
    g.transform_mut(|g| g.1 .0 = 5);
    let o = g.transform_owned();
    assert_eq!((o.1 .0, **o.2), (5, 3));

    let i: Items<'static, std::vec::IntoIter<u16>, u16> = unsafe { zarn::Viradedi::make(Items(&n, 6)) };
    assert_eq!(short_items(&i).1, 6);
    assert_eq!(i.transform_owned().1, 6);
    let mut c: Concrete<'static, u16> = unsafe { zarn::Viradedi::make(Concrete(&n, (7, 8))) };
    c.transform_mut(|c| c.1 .1 = 9);
    assert_eq!(c.transform().1, (7, 9));

    let text = String::from("text");
    let v: Named<'static, 2> = unsafe { zarn::Viradedi::make(Named(&n, [1, 2], (&text, "lit"))) };
    assert_eq!(v.transform(), &Named(&1, [1, 2], ("text", "lit")));
    let mut v = v;
    v.transform_mut(|v| v.1[0] = 3);
    assert_eq!(v.transform_owned(), Named(&1, [3, 2], ("text", "lit")));
}
