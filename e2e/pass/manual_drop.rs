// The manual proof on types that implement `Drop`, whose fields cannot be
// moved out: `transform_owned` proves each field without taking it and keeps
// the value whole, so its `Drop` runs once, for the converted value. Also on a
// packed struct and on enums with and without fields.
use std::cell::Cell;
use zarn::Viradedi as _;
use zarn_derive::Viradedi;

#[derive(Viradedi)]
#[zarn(prove_covariance_manually)]
struct Drain<'x, T> {
    v: &'x [T],
    at: usize,
    drops: &'x Cell<u32>,
}

impl<'x, T> Drop for Drain<'x, T> {
    fn drop(&mut self) {
        self.drops.set(self.drops.get() + 1);
    }
}

#[derive(Viradedi)]
#[zarn(prove_covariance_manually)]
enum Guard<'x> {
    Held { count: &'x Cell<u32>, label: (&'x str, &'static str) },
    #[allow(dead_code)]
    Released,
}

impl<'x> Drop for Guard<'x> {
    fn drop(&mut self) {
        if let Guard::Held { count, .. } = self {
            count.set(count.get() + 10);
        }
    }
}

#[derive(Viradedi)]
#[zarn(prove_covariance_manually)]
#[repr(packed)]
struct PackedDrop<'x> {
    a: u8,
    b: &'x Cell<u32>,
}

impl<'x> Drop for PackedDrop<'x> {
    fn drop(&mut self) {
        let b = self.b;
        b.set(b.get() + 100);
    }
}

#[derive(Viradedi)]
#[zarn(prove_covariance_manually)]
enum Unit<'x> {
    A,
    B,
    #[allow(dead_code)]
    C(std::marker::PhantomData<&'x ()>),
}

fn short<'a>(d: &'a Drain<'static, u16>) -> &'a Drain<'a, u16> {
    d.transform()
}

fn main() {
    let drops = Cell::new(0);
    let items = vec![1u16, 2, 3];
    let made = Drain { v: &items, at: 1, drops: &drops };
    let mut d: Drain<'static, u16> = unsafe { <Drain<'static, u16> as zarn::Viradedi>::make(made) };
    assert_eq!(short(&d).v[short(&d).at], 2);
    d.transform_mut(|d| d.at = 2);
    let owned = d.transform_owned();
    assert_eq!((owned.v[owned.at], drops.get()), (3, 0));
    drop(owned);
    assert_eq!(drops.get(), 1);

    let text = String::from("held");
    let g: Guard<'static> = unsafe {
        <Guard<'static> as zarn::Viradedi>::make(Guard::Held { count: &drops, label: (&text, "static") })
    };
    if let Guard::Held { label, .. } = g.transform() {
        let kept: &'static str = label.1;
        assert_eq!((label.0, kept), ("held", "static"));
    }
    let mut g = g;
    g.transform_mut(|g| {
        if let Guard::Held { label, .. } = g {
            label.1 = "changed";
        }
    });
    let owned = g.transform_owned();
    assert_eq!(drops.get(), 1);
    drop(owned);
    assert_eq!(drops.get(), 11);

    let p: PackedDrop<'static> = unsafe { <PackedDrop<'static> as zarn::Viradedi>::make(PackedDrop { a: 4, b: &drops }) };
    let a = p.transform().a;
    let owned = p.transform_owned();
    let a2 = owned.a;
    assert_eq!((a, a2), (4, 4));
    drop(owned);
    assert_eq!(drops.get(), 111);

    let u: Unit<'static> = Unit::B;
    assert!(matches!(u.transform(), Unit::B));
    let mut u = u;
    u.transform_mut(|u| *u = Unit::A);
    assert!(matches!(u.transform_owned(), Unit::A));
}
