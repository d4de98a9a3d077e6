// Bounds that name the item's lifetime in an associated type and among the
// trait's inputs as well: the impl requires them for every lifetime, which
// types whose impls follow the lifetime meet. A bound on an associated type
// (rustc 1.79 and later) is in assoc_item_bound.rs.
use std::marker::PhantomData;
use zarn::Viradedi as _;
use zarn_derive::Viradedi;

pub trait Tr<'t> {
    type Out;
    fn out(&self, t: &'t u8) -> Self::Out;
}

#[derive(Clone, Copy)]
pub struct Follows;

impl<'t> Tr<'t> for Follows {
    type Out = &'t u8;
    fn out(&self, t: &'t u8) -> &'t u8 {
        t
    }
}

#[derive(Viradedi)]
struct Input<'x, T: Tr<'x, Out = &'x u8>>(T, &'x u8);

#[derive(Viradedi)]
struct Func<'x, F: Fn(&'x u8) -> &'x u8>(F, PhantomData<&'x u8>);

#[derive(Viradedi)]
#[zarn(prove_covariance_manually)]
struct Bounded<'x, T: 'static>(&'x T)
where
    &'x T: IntoIterator<Item = &'x u8>;

fn same(x: &u8) -> &u8 {
    x
}

fn main() {
    let i: Input<'static, Follows> = Input(Follows, &1);
    let i = i.transform();
    assert_eq!(*i.0.out(i.1), 1);

    let f: Func<'static, fn(&u8) -> &u8> = Func(same, PhantomData);
    assert_eq!(*(f.transform_owned().0)(&2), 2);

    static BYTES: Vec<u8> = Vec::new();
    let b: Bounded<'static, Vec<u8>> = Bounded(&BYTES);
    assert_eq!(b.transform().0.into_iter().count(), 0);
}
