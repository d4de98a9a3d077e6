// A unit struct gets the lifetime-free implementation: Output is the type itself.
use std::cell::Cell;
use zarn::Viradedi as _;
use zarn_derive::Viradedi;

#[derive(Viradedi, Debug, PartialEq)]
struct Unit;

thread_local! {
    static CALLS: Cell<u32> = const { Cell::new(0) };
}

fn main() {
    let u = Unit;
    let same: &Unit = u.transform();
    assert_eq!(same, &Unit);
    let owned: Unit = Unit.transform_owned();
    assert_eq!(owned, Unit);
    let made: Unit = unsafe { <Unit as zarn::Viradedi>::make(Unit) };
    assert_eq!(made, Unit);
    let mut m = Unit;
    m.transform_mut(|x: &mut Unit| {
        assert_eq!(*x, Unit);
        CALLS.with(|c| c.set(c.get() + 1));
    });
    assert_eq!(CALLS.with(Cell::get), 1);
}
