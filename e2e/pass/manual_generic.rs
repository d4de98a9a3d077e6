// The manual covariance proof over generic containers, tuple and unit shapes,
// enums of every variant shape, raw field names and a struct with eleven
// fields. Discriminants on variants with fields are in discriminant_fields.rs.
use std::borrow::Cow;
use zarn::Viradedi as _;
use zarn_derive::Viradedi;

#[derive(Viradedi, Debug, PartialEq)]
#[zarn(prove_covariance_manually)]
struct C<'a, T> {
    v: Vec<T>,
    s: &'a str,
    n: u8,
}

#[derive(Viradedi)]
#[zarn(prove_covariance_manually)]
struct Containers<'x, T: Clone, U = u16> {
    maybe: Option<&'x T>,
    boxed: Box<T>,
    both: Option<Box<U>>,
    texts: Vec<&'x str>,
    pair: [&'x str; 2],
    bytes: &'x [u8],
    cow: Cow<'x, str>,
    call: Box<dyn Fn(u8) -> u8>,
    plain: fn(u8) -> u8,
    fixed: Option<&'static str>,
    same: Vec<T>,
}

#[derive(Viradedi, Debug, PartialEq)]
#[zarn(prove_covariance_manually)]
struct Tuple<'x, T>(pub &'x T, T, #[allow(unused)] u8);

#[derive(Viradedi, Debug, PartialEq)]
#[zarn(prove_covariance_manually)]
enum Shapes<'x, T> {
    Unit,
    Tuple(&'x str, T),
    Named { r#type: &'x T, count: usize },
    EmptyTuple(),
    EmptyNamed {},
}

#[derive(Viradedi, Debug, PartialEq)]
#[zarn[prove_covariance_manually]]
enum NoParams<'x> {
    Word(&'x str),
    Words { list: Vec<&'x str>, at: u8 },
    End,
}

#[derive(Viradedi, Debug, PartialEq)]
#[zarn(prove_covariance_manually)]
struct Eleven<'x, T> {
    f0: u8,
    f1: &'x str,
    f2: T,
    f3: u8,
    f4: u8,
    f5: u8,
    f6: u8,
    f7: u8,
    f8: u8,
    f9: &'x str,
    f10: Option<&'x T>,
}

fn shorten<'a>(c: &'a Containers<'static, u32>) -> &'a Containers<'a, u32> {
    c.transform()
}

fn add(x: u8) -> u8 {
    x + 10
}

fn main() {
    let text = String::from("owned text");
    let c: C<'static, u32> =
        unsafe { <C<'static, u32> as zarn::Viradedi>::make(C { v: vec![1, 2], s: &text, n: 3 }) };
    assert_eq!(c.transform(), &C { v: vec![1, 2], s: "owned text", n: 3 });
    let mut c = c;
    c.transform_mut(|x| x.v.push(4));
    assert_eq!(c.transform_owned(), C { v: vec![1, 2, 4], s: "owned text", n: 3 });

    let value = 11u32;
    let bytes = [1u8, 2, 3];
    let made = Containers {
        maybe: Some(&value),
        boxed: Box::new(12),
        both: Some(Box::new(13)),
        texts: vec![&text[..5], &text[6..]],
        pair: [&text[..1], &text[1..2]],
        bytes: &bytes,
        cow: Cow::Borrowed(&text),
        call: Box::new(|x| x * 2),
        plain: add,
        fixed: Some("fixed"),
        same: vec![14],
    };
    let erased: Containers<'static, u32> = unsafe { <Containers<'static, u32> as zarn::Viradedi>::make(made) };
    let s = shorten(&erased);
    assert_eq!((s.maybe, &s.boxed, &s.both), (Some(&11), &Box::new(12), &Some(Box::new(13))));
    assert_eq!((&s.texts[..], s.pair, s.bytes, &*s.cow), (&["owned", "text"][..], ["o", "w"], &[1u8, 2, 3][..], "owned text"));
    assert_eq!(((s.call)(4), (s.plain)(4), s.fixed), (8, 14, Some("fixed")));
    let mut erased = erased;
    erased.transform_mut(|x| x.same.push(15));
    let owned = erased.transform_owned();
    assert_eq!((owned.same, owned.maybe, (owned.call)(5)), (vec![14, 15], Some(&11), 10));

    let t: Tuple<'static, u64> = unsafe { <Tuple<'static, u64> as zarn::Viradedi>::make(Tuple(&7, 8, 9)) };
    assert_eq!(t.transform(), &Tuple(&7, 8, 9));
    assert_eq!(t.transform_owned(), Tuple(&7, 8, 9));

    let all: Vec<Shapes<'static, i8>> = vec![
        Shapes::Unit,
        Shapes::Tuple("t", -1),
        Shapes::Named { r#type: &-2, count: 3 },
        Shapes::EmptyTuple(),
        Shapes::EmptyNamed {},
    ];
    for v in all {
        let copy = match &v {
            Shapes::Unit => Shapes::Unit,
            Shapes::Tuple(a, b) => Shapes::Tuple(*a, *b),
            Shapes::Named { r#type, count } => Shapes::Named { r#type: *r#type, count: *count },
            Shapes::EmptyTuple() => Shapes::EmptyTuple(),
            Shapes::EmptyNamed {} => Shapes::EmptyNamed {},
        };
        assert_eq!(v.transform(), &copy);
        let mut v = unsafe { <Shapes<'static, i8> as zarn::Viradedi>::make(v) };
        v.transform_mut(|x| {
            if let Shapes::Named { count, .. } = x {
                *count += 1;
            }
        });
        if let Shapes::Named { count, .. } = &v {
            assert_eq!(*count, 4);
        }
        let _ = v.transform_owned();
    }

    let w: NoParams<'static> =
        unsafe { <NoParams<'static> as zarn::Viradedi>::make(NoParams::Words { list: vec![&text], at: 1 }) };
    assert_eq!(w.transform(), &NoParams::Words { list: vec!["owned text"], at: 1 });
    assert_eq!(w.transform_owned(), NoParams::Words { list: vec!["owned text"], at: 1 });
    assert_eq!(NoParams::Word("w").transform_owned(), NoParams::Word("w"));
    assert_eq!(NoParams::End.transform(), &NoParams::End);


    let e = Eleven { f0: 0, f1: "one", f2: 2u8, f3: 3, f4: 4, f5: 5, f6: 6, f7: 7, f8: 8, f9: "nine", f10: Some(&10u8) };
    let mut e: Eleven<'static, u8> = unsafe { <Eleven<'static, u8> as zarn::Viradedi>::make(e) };
    assert_eq!(e.transform().f10, Some(&10));
    e.transform_mut(|x| x.f10 = None);
    let o = e.transform_owned();
    assert_eq!((o.f0, o.f1, o.f2, o.f8, o.f9, o.f10), (0, "one", 2, 8, "nine", None));
}
