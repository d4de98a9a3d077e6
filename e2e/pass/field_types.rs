// Field types of many forms under the single-lifetime implementation, which
// lets the compiler check their covariance as a whole: references, slices,
// copy-on-write strings, trait objects, function pointers with binders, arrays
// whose lengths are constant expressions, and a type written as a macro call.
use std::borrow::Cow;
use std::fmt::Debug;
use zarn::Viradedi as _;
use zarn_derive::Viradedi;

macro_rules! ty {
    () => {
        u8
    };
}

const fn len() -> usize {
    2
}

#[derive(Viradedi)]
struct Fields<'x> {
    text: &'x str,
    bytes: &'x [u8],
    cow: Cow<'x, str>,
    call: Box<dyn Fn(u8) -> u8>,
    shown: Box<dyn Debug + 'x>,
    pick: for<'b> fn(&'b u8) -> &'b u8,
    sum: [u8; 2 + 2],
    block: [u8; { const N: usize = 3; N }],
    sized: [u8; std::mem::size_of::<u32>()],
    called: [u16; len()],
    nested: [[&'x str; 1]; 2],
    mac: ty!(),
    tuple: (&'x u8, Option<&'x i64>, ()),
    #[allow(dead_code)]
    raw: *const &'x u8,
    #[allow(dead_code)]
    never: Option<fn() -> !>,
    dynamic: &'x (dyn Fn(&str) -> &str + Sync),
    iters: Vec<std::slice::Iter<'x, u8>>,
}

fn first(x: &u8) -> &u8 {
    x
}

fn id(s: &str) -> &str {
    s
}

fn shorten<'a>(f: &'a Fields<'static>) -> &'a Fields<'a> {
    f.transform()
}

fn main() {
    let text = String::from("text");
    let bytes = vec![9u8, 8];
    let num = 5u8;
    let fields = Fields {
        text: &text,
        bytes: &bytes,
        cow: Cow::Borrowed(&text[1..]),
        call: Box::new(|x| x + 1),
        shown: Box::new(&num),
        pick: first,
        sum: [1; 4],
        block: [2; 3],
        sized: [3; 4],
        called: [4; 2],
        nested: [[&text], [&text[2..]]],
        mac: 6,
        tuple: (&num, None, ()),
        raw: std::ptr::null(),
        never: None,
        dynamic: &id,
        iters: vec![bytes.iter()],
    };
    let erased: Fields<'static> = unsafe { <Fields<'static> as zarn::Viradedi>::make(fields) };
    let s = shorten(&erased);
    assert_eq!((s.text, s.bytes, &*s.cow), ("text", &[9u8, 8][..], "ext"));
    assert_eq!((s.call)(1), 2);
    assert_eq!(format!("{:?}", s.shown), "5");
    assert_eq!(*(s.pick)(&7), 7);
    assert_eq!((s.sum.len(), s.block.len(), s.sized.len(), s.called.len()), (4, 3, 4, 2));
    assert_eq!(s.nested, [["text"], ["xt"]]);
    assert_eq!(s.mac, 6u8);
    assert_eq!(*s.tuple.0, 5);
    assert_eq!((s.dynamic)("d"), "d");

    let mut erased = erased;
    erased.transform_mut(|f| {
        f.mac += 1;
        f.text = "changed";
    });
    let mut owned = erased.transform_owned();
    assert_eq!((owned.mac, owned.text), (7, "changed"));
    assert_eq!(owned.iters[0].next(), Some(&9));
}
