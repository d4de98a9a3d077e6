// Definitions that write `'a` themselves (a `for<'a>` binder, the lifetime
// parameter, a field type's own binder): the impl takes another lifetime, so
// that nothing shadows it.
use zarn::Viradedi as _;
use zarn_derive::Viradedi;

#[derive(Viradedi)]
struct Where<F>
where
    F: for<'a> Fn(&'a str) -> usize,
{
    f: F,
}

#[derive(Viradedi)]
struct Inline<F: for<'a> Fn(&'a str) -> usize>(F);

#[derive(Viradedi)]
struct WithLifetime<'x, F: for<'a> Fn(&'a str) -> usize>(&'x str, F);

#[derive(Viradedi, Debug, PartialEq)]
struct Named<'a>(&'a str);

// A function pointer without free lifetimes, wrapped so that it has an impl.
#[derive(Viradedi, Clone, Copy)]
struct Callback<F>(F);

#[derive(Viradedi)]
#[zarn(prove_covariance_manually)]
struct Proof<'x, T: 'static> {
    pair: Option<(&'x T, Callback<for<'a> fn(&'a str) -> usize>)>,
}

#[derive(Viradedi)]
#[zarn(prove_covariance_manually)]
struct Both<'x> {
    text: &'x str,
    two: Callback<for<'a, 'a1> fn(&'a str, &'a1 str) -> usize>,
}

fn len(s: &str) -> usize {
    s.len()
}

fn both(a: &str, b: &str) -> usize {
    a.len() + b.len()
}

fn main() {
    let w = Where { f: len };
    assert_eq!((w.transform().f)("abc"), 3);
    let i = Inline(len);
    assert_eq!((i.transform_owned().0)("ab"), 2);
    let l: WithLifetime<'static, fn(&str) -> usize> = WithLifetime("x", len);
    assert_eq!((l.transform().1)(l.transform().0), 1);
    let n: Named<'static> = Named("n");
    assert_eq!(n.transform(), &Named("n"));

    let p: Proof<'static, u8> = Proof { pair: Some((&1, Callback(len))) };
    let (r, f) = p.transform().pair.unwrap();
    assert_eq!((*r, (f.0)("four")), (1, 4));
    let b: Both<'static> = Both { text: "b", two: Callback(both) };
    let b = b.transform_owned();
    assert_eq!((b.two.0)(b.text, "cd"), 3);
}
