// A bound that names the item's lifetime is copied as written, but the impl
// declares only 'a: the compiler reports the copied lifetime where the item
// wrote it.
use zarn_derive::Viradedi;

#[derive(Viradedi)]
struct Bounded<'x, T: 'x>(&'x T);
//~ ERROR 7:23: use of undeclared lifetime name `'x`

fn main() {}
