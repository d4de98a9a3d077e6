// An enum without variants cannot use its lifetime parameter, which the compiler
// refuses; the manual proof adds no error of its own to that.
use zarn_derive::Viradedi;

#[derive(Viradedi)]
#[zarn(prove_covariance_manually)]
enum Never<'x> {}
//~ ERROR 7:12: lifetime parameter `'x` is never used

fn main() {}
