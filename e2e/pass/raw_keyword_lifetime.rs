// A keyword as the item's lifetime, written raw (`'r#fn`; newer compilers
// only): where a bound names it, the impl states the bound for every lifetime
// (`for<'r#fn> ...`), and the lifetime it declares there stays raw.
use zarn::Viradedi as _;
use zarn_derive::Viradedi;

#[derive(Viradedi, Debug, PartialEq)]
struct Bound<'r#fn, T: PartialEq<&'r#fn str>>(&'r#fn u8, T);

#[derive(Viradedi, Debug, PartialEq)]
struct Where<'r#fn, T>(&'r#fn str, T)
where
    T: PartialEq<&'r#fn str>;

#[derive(Viradedi, Debug, PartialEq)]
#[zarn(prove_covariance_manually)]
struct Proof<'r#fn, T: PartialEq<&'r#fn str>> {
    r: &'r#fn u8,
    t: T,
}

fn shorten<'q>(b: &'q Bound<'static, String>, w: &'q Where<'static, String>) -> (&'q Bound<'q, String>, &'q Where<'q, String>) {
    (b.transform(), w.transform())
}

fn main() {
    let value = 4u8;
    let b: Bound<'static, String> = unsafe { <Bound<'static, String> as zarn::Viradedi>::make(Bound(&value, "b".into())) };
    let w: Where<'static, String> = Where("w", "w".into());
    let (sb, sw) = shorten(&b, &w);
    assert_eq!((*sb.0, sw.0), (4, "w"));
    assert!(sb.1 == "b" && sw.1 == sw.0);

    let mut p: Proof<'static, String> = Proof { r: &1, t: "p".into() };
    p.transform_mut(|x| x.t.push('q'));
    assert_eq!(p.transform(), &Proof { r: &1, t: "pq".into() });
    let short: Proof<'_, String> = p.transform_owned();
    assert_eq!(short, Proof { r: &1, t: "pq".into() });
    assert_eq!(b.transform_owned(), Bound(&4, "b".into()));
}
