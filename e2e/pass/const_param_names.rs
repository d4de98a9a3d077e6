// Const parameters named like the values of the generated methods (`f`,
// `this`, `ptr`): the methods name their values differently.
#![allow(non_upper_case_globals)]
use zarn::Viradedi as _;
use zarn_derive::Viradedi;

#[derive(Viradedi, Debug, PartialEq)]
struct D<const f: usize>;

#[derive(Viradedi, Debug, PartialEq)]
struct Free<const this: usize, const f: usize, const f1: usize>([u8; this]);

#[derive(Viradedi, Debug, PartialEq)]
struct E<'x, const this: usize>(&'x u8);

#[derive(Viradedi, Debug, PartialEq)]
struct All<'x, const f: usize, const this: usize, const ptr: usize>(&'x [u8; ptr]);

#[derive(Viradedi, Debug, PartialEq)]
#[zarn(prove_covariance_manually)]
struct Proof<'x, const f: usize, const this: usize, const ptr: u8> {
    r: &'x [u8; f],
}

fn main() {
    let mut d: D<1> = D;
    d.transform_mut(|_| {});
    assert_eq!(d.transform_owned(), D);

    let mut g: Free<2, 0, 1> = Free([1, 2]);
    g.transform_mut(|x| x.0[0] = 3);
    assert_eq!(g.transform(), &Free([3, 2]));

    let mut e: E<'static, 3> = E(&7);
    e.transform_mut(|x| x.0 = &8);
    assert_eq!(e.transform_owned(), E(&8));
    assert_eq!(unsafe { <E<'static, 3> as zarn::Viradedi>::make(E(&9)) }, E(&9));

    let a: All<'static, 1, 2, 2> = All(&[4, 5]);
    assert_eq!(a.transform(), &All(&[4, 5]));
    assert_eq!(unsafe { <All<'static, 1, 2, 2> as zarn::Viradedi>::make(All(&[6, 7])) }, All(&[6, 7]));

    let mut p: Proof<'static, 1, 0, 9> = Proof { r: &[1] };
    p.transform_mut(|x| x.r = &[2]);
    assert_eq!(p.transform_owned(), Proof { r: &[2] });
}
