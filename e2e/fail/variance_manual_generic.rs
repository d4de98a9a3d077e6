// Under the manual proof a field that is not covariant and names a type
// parameter turns into a where-predicate that no sound runtime satisfies: the
// implementation is declared but can never be used, and a use is refused.
use std::cell::Cell;
use zarn_derive::Viradedi;

#[derive(Viradedi)]
#[zarn(prove_covariance_manually)]
pub struct Callback<'x, T> {
    pub call: fn(&'x T),
}

#[derive(Viradedi)]
#[zarn(prove_covariance_manually)]
pub struct Shared<'x, T> {
    pub cell: Cell<&'x T>,
}

pub fn shorten<'a>(c: &'a Callback<'static, u8>) -> &'a Callback<'a, u8> {
    <_ as zarn::Viradedi<'a>>::transform(c)
}
//~ ERROR 20:6: `fn(&'static u8)` does not implement `zarn::Viradedi`
//~ ERROR 20:5: `fn(&'static u8)` does not implement `zarn::Viradedi`

pub fn shorten_cell<'a>(c: &'a Shared<'static, u8>) -> &'a Shared<'a, u8> {
    <_ as zarn::Viradedi<'a>>::transform(c)
}
//~ ERROR 26:6: `Cell<&'static u8>` does not implement `zarn::Viradedi`
//~ ERROR 26:5: `Cell<&'static u8>` does not implement `zarn::Viradedi`

fn main() {}
