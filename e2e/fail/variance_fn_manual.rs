// Under the manual proof a contravariant field needs an implementation of the
// trait, which no sound runtime offers: the compiler reports it missing at the
// field's type and at the derive.
use zarn_derive::Viradedi;

#[derive(Viradedi)]
#[zarn(prove_covariance_manually)]
struct S<'x> {
    n: u8,
    f: fn(&'x u8),
}
//~ ERROR 10:8: `fn(&'static u8)` does not implement `zarn::Viradedi`
//~ ERROR 6:10: `fn(&'static u8)` does not implement `zarn::Viradedi`

fn main() {}
