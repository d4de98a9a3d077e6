// The manual proof panics for any union with one lifetime parameter, whatever
// its type parameters and however the attribute delimits its argument; other
// definitions of the crate still derive.
use zarn_derive::Viradedi;

#[derive(Viradedi)]
struct Fine<'x>(&'x str);

#[derive(Viradedi)]
#[zarn{prove_covariance_manually}]
pub union Either<'x, T: Copy, const N: usize> {
    left: &'x [T; N],
    right: u64,
}
//~ ERROR 9:10: proc-macro derive panicked
//~ HELP ... : Error("unexpected unsupported untagged union")

fn main() {}
