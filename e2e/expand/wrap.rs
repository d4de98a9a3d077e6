// Single-lifetime template for a tuple struct without type parameters: the
// item's lifetime name never appears, the lists are empty.
use zarn_derive::Viradedi;

#[derive(Viradedi)]
pub struct Wrap<'x>(&'x str);

fn main() {}
