// Enums with a variant named `Output`: `Self::Output` would name the variant as
// well as the associated type (the deny-by-default `ambiguous_associated_items`),
// so their impls name the associated type through the trait, in every form.
use zarn::Viradedi as _;
use zarn_derive::Viradedi;

#[derive(Viradedi, Debug, PartialEq)]
enum Plain<'x> {
    Output(&'x u8),
    Input,
}

#[derive(Viradedi, Debug, PartialEq)]
enum Free {
    Output,
}

#[derive(Viradedi, Debug, PartialEq)]
enum FreeGeneric<T> {
    Output(T),
}

#[derive(Viradedi, Debug, PartialEq)]
#[zarn(prove_covariance_manually)]
enum Proof<'x, T> {
    Output(&'x str, T),
    r#Input { t: Vec<T> },
}

// A struct cannot have the ambiguity: its impl keeps `Self::Output`.
#[derive(Viradedi, Debug, PartialEq)]
struct Output<'x>(&'x u8);

fn shorten<'q>(p: &'q Plain<'static>, q: &'q Proof<'static, u16>) -> (&'q Plain<'q>, &'q Proof<'q, u16>) {
    (p.transform(), q.transform())
}

fn owned<'q>(p: Plain<'static>, q: Proof<'static, u16>) -> (Plain<'q>, Proof<'q, u16>) {
    (p.transform_owned(), q.transform_owned())
}

fn main() {
    let text = String::from("local");
    let value = 7u8;
    let p: Plain<'static> = unsafe { <Plain<'static> as zarn::Viradedi>::make(Plain::Output(&value)) };
    let q: Proof<'static, u16> = unsafe { <Proof<'static, u16> as zarn::Viradedi>::make(Proof::Output(&text, 3)) };
    assert_eq!(shorten(&p, &q), (&Plain::Output(&7), &Proof::Output("local", 3)));

    let mut m: Plain<'static> = Plain::Input;
    m.transform_mut(|x| *x = Plain::Output(&1));
    assert_eq!(m, Plain::Output(&1));
    let mut r: Proof<'static, u16> = Proof::Input { t: vec![1] };
    r.transform_mut(|x| {
        if let Proof::Input { t } = x {
            t.push(2);
        }
    });
    assert_eq!(r, Proof::Input { t: vec![1, 2] });
    assert_eq!(owned(p, q), (Plain::Output(&7), Proof::Output("local", 3)));

    let mut f = Free::Output;
    assert_eq!(f.transform(), &Free::Output);
    f.transform_mut(|x| *x = Free::Output);
    assert_eq!(f.transform_owned(), Free::Output);
    let g = FreeGeneric::Output(5u8);
    assert_eq!(g.transform(), &FreeGeneric::Output(5));
    assert_eq!(g.transform_owned(), FreeGeneric::Output(5));

    let o: Output<'static> = Output(&9);
    let short: Output<'_> = o.transform_owned();
    assert_eq!(short, Output(&9));
}
