// The std types next to the covered ones that are not covariant in their
// lifetime have no implementation in the runtime: a field of any of them is
// refused under the manual proof, at the field's type and at the derive.
use std::cell::{Cell, RefCell};
use std::sync::Mutex;
use zarn_derive::Viradedi;

#[derive(Viradedi)]
#[zarn(prove_covariance_manually)]
struct InCell<'x>(Cell<&'x u8>);
//~ ERROR 10:19: `Cell<&'static u8>` does not implement `zarn::Viradedi`
//~ ERROR 8:10: `Cell<&'static u8>` does not implement `zarn::Viradedi`

#[derive(Viradedi)]
#[zarn(prove_covariance_manually)]
struct InRefCell<'x>(Option<RefCell<&'x u8>>);
//~ ERROR 16:22: `RefCell<&'static u8>` does not implement `zarn::Viradedi`
//~ ERROR 14:10: `RefCell<&'static u8>` does not implement `zarn::Viradedi`

#[derive(Viradedi)]
#[zarn(prove_covariance_manually)]
struct InMutex<'x>(Vec<Mutex<&'x u8>>);
//~ ERROR 22:20: `std::sync::Mutex<&'static u8>` does not implement `zarn::Viradedi`
//~ ERROR 20:10: `std::sync::Mutex<&'static u8>` does not implement `zarn::Viradedi`

#[derive(Viradedi)]
#[zarn(prove_covariance_manually)]
struct InFn<'x>((u8, fn(&'x str)));
//~ ERROR 28:17: `fn(&'static str)` does not implement `zarn::Viradedi`
//~ ERROR 26:10: `fn(&'static str)` does not implement `zarn::Viradedi`

// A mutable borrow has an implementation that keeps its referent: a referent
// with the item's lifetime is refused at the derive.
#[derive(Viradedi)]
#[zarn(prove_covariance_manually)]
struct InMutRef<'x>(Box<&'x mut &'x u8>);
//~ ERROR 34:10: lifetime may not live long enough
//~ ERROR 34:10: lifetime may not live long enough

fn main() {}
