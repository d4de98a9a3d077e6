// A bound on an associated type that names the item's lifetime
// (`Iterator<Item: Tr<'x>>`, rustc 1.79 and later): the impl requires it for
// every lifetime, which an item type whose impls follow the lifetime meets.
use std::marker::PhantomData;
use zarn::Viradedi as _;
use zarn_derive::Viradedi;

pub trait Tr<'t> {
    type Out;
    fn out(&self, t: &'t u8) -> Self::Out;
}

pub struct Follows;

impl<'t> Tr<'t> for Follows {
    type Out = &'t u8;
    fn out(&self, t: &'t u8) -> &'t u8 {
        t
    }
}

#[derive(Viradedi)]
struct Constraint<'x, T: Iterator<Item: Tr<'x>>>(T, PhantomData<&'x u8>);

fn main() {
    let c: Constraint<'static, std::vec::IntoIter<Follows>> = Constraint(vec![Follows].into_iter(), PhantomData);
    let items = c.transform_owned().0;
    let byte = 5u8;
    assert_eq!(items.map(|f| *f.out(&byte)).sum::<u8>(), 5);
}
