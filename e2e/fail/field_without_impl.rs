// Under the manual proof every field that names the lifetime must implement the
// trait itself; the compiler reports a missing one at the field's type, which the
// generated code copies with its spans, and at the derive.
use std::rc::Rc;
use zarn_derive::Viradedi;

#[derive(Viradedi)]
#[zarn(prove_covariance_manually)]
struct Shared<'x> {
    count: u8,
    text: Rc<&'x str>,
}
//~ ERROR 11:11: the trait bound `Rc<&'static str>: Viradedi<'a>` is not satisfied
//~ ERROR 7:10: the trait bound `Rc<&'static str>: Viradedi<'a>` is not satisfied

fn main() {}
