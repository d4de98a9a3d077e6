// Mutable borrows and lock guards shorten only their own lifetime: their
// implementations keep the referent as it is, since these types are invariant
// in it. Under the manual proof a referent that carries the item's lifetime
// then differs from the one the proof asks for, and rustc refuses the field;
// over a type parameter the where-predicate holds for 'static alone, and a
// use at a shorter lifetime is refused.
use std::sync::{RwLockReadGuard, RwLockWriteGuard};
use zarn_derive::Viradedi;

#[derive(Viradedi)]
#[zarn(prove_covariance_manually)]
struct Generic<'x, T> {
    list: &'x mut Vec<&'x T>,
}

pub fn shorten<'a>(g: &'a Generic<'static, u8>) -> &'a Generic<'a, u8> {
    <_ as zarn::Viradedi<'a>>::transform(g)
}
//~ ERROR 17:5: lifetime may not live long enough

#[derive(Viradedi)]
#[zarn(prove_covariance_manually)]
struct Write<'x>(RwLockWriteGuard<'x, &'x u8>);
//~ ERROR 21:10: lifetime may not live long enough
//~ ERROR 21:10: lifetime may not live long enough

#[derive(Viradedi)]
#[zarn(prove_covariance_manually)]
struct Read<'x>(u8, Option<RwLockReadGuard<'x, std::cell::Cell<&'x u8>>>);
//~ ERROR 27:10: lifetime may not live long enough
//~ ERROR 27:10: lifetime may not live long enough

fn main() {}
