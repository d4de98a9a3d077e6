// Const parameters are declared by the impl and passed to the type, in their
// place among the type parameters, without their defaults.
use zarn::Viradedi as _;
use zarn_derive::Viradedi;

#[derive(Viradedi, Debug, PartialEq, Clone)]
struct Arr<T, const N: usize>([T; N]);

#[derive(Viradedi, Debug, PartialEq)]
struct Mixed<T, const N: usize, U, #[allow(non_upper_case_globals)] const k: bool = true> {
    t: [T; N],
    u: U,
}

#[derive(Viradedi, Debug, PartialEq)]
struct View<'x, const N: usize> {
    parts: [&'x str; N],
}

#[derive(Viradedi, Debug, PartialEq)]
#[zarn(prove_covariance_manually)]
enum Proof<'x, T: 'static, const N: usize> {
    Text(&'x str),
    Many { items: Vec<T>, fixed: [u8; N] },
}

fn shorten<'a>(v: &'a View<'static, 2>) -> &'a View<'a, 2> {
    v.transform()
}

fn main() {
    let a = Arr([1u8, 2, 3]);
    assert_eq!(a.transform(), &a);
    assert_eq!(a.clone().transform_owned(), a);

    let m: Mixed<u16, 2, char> = Mixed { t: [4, 5], u: 'c' };
    assert_eq!(m.transform().u, 'c');
    let mut m = m;
    m.transform_mut(|x| x.t[0] += 1);
    assert_eq!(m.t, [5, 5]);

    let s = String::from("ab");
    let v: View<'static, 2> = unsafe { <View<'static, 2> as zarn::Viradedi>::make(View { parts: [&s[..1], &s[1..]] }) };
    assert_eq!(shorten(&v).parts, ["a", "b"]);

    let p: Proof<'static, u32, 3> = Proof::Many { items: vec![7], fixed: [1, 2, 3] };
    assert_eq!(p.transform(), &Proof::Many { items: vec![7], fixed: [1, 2, 3] });
    assert_eq!(p.transform_owned(), Proof::Many { items: vec![7], fixed: [1, 2, 3] });
    assert_eq!(Proof::<'static, u32, 3>::Text("t").transform_owned(), Proof::Text("t"));
}
