// Enums with every variant shape, explicit discriminants, attributes and doc
// comments on variants, with and without a lifetime. Discriminants on variants
// with fields are in discriminant_fields.rs.
use zarn::Viradedi as _;
use zarn_derive::Viradedi;

#[derive(Viradedi, Debug, PartialEq, Clone, Copy)]
#[repr(u8)]
enum Discriminants {
    A = 1,
    B = 2,
    /// Computed.
    C = 2 + 3 * { const K: u8 = 2; K },
}

#[derive(Viradedi, Debug, PartialEq, Clone)]
enum Mixed {
    Unit,
    Tuple(u8, String),
    Named { x: i32, y: i32 },
    EmptyTuple(),
    EmptyNamed {},
}

#[derive(Viradedi, Debug, PartialEq)]
pub enum Borrowed<'x> {
    /// A doc comment on a variant.
    Text(&'x str),
    #[allow(dead_code)]
    Bytes { bytes: &'x [u8], #[allow(unused)] at: usize },
    #[cfg(all())]
    Nothing,
    #[cfg(any())]
    Gone(NotAType),
}

#[derive(Viradedi, Debug, PartialEq)]
#[allow(non_camel_case_types)]
enum r#enum<'x> {
    r#struct(&'x str),
    r#union { r#type: u8 },
}

fn look<'a>(b: &'a Borrowed<'static>) -> &'a Borrowed<'a> {
    b.transform()
}

fn main() {
    assert_eq!(Discriminants::C as u8, 8);
    let d = Discriminants::B;
    assert_eq!(d.transform(), &Discriminants::B);
    assert_eq!(d.transform_owned() as u8, 2);
    let mut d = unsafe { <Discriminants as zarn::Viradedi>::make(Discriminants::A) };
    d.transform_mut(|x| *x = Discriminants::C);
    assert_eq!(d, Discriminants::C);

    let all = [
        Mixed::Unit,
        Mixed::Tuple(1, "t".into()),
        Mixed::Named { x: -1, y: 2 },
        Mixed::EmptyTuple(),
        Mixed::EmptyNamed {},
    ];
    for m in &all {
        assert_eq!(m.transform(), m);
        assert_eq!(m.clone().transform_owned(), *m);
        assert_eq!(unsafe { <Mixed as zarn::Viradedi>::make(m.clone()) }, *m);
    }
    let mut t = Mixed::Tuple(1, "t".into());
    t.transform_mut(|x| {
        if let Mixed::Tuple(_, s) = x {
            s.push('u');
        }
    });
    assert_eq!(t, Mixed::Tuple(1, "tu".into()));

    let text = String::from("variant text");
    let bytes = [7u8, 8];
    let b: Borrowed<'static> = unsafe { <Borrowed<'static> as zarn::Viradedi>::make(Borrowed::Text(&text)) };
    assert_eq!(look(&b), &Borrowed::Text("variant text"));
    let mut b = b;
    b.transform_mut(|x| *x = Borrowed::Nothing);
    assert_eq!(b.transform_owned(), Borrowed::Nothing);
    let by: Borrowed<'static> =
        unsafe { <Borrowed<'static> as zarn::Viradedi>::make(Borrowed::Bytes { bytes: &bytes, at: 1 }) };
    assert_eq!(by.transform_owned(), Borrowed::Bytes { bytes: &[7, 8], at: 1 });

    let r: r#enum<'static> = unsafe { <r#enum<'static> as zarn::Viradedi>::make(r#enum::r#struct(&text)) };
    assert_eq!(r.transform(), &r#enum::r#struct("variant text"));
    assert_eq!(r#enum::r#union { r#type: 3 }.transform_owned(), r#enum::r#union { r#type: 3 });
}
