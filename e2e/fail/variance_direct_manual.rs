// Fields that the manual proof compares with their type in `Output` by
// subtyping (beside a `'static`, a binder's function pointer or a trait
// object): rustc refuses the contravariant and invariant ones at the field.
// A type with `Drop` is proven the same way as any other.
use std::cell::Cell;
use zarn_derive::Viradedi;

#[derive(Viradedi)]
#[zarn(prove_covariance_manually)]
struct Contra<'x>((fn(&'x u8), &'static str));

#[derive(Viradedi)]
#[zarn(prove_covariance_manually)]
struct Invariant<'x, T>(Option<(Cell<&'x T>, for<'b> fn(&'b u8))>);

#[derive(Viradedi)]
#[zarn(prove_covariance_manually)]
struct Dropping<'x>(Cell<&'x u8>);

impl<'x> Drop for Dropping<'x> {
    fn drop(&mut self) {}
}

fn main() {}
// The invariant field without a binder part converts by its impl, which does
// not exist; rustc reports that one first.
//~ ERROR 18:21: `Cell<&'static u8>` does not implement `zarn::Viradedi`
//~ ERROR 16:10: `Cell<&'static u8>` does not implement `zarn::Viradedi`
//~ ERROR 10:19: lifetime may not live long enough
//~ ERROR 8:10: lifetime may not live long enough
//~ ERROR 14:25: lifetime may not live long enough
//~ ERROR 12:10: lifetime may not live long enough
