// The runtime as a renamed dependency: `z`, and no crate named `zarn`.
use z::Viradedi;

#[derive(Viradedi, Debug, PartialEq)]
#[zarn(crate = "::z")]
struct Name<'x>(&'x str);

#[derive(Viradedi, Debug, PartialEq)]
#[zarn(crate = "z")]
#[zarn(prove_covariance_manually)]
struct Pair<'x, T> {
    first: Option<&'x T>,
    rest: Box<[T]>,
}

fn main() {
    let text = String::from("local");
    let n: Name<'static> = unsafe { <Name<'static> as Viradedi>::make(Name(&text)) };
    let short: Name<'_> = n.transform_owned();
    assert_eq!(short, Name("local"));
    let p: Pair<'static, u8> = Pair { first: Some(&1), rest: vec![2].into_boxed_slice() };
    assert_eq!(p.transform().first, Some(&1));
    println!("renamed ok");
}
