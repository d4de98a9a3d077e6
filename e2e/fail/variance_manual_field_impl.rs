// The manual proof asks the field's implementation for the field's type with
// 'a. An implementation that keeps 'static passes that check only for a
// covariant field type: for an invariant one the compiler rejects the
// assertion in `transform` and the field rebuilt in `transform_owned`.
use std::cell::Cell;
use zarn_derive::Viradedi;

pub struct Slot<'x>(pub Cell<&'x u8>);

unsafe impl<'a> zarn::Viradedi<'a> for Slot<'static> {
    type Output = Slot<'static>;
    fn transform(&'a self) -> &'a Slot<'static> {
        self
    }
    fn transform_owned(self) -> Slot<'static> {
        self
    }
    unsafe fn make(this: Slot<'static>) -> Self {
        this
    }
    fn transform_mut<F>(&'a mut self, f: F)
    where
        F: 'static + for<'b> FnOnce(&'b mut Slot<'static>),
    {
        f(self)
    }
}

#[derive(Viradedi)]
#[zarn(prove_covariance_manually)]
pub struct Holder<'x> {
    pub slot: Slot<'x>,
}
//~ ERROR 29:10: lifetime may not live long enough
//~ ERROR 29:10: lifetime may not live long enough

fn main() {}
