// Manual proof of a tuple struct with eleven fields: binding names count in
// decimal without leading zeros, so the eleventh is `__binding_10`.
use zarn_derive::Viradedi;

#[derive(Viradedi)]
#[zarn(prove_covariance_manually)]
struct Eleven<'x>(u8, u8, u8, u8, u8, u8, u8, u8, u8, u8, &'x str);

fn main() {}
