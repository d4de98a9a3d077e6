// A relaxed bound (`?Sized`) next to a bound naming the item's lifetime: the
// impl states it once, where the definition has it, and requires the rest for
// the shorter lifetime too.
use std::fmt::Debug;
use zarn::Viradedi as _;
use zarn_derive::Viradedi;

#[derive(Viradedi, Debug, PartialEq)]
struct Inline<'x, T: ?Sized + 'x>(&'x T);

#[derive(Viradedi, Debug, PartialEq)]
struct Later<'x, T: 'x + ?Sized + Debug>(&'x T);

#[derive(Viradedi, Debug, PartialEq)]
struct Where<'x, T>(&'x T)
where
    T: ?Sized + 'x;

#[derive(Viradedi, Debug, PartialEq)]
struct Parens<'x, T>(&'x T)
where
    T: 'x + (?Sized) + Debug;

#[derive(Viradedi, Debug, PartialEq)]
#[zarn(prove_covariance_manually)]
struct Proof<'x, T: ?Sized + 'x> {
    r: &'x T,
    n: u8,
}

fn main() {
    let i: Inline<'static, str> = Inline("unsized");
    assert_eq!(i.transform(), &Inline("unsized"));
    assert_eq!(i.transform_owned(), Inline("unsized"));

    let l: Later<'static, [u8]> = Later(&[1, 2]);
    assert_eq!(l.transform().0, &[1, 2][..]);

    let w: Where<'static, dyn Debug> = Where(&5u8);
    assert_eq!(format!("{:?}", w.transform_owned().0), "5");

    let p: Parens<'static, str> = Parens("p");
    assert_eq!(p.transform(), &Parens("p"));

    let q: Proof<'static, str> = Proof { r: "q", n: 1 };
    assert_eq!(q.transform(), &Proof { r: "q", n: 1 });
    assert_eq!(q.transform_owned(), Proof { r: "q", n: 1 });
}
