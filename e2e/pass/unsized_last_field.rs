// A struct with one lifetime whose last field may be unsized (it names a
// `?Sized` parameter): `Output` must be sized, so the impl requires the last
// field sized, for every lifetime where the field's type names the item's
// lifetime. The impl serves every sized instantiation, in both forms.
use zarn::Viradedi as _;
use zarn_derive::Viradedi;

#[derive(Viradedi, Debug, PartialEq)]
struct Last<'x, T: ?Sized>(&'x u8, T);

#[derive(Viradedi, Debug, PartialEq)]
#[zarn(prove_covariance_manually)]
struct LastProof<'x, T: ?Sized> {
    r: &'x u8,
    t: T,
}

// The last field's type names the item's lifetime, and the relaxed bound is in
// the where clause.
#[derive(Viradedi, Debug, PartialEq)]
struct Nested<'x, T>(&'x str, Last<'x, T>)
where
    T: ?Sized;

#[derive(Viradedi, Debug, PartialEq)]
#[zarn(prove_covariance_manually)]
struct NestedProof<'x, T: ?Sized + 'x>(&'x str, Last<'x, T>);

// Behind a pointer the field is sized whatever `T` is: no requirement, and the
// impl serves `str` too.
#[derive(Viradedi, Debug, PartialEq)]
struct Behind<'x, T: ?Sized>(&'x u8, Box<T>);

fn shorten<'q>(
    l: &'q Last<'static, u16>,
    p: &'q LastProof<'static, u16>,
    n: &'q Nested<'static, u16>,
    m: &'q NestedProof<'static, u16>,
) -> (&'q Last<'q, u16>, &'q LastProof<'q, u16>, &'q Nested<'q, u16>, &'q NestedProof<'q, u16>) {
    (l.transform(), p.transform(), n.transform(), m.transform())
}

fn main() {
    let value = 1u8;
    let text = String::from("n");
    let l: Last<'static, u16> = unsafe { <Last<'static, u16> as zarn::Viradedi>::make(Last(&value, 2)) };
    let mut p: LastProof<'static, u16> = LastProof { r: &3, t: 4 };
    let mut n: Nested<'static, u16> =
        unsafe { <Nested<'static, u16> as zarn::Viradedi>::make(Nested(&text, Last(&value, 5))) };
    let mut m: NestedProof<'static, u16> = NestedProof("m", Last(&6, 7));
    p.transform_mut(|x| x.t = 40);
    n.transform_mut(|x| (x.1).1 = 50);
    m.transform_mut(|x| (x.1).1 = 70);
    let (sl, sp, sn, sm) = shorten(&l, &p, &n, &m);
    assert_eq!((*sl.0, sl.1, *sp.r, sp.t), (1, 2, 3, 40));
    assert_eq!((sn.0, (sn.1).1, sm.0, (sm.1).1), ("n", 50, "m", 70));
    assert_eq!(l.transform_owned(), Last(&1, 2));
    assert_eq!(p.transform_owned(), LastProof { r: &3, t: 40 });
    assert_eq!(n.transform_owned(), Nested("n", Last(&1, 50)));
    assert_eq!(m.transform_owned(), NestedProof("m", Last(&6, 70)));

    let b: Behind<'static, str> = Behind(&8, "boxed".into());
    assert_eq!(&*b.transform().1, "boxed");
    assert_eq!(&*b.transform_owned().1, "boxed");
}
