// Structs of every shape, with and without a lifetime: named, tuple and unit
// fields, empty braces and empty parentheses, raw identifiers, and attributes and
// doc comments on the fields. A raw lifetime is in raw_lifetime.rs.
use std::marker::PhantomData;
use zarn::Viradedi as _;
use zarn_derive::Viradedi;

#[derive(Viradedi, Debug, PartialEq, Clone)]
struct Named {
    a: u8,
    b: String,
}

#[derive(Viradedi, Debug, PartialEq, Clone, Copy)]
struct Tuple(u16, i32);

#[derive(Viradedi, Debug, PartialEq, Clone, Copy)]
struct Empty {}

#[derive(Viradedi, Debug, PartialEq, Clone, Copy)]
struct EmptyTuple();

#[derive(Viradedi, Debug, PartialEq, Clone, Copy)]
pub(crate) struct Marker<'x>(PhantomData<&'x ()>);

#[derive(Viradedi, Debug, PartialEq)]
pub struct Borrowed<'x> {
    /// A doc comment on a field.
    pub text: &'x str,
    #[allow(dead_code)]
    pub(crate) bytes: &'x [u8],
    #[cfg(all())]
    kept: u32,
    #[cfg(any())]
    dropped: NotAType,
}

#[derive(Viradedi, Debug, PartialEq)]
struct BorrowedTuple<'x>(/// doc
    pub &'x str, #[allow(unused)] u8,);

#[derive(Viradedi, Debug, PartialEq, Clone, Copy)]
struct EmptyBorrowed<'x> {
    #[cfg(any())]
    gone: &'x u8,
    marker: PhantomData<&'x ()>,
}

#[derive(Viradedi, Debug, PartialEq)]
struct r#Raw(u8);

fn look<'a>(b: &'a Borrowed<'static>) -> &'a Borrowed<'a> {
    b.transform()
}

fn main() {
    let n = Named { a: 1, b: "b".into() };
    assert_eq!(n.transform(), &n);
    assert_eq!(n.clone().transform_owned(), n);
    let made = unsafe { <Named as zarn::Viradedi>::make(n.clone()) };
    assert_eq!(made, n);
    let mut m = n.clone();
    m.transform_mut(|x| x.b.push('!'));
    assert_eq!(m.b, "b!");

    let t = Tuple(3, -4);
    assert_eq!(t.transform_owned(), Tuple(3, -4));
    let mut t2 = t;
    t2.transform_mut(|x| x.1 *= 2);
    assert_eq!(t2, Tuple(3, -8));
    assert_eq!(unsafe { <Tuple as zarn::Viradedi>::make(t) }.transform(), &t);

    assert_eq!(Empty {}.transform_owned(), Empty {});
    assert_eq!(EmptyTuple().transform(), &EmptyTuple());
    assert_eq!(unsafe { <EmptyTuple as zarn::Viradedi>::make(EmptyTuple()) }, EmptyTuple());

    let u: Marker<'static> = Marker(PhantomData);
    assert_eq!(u.transform(), &Marker(PhantomData));
    assert_eq!(u.transform_owned(), Marker(PhantomData));

    let text = String::from("local text");
    let bytes = vec![1u8, 2, 3];
    let b: Borrowed<'static> =
        unsafe { <Borrowed<'static> as zarn::Viradedi>::make(Borrowed { text: &text, bytes: &bytes, kept: 7 }) };
    assert_eq!(look(&b).text, "local text");
    assert_eq!(look(&b).bytes, &[1, 2, 3]);
    let mut b = b;
    b.transform_mut(|x| {
        x.kept += 1;
        x.bytes = &x.bytes[1..];
    });
    assert_eq!((b.kept, b.bytes), (8, &[2u8, 3][..]));
    let owned = b.transform_owned();
    assert_eq!(owned.text, "local text");

    let bt: BorrowedTuple<'static> = unsafe { <BorrowedTuple<'static> as zarn::Viradedi>::make(BorrowedTuple(&text, 5)) };
    assert_eq!(bt.transform(), &BorrowedTuple("local text", 5));
    let mut bt = bt;
    bt.transform_mut(|x| x.1 = 6);
    assert_eq!(bt.transform_owned(), BorrowedTuple("local text", 6));

    assert_eq!(EmptyBorrowed::<'static> { marker: PhantomData }.transform_owned(), EmptyBorrowed { marker: PhantomData });

    assert_eq!(r#Raw(9).transform_owned(), Raw(9));
}
