// Single-lifetime template: bounds and where clause kept, default dropped, the
// item's own lifetime name never emitted.
use zarn_derive::Viradedi;

#[derive(Viradedi)]
#[zarn(prove_covariance_manually, other)]
struct Pair<'x, T: Clone, U = u8>
where
    T: Copy,
{
    a: &'x T,
    b: U,
}

fn main() {}
