// Bounds that fix an associated type by the item's lifetime hold for one
// lifetime only: no type meets them for `'static` and for a shorter lifetime
// at once, so the derive refuses them at the bound.
use std::marker::PhantomData;
use zarn_derive::Viradedi;

pub trait Tr<'t> {
    type Out;
}

#[derive(Viradedi)]
struct I<'x, T: Iterator<Item = &'x u8>>(T, PhantomData<&'x u8>);
//~ ERROR 12:17: derive(Viradedi) cannot erase `'x` from the bound `Iterator<Item = &'x u8>`: it fixes an associated type by `'x`, and no type meets it both for `'static` and for a shorter lifetime

#[derive(Viradedi)]
struct G<'x, T: Copy + for<'b> Fn(&'b u8) -> &'x u8>(T, PhantomData<&'x u8>);
//~ ERROR 16:24: derive(Viradedi) cannot erase `'x` from the bound `for<'b> Fn(&'b u8) -> &'x u8`: it fixes an associated type by `'x`, and no type meets it both for `'static` and for a shorter lifetime

#[derive(Viradedi)]
#[zarn(prove_covariance_manually)]
struct W<'x, T>(T, &'x u8)
where
    for<'b> T: Tr<'b, Out = &'x u8>;
//~ ERROR 23:16: derive(Viradedi) cannot erase `'x` from the bound `Tr<'b, Out = &'x u8>`: it fixes an associated type by `'x`, and no type meets it both for `'static` and for a shorter lifetime

fn main() {}
