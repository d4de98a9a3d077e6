// Lifetime-free template for a unit struct.
use zarn_derive::Viradedi;

#[derive(Viradedi)]
struct Unit;

fn main() {}
