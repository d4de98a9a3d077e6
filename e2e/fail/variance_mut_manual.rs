// Under the manual proof a mutable borrow of a borrow is refused: the runtime's
// implementation for `&'static mut T` keeps the referent, since `&mut` is
// invariant in it, and the compiler rejects the `&'a mut &'static u8` it yields
// where the proof asks for `&'a mut &'a u8`, in `transform` and in
// `transform_owned`.
use zarn_derive::Viradedi;

#[derive(Viradedi)]
#[zarn(prove_covariance_manually)]
struct S<'x> {
    n: u8,
    f: &'x mut &'x u8,
}
//~ ERROR 8:10: lifetime may not live long enough
//~ ERROR 8:10: lifetime may not live long enough

fn main() {}
