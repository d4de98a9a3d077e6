// edition: 2015
// A refusal in a 2015 crate, where `::core` written at the user's tokens
// would name an item of the crate root: the error's `compile_error!` stands
// at the refused token and resolves as the impls' paths do, beside a local
// `core` too.
#![allow(dead_code)]
extern crate zarn;

mod core {}

#[derive(zarn::Viradedi)]
struct Two<'x, 'y>(&'x u8, &'y u8);
//~ ERROR 12:11: derive(Viradedi) cannot have multiple lifetime parameters

mod inner {
    #[derive(zarn::Viradedi)]
    struct Fixed<'x, T: Iterator<Item = &'x u8>>(T, &'x ());
    //~ ERROR 17:25: derive(Viradedi) cannot erase `'x` from the bound `Iterator<Item = &'x u8>`: it fixes an associated type by `'x`, and no type meets it both for `'static` and for a shorter lifetime
}

fn main() {}
