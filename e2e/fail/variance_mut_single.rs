// A mutable borrow of a borrow is invariant in the inner lifetime: the single-
// lifetime implementation's `transform` does not type-check.
use zarn_derive::Viradedi;

#[derive(Viradedi)]
#[allow(dead_code)]
struct S<'x> {
    n: u8,
    f: &'x mut &'x u8,
}
//~ ERROR 5:10: lifetime may not live long enough

fn main() {}
