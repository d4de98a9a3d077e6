// The manual proof on packed structs, whose fields rustc does not let one
// borrow: the impl proves covariance by value.
use zarn::Viradedi as _;
use zarn_derive::Viradedi;

#[derive(Viradedi, Clone, Copy)]
#[zarn(prove_covariance_manually)]
#[repr(packed)]
struct Packed<'x> {
    a: u8,
    b: &'x u32,
}

#[derive(Viradedi)]
#[repr(C, packed(2))]
#[zarn(prove_covariance_manually)]
struct Generic<'x, T: 'static> {
    a: u8,
    b: &'x str,
    c: Vec<T>,
}

fn main() {
    let p: Packed<'static> = Packed { a: 1, b: &2 };
    let t = p.transform();
    let (a, b) = (t.a, t.b);
    assert_eq!((a, *b), (1, 2));
    let o = p.transform_owned();
    let b = o.b;
    assert_eq!(*b, 2);

    let mut g: Generic<'static, u16> = Generic { a: 3, b: "g", c: vec![4] };
    g.transform_mut(|x| x.a = 5);
    let g = g.transform_owned();
    let (a, b, c) = (g.a, g.b, g.c);
    assert_eq!((a, b, c), (5, "g", vec![4]));
}
