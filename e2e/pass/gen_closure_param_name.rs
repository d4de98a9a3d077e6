// Generic parameters named like the closure parameter of `transform_mut`: the
// impl names its closure parameter differently.
use zarn::Viradedi as _;
use zarn_derive::Viradedi;

#[derive(Viradedi, Debug, PartialEq)]
struct Plain<F>(F);

#[derive(Viradedi, Debug, PartialEq)]
struct Taken<'x, F, F1, const F2: usize>(&'x F, [F1; F2]);

#[derive(Viradedi, Debug, PartialEq)]
#[zarn(prove_covariance_manually)]
struct Proof<'x, T: 'static, const F: usize> {
    text: &'x str,
    items: Vec<T>,
}

fn main() {
    let mut p = Plain(1u8);
    p.transform_mut(|x| x.0 += 1);
    assert_eq!(p.transform_owned(), Plain(2));

    let mut t: Taken<'static, u8, u16, 1> = Taken(&3, [4]);
    t.transform_mut(|x| x.1[0] += 1);
    assert_eq!(t.transform(), &Taken(&3, [5]));

    let mut q: Proof<'static, u8, 2> = Proof { text: "q", items: vec![1] };
    q.transform_mut(|x| x.items.push(2));
    assert_eq!(q.transform_owned(), Proof { text: "q", items: vec![1, 2] });
}
