// A path in `#[zarn(crate = "...")]` that names nothing is reported by rustc
// at the option's literal, where the path's tokens are located.
use zarn_derive::Viradedi;

#[derive(Viradedi)]
#[zarn(crate = "::nowhere")]
struct Missing<'x>(&'x u8);
//~ ERROR 6:16: cannot find `nowhere` in the crate root
//~ ERROR 5:10: ambiguous associated type

fn main() {}
