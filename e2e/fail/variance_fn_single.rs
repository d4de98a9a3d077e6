// A field of function-pointer type taking the lifetime is contravariant in it: the
// single-lifetime implementation's `transform` does not type-check.
use zarn_derive::Viradedi;

#[derive(Viradedi)]
#[allow(dead_code)]
struct S<'x> {
    n: u8,
    f: fn(&'x u8),
}
//~ ERROR 5:10: lifetime may not live long enough

fn main() {}
