// Depends on the facade alone: the impls name the runtime by the facade's path.
use my_facade::zarn::Viradedi;

#[derive(Viradedi, Debug, PartialEq)]
#[zarn(crate = "my_facade::zarn")]
struct Plain<'x> {
    name: &'x str,
}

#[derive(Viradedi, Debug, PartialEq)]
#[zarn(crate = "::my_facade::zarn")]
#[zarn(prove_covariance_manually)]
enum Proof<'x, T> {
    Output(&'x str, Vec<T>),
    Empty,
}

#[derive(my_facade::zarn::Viradedi, Debug, PartialEq)]
#[zarn(crate = "my_facade::zarn")]
struct Free<T>(T);

fn shorten<'q>(p: &'q Plain<'static>, e: &'q Proof<'static, u8>) -> (&'q Plain<'q>, &'q Proof<'q, u8>) {
    (p.transform(), e.transform())
}

fn main() {
    let p = Plain { name: "static" };
    let e: Proof<'static, u8> = Proof::Output("static", vec![1, 2]);
    assert_eq!(shorten(&p, &e), (&Plain { name: "static" }, &Proof::Output("static", vec![1, 2])));
    let mut m: Proof<'static, u8> = Proof::Empty;
    m.transform_mut(|x| *x = Proof::Output("set", vec![3]));
    let owned: Proof<'_, u8> = m.transform_owned();
    assert_eq!(owned, Proof::Output("set", vec![3]));
    assert_eq!(Free(4u8).transform_owned(), Free(4));
    println!("facade ok");
}
