// Mutable borrows and lock guards shorten only their own lifetime: their
// implementations keep the referent as it is, since these types are invariant
// in it. Under the manual proof a referent that carries the item's lifetime
// then differs from the one the proof asks for, and rustc refuses the field,
// over a type parameter too: the where-predicate asks for what the
// implementation gives, which is no subtype of the field's type in `Output`.
use std::sync::{RwLockReadGuard, RwLockWriteGuard};
use zarn_derive::Viradedi;

#[derive(Viradedi)]
#[zarn(prove_covariance_manually)]
struct Generic<'x, T> {
    list: &'x mut Vec<&'x T>,
}
//~ ERROR 10:10: lifetime may not live long enough
//~ ERROR 10:10: lifetime may not live long enough

#[derive(Viradedi)]
#[zarn(prove_covariance_manually)]
struct Write<'x>(RwLockWriteGuard<'x, &'x u8>);
//~ ERROR 18:10: lifetime may not live long enough
//~ ERROR 18:10: lifetime may not live long enough

#[derive(Viradedi)]
#[zarn(prove_covariance_manually)]
struct Read<'x>(u8, Option<RwLockReadGuard<'x, std::cell::Cell<&'x u8>>>);
//~ ERROR 24:10: lifetime may not live long enough
//~ ERROR 24:10: lifetime may not live long enough

fn main() {}
