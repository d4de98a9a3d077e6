// A malformed `#[zarn(crate = "...")]` is refused at the option: at its
// literal, or at the tokens that do not fit `crate = "path"`.
use zarn_derive::Viradedi;

#[derive(Viradedi)]
#[zarn(crate = 1)]
struct Number;
//~ ERROR 6:16: derive(Viradedi) expects the path to the runtime crate in a string literal, as in `crate = "::zarn"`, not `1`

#[derive(Viradedi)]
#[zarn(crate = zarn)]
struct Unquoted<'x>(&'x u8);
//~ ERROR 11:16: derive(Viradedi) expects `crate = "path"`: the path to the runtime crate in a string literal, as in `#[zarn(crate = "::zarn")]`

#[derive(Viradedi)]
#[zarn(crate = "my facade")]
struct Blank;
//~ ERROR 16:16: derive(Viradedi) cannot read `my facade` as the path to the runtime crate: expected `::` at `facade`

#[derive(Viradedi)]
#[zarn(crate = "zarn::<u8>")]
struct Generic;
//~ ERROR 21:16: derive(Viradedi) takes no generic arguments in the path to the runtime crate `zarn::<u8>`

#[derive(Viradedi)]
#[zarn(crate = "fn")]
struct Keyword;
//~ ERROR 26:16: derive(Viradedi) cannot read `fn` as the path to the runtime crate: `fn` is a keyword (a crate of that name is written `r#fn`)

#[derive(Viradedi)]
#[zarn(prove_covariance_manually, crate = "zarn")]
struct Together<'x>(&'x u8);
//~ ERROR 31:8: derive(Viradedi) reads `prove_covariance_manually` only in an attribute of its own: write `#[zarn(prove_covariance_manually)]` and `#[zarn(crate = "...")]` apart

#[derive(Viradedi)]
#[zarn(crate = "zarn")]
#[zarn(crate = "zarn")]
struct Twice;
//~ ERROR 37:8: derive(Viradedi) takes the runtime crate's path once

fn main() {}
