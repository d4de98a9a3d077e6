// Manual covariance proof for a struct and an enum.
use zarn_derive::Viradedi;

#[derive(Viradedi)]
#[zarn(prove_covariance_manually)]
struct Record<'x, T> {
    text: &'x str,
    value: T,
    count: u8,
}

#[derive(Viradedi)]
#[zarn[prove_covariance_manually]]
enum Token<'x> {
    Word(&'x str),
    End,
}

fn main() {}
