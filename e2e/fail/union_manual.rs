// A union cannot be walked field by field: the manual proof panics, and the
// compiler reports the panic at the derive.
use zarn_derive::Viradedi;

#[derive(Viradedi)]
#[zarn(prove_covariance_manually)]
union Bits<'x> {
    a: &'x u8,
    b: usize,
}
//~ ERROR 5:10: proc-macro derive panicked
//~ HELP ... : Error("unexpected unsupported untagged union")

fn main() {}
