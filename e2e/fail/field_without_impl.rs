// Under the manual proof every field that names the lifetime must implement the
// trait itself; the compiler reports a missing one at the field's type, which the
// generated code copies with its spans, and at the derive, with the runtime's
// advice.
use zarn_derive::Viradedi;

// A type of the user's without the derive.
pub struct Plain<'y>(pub &'y str);

#[derive(Viradedi)]
#[zarn(prove_covariance_manually)]
struct Shared<'x> {
    count: u8,
    text: Plain<'x>,
}
//~ ERROR 14:11: `Plain<'static>` does not implement `zarn::Viradedi`
//~ ERROR 10:10: `Plain<'static>` does not implement `zarn::Viradedi`

fn main() {}
