// Manual covariance proof for an enum with type parameters and every variant
// shape, and for a tuple struct without type parameters.
use zarn_derive::Viradedi;

#[derive(Viradedi)]
#[zarn(prove_covariance_manually)]
enum Tree<'x, T, U: Copy> {
    Leaf,
    Pair(&'x T, u8),
    Node { value: U, name: &'x str, r#type: Vec<T>, fixed: &'static str },
}

#[derive(Viradedi)]
#[zarn(prove_covariance_manually)]
struct Plain<'x>(&'x str, u8);

fn main() {}
