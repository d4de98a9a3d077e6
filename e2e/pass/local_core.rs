// edition: 2015 2018 2021 2024
// A local item named `core` beside the derived types, at the crate root and in
// a module: the impls name the standard library's `core` by a path that no
// local item shadows, in every edition (in 2015 `::core` names the crate
// root's item; the impls' paths are read by the derive's edition).
#![allow(dead_code, non_camel_case_types)]
extern crate zarn;
use zarn::Viradedi as _;

mod core {
    pub mod mem {}
}

#[derive(zarn::Viradedi, Debug, PartialEq)]
struct Plain<'x>(&'x u8);

#[derive(zarn::Viradedi, Debug, PartialEq)]
#[zarn(prove_covariance_manually)]
struct Proof<'x, T>(&'x str, Vec<T>);

#[derive(zarn::Viradedi, Clone, Copy)]
#[zarn(prove_covariance_manually)]
#[repr(packed)]
struct Packed<'x>(u8, &'x u16);

#[derive(zarn::Viradedi, Debug, PartialEq)]
struct Free<T>(T);

mod inner {
    pub struct core;

    #[derive(zarn::Viradedi, Debug, PartialEq)]
    pub enum Either<'x> {
        Left(&'x u8),
        Right,
    }
}

fn shorten<'q>(p: &'q Plain<'static>, e: &'q inner::Either<'static>) -> (&'q Plain<'q>, &'q inner::Either<'q>) {
    (p.transform(), e.transform())
}

fn main() {
    let value = 1u8;
    let p: Plain<'static> = unsafe { <Plain<'static> as zarn::Viradedi>::make(Plain(&value)) };
    let mut e: inner::Either<'static> = inner::Either::Right;
    e.transform_mut(|x| *x = inner::Either::Left(&2));
    assert_eq!(shorten(&p, &e), (&Plain(&1), &inner::Either::Left(&2)));
    assert_eq!(p.transform_owned(), Plain(&1));

    let mut q: Proof<'static, u8> = Proof("q", vec![3]);
    q.transform_mut(|x| x.1.push(4));
    assert_eq!(q.transform(), &Proof("q", vec![3, 4]));
    assert_eq!(q.transform_owned(), Proof("q", vec![3, 4]));

    let k: Packed<'static> = Packed(5, &6);
    let t = k.transform();
    let (a, b) = (t.0, t.1);
    assert_eq!((a, *b), (5, 6));
    let o = k.transform_owned();
    let b = o.1;
    assert_eq!(*b, 6);

    let mut f = Free(7u8);
    f.transform_mut(|x| x.0 = 8);
    assert_eq!(f.transform_owned(), Free(8));
}
