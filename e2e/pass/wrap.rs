// A tuple struct with one lifetime gets the single-lifetime implementation:
// the type with 'static converts to and from the type with a shorter lifetime.
use std::cell::Cell;
use zarn::Viradedi as _;
use zarn_derive::Viradedi;

#[derive(Viradedi, Debug, PartialEq)]
struct Wrap<'x>(&'x str);

thread_local! {
    static SEEN: Cell<usize> = const { Cell::new(0) };
}

fn shorten<'a>(w: &'a Wrap<'static>) -> &'a Wrap<'a> {
    w.transform()
}

fn main() {
    let text = String::from("borrowed text");
    // Erase the lifetime, then look at the value through the shorter one.
    let erased: Wrap<'static> = unsafe { <Wrap<'static> as zarn::Viradedi>::make(Wrap(&text)) };
    assert_eq!(shorten(&erased).0, "borrowed text");

    let mut w: Wrap<'static> = Wrap("static text");
    w.transform_mut(|x| {
        SEEN.with(|s| s.set(x.0.len()));
        x.0 = "replaced";
    });
    assert_eq!(SEEN.with(Cell::get), "static text".len());
    assert_eq!(w.0, "replaced");

    let back: Wrap<'_> = erased.transform_owned();
    assert_eq!(back, Wrap("borrowed text"));
}
