// Type parameters: the lifetime-free and the single-lifetime implementations
// carry them, with their bounds and without their defaults.
use std::fmt::Debug;
use zarn::Viradedi as _;
use zarn_derive::Viradedi;

#[derive(Viradedi, Debug, PartialEq, Clone)]
struct Holder<T: Clone + Debug>
where
    T: 'static,
{
    items: Vec<T>,
    count: [u8; 2],
}

#[derive(Viradedi, Debug, PartialEq)]
struct Pair<'x, T: Clone, U = u8> {
    name: &'x str,
    value: T,
    extra: U,
}

#[derive(Viradedi, Debug, PartialEq)]
enum Choice<'x, T> {
    Text(&'x str),
    Value { v: T },
    Nothing,
}

fn look<'a>(p: &'a Pair<'static, u32, u8>) -> &'a Pair<'a, u32, u8> {
    p.transform()
}

fn main() {
    let h = Holder::<String> { items: vec!["a".to_string()], count: [1, 2] };
    assert_eq!(h.transform(), &h);
    assert_eq!(h.clone().transform_owned(), h);

    let name = String::from("pair");
    let p: Pair<'static, u32> =
        unsafe { <Pair<'static, u32> as zarn::Viradedi>::make(Pair { name: &name, value: 7, extra: 1 }) };
    assert_eq!(look(&p).name, "pair");
    assert_eq!(look(&p).value, 7);
    let mut q: Pair<'static, u32> = Pair { name: "q", value: 1, extra: 2 };
    q.transform_mut(|x| x.value += 41);
    assert_eq!(q.value, 42);
    let owned = p.transform_owned();
    assert_eq!((owned.name, owned.value, owned.extra), ("pair", 7, 1));

    let c: Choice<'static, i64> = Choice::Value { v: -3 };
    assert_eq!(c.transform(), &Choice::Value { v: -3 });
    let t: Choice<'static, i64> = Choice::Text("t");
    assert_eq!(t.transform_owned(), Choice::Text("t"));
    assert_eq!(Choice::<'static, i64>::Nothing.transform_owned(), Choice::Nothing);
}
