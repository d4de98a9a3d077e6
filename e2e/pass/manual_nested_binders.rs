// The manual proof over fields whose types hold `for<...>` binders below the
// top level (in an `Option`, a tuple, an array, a trait object behind a
// reference): the lifetimes such a binder declares are not the item's, so
// those parts need no conversion, beside the item's lifetime or alone.
use zarn::Viradedi as _;
use zarn_derive::Viradedi;

fn id(x: &u8) -> &u8 {
    x
}

fn ignore(_: &u8) {}

#[derive(Viradedi)]
#[zarn(prove_covariance_manually)]
struct Alone<'x> {
    s: &'x str,
    o: Option<for<'b> fn(&'b u8)>,
    t: (for<'b> fn(&'b u8),),
    a: [for<'b> fn(&'b u8); 2],
    d: &'static dyn for<'b> Fn(&'b u8) -> &'b u8,
    e: fn(&'_ u8) -> &'_ u8,
}

#[derive(Viradedi)]
#[zarn(prove_covariance_manually)]
struct Beside<'x, T> {
    pair: (&'x u8, for<'b> fn(&'b u8) -> &'b u8),
    boxed: Option<(&'x str, Box<dyn for<'b> Fn(&'b u8) -> &'b u8>)>,
    behind: &'x dyn for<'b> Fn(&'b T) -> &'b T,
    elided: &'x dyn Fn(&'_ u8) -> &'_ u8,
}

#[derive(Viradedi)]
#[zarn(prove_covariance_manually)]
enum Either<'x> {
    Fns([for<'b> fn(&'b u8) -> &'b u8; 1], &'x u8),
    Nothing,
}

fn shorten<'a>(a: &'a Alone<'static>) -> &'a Alone<'a> {
    a.transform()
}

fn shorten_beside<'a>(b: &'a Beside<'static, u16>) -> &'a Beside<'a, u16> {
    b.transform()
}

fn first(x: &u16) -> &u16 {
    x
}

fn main() {
    let text = String::from("kept");
    let made = Alone { s: &text, o: Some(ignore), t: (ignore,), a: [ignore, ignore], d: &id, e: id };
    let mut alone: Alone<'static> = unsafe { <Alone<'static> as zarn::Viradedi>::make(made) };
    let short = shorten(&alone);
    assert_eq!((short.s, *(short.d)(&1), *(short.e)(&2)), ("kept", 1, 2));
    alone.transform_mut(|a| a.o = None);
    let owned = alone.transform_owned();
    assert!(owned.o.is_none());
    (owned.t.0)(&3);
    (owned.a[1])(&4);

    let n = 5u8;
    let s = String::from("boxed");
    let made = Beside { pair: (&n, id), boxed: Some((&s, Box::new(id))), behind: &first, elided: &id };
    let mut b: Beside<'static, u16> = unsafe { <Beside<'static, u16> as zarn::Viradedi>::make(made) };
    let short = shorten_beside(&b);
    assert_eq!((*short.pair.0, *(short.pair.1)(&6), *(short.behind)(&7), *(short.elided)(&8)), (5, 6, 7, 8));
    b.transform_mut(|b| b.boxed = None);
    let owned = b.transform_owned();
    assert!(owned.boxed.is_none());

    let e: Either<'static> = unsafe { <Either<'static> as zarn::Viradedi>::make(Either::Fns([id], &n)) };
    match e.transform() {
        Either::Fns(f, r) => assert_eq!(*(f[0])(r), 5),
        Either::Nothing => unreachable!(),
    }
    let mut e = e;
    e.transform_mut(|e| *e = Either::Nothing);
    assert!(matches!(e.transform_owned(), Either::Nothing));
}
