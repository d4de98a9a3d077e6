// Bounds that name the item's lifetime: the impl must be well-formed for them
// with the self type's `'static` and with the output's `'a`. Lifetime bounds are
// declared for `'static` and required for `'a`; trait bounds are declared for
// every lifetime.
use zarn::Viradedi as _;
use zarn_derive::Viradedi;

pub trait Tr<'t> {
    fn get(&self) -> u8;
}

impl<'t> Tr<'t> for u8 {
    fn get(&self) -> u8 {
        *self
    }
}

#[derive(Viradedi, Debug, PartialEq)]
struct Bounded<'x, T: 'x>(&'x T);

#[derive(Viradedi)]
struct Traits<'x, T: Tr<'x> + Copy + 'x, U: for<'b> Fn(&'b u8) -> u8 + 'static> {
    r: &'x T,
    #[allow(dead_code)]
    f: Option<U>,
}

impl<U> PartialEq for Traits<'_, u8, U>
where
    U: for<'b> Fn(&'b u8) -> u8,
{
    fn eq(&self, other: &Self) -> bool {
        self.r == other.r
    }
}

impl<U> std::fmt::Debug for Traits<'_, u8, U>
where
    U: for<'b> Fn(&'b u8) -> u8,
{
    fn fmt(&self, f: &mut std::fmt::Formatter<'_>) -> std::fmt::Result {
        self.r.fmt(f)
    }
}

#[derive(Viradedi, Debug, PartialEq)]
#[zarn(prove_covariance_manually)]
struct Proof<'x, T: Tr<'x> + 'static> {
    text: &'x str,
    items: Vec<T>,
}

#[derive(Viradedi, Debug, PartialEq)]
struct Cloned<'x, T: Clone + 'x>(&'x T);

// The item's lifetime named like the impl's own.
#[derive(Viradedi)]
struct Own<'a, T: Tr<'a> + Copy + 'a>(&'a T);

static EMPTY: String = String::new();

fn plain(_: &u8) -> u8 {
    0
}

fn main() {
    let b: Bounded<'static, u32> = Bounded(&5);
    assert_eq!(b.transform(), &Bounded(&5));
    assert_eq!(b.transform_owned(), Bounded(&5));

    let t: Traits<'static, u8, fn(&u8) -> u8> = Traits { r: &9, f: Some(plain) };
    assert_eq!(t.transform().r.get(), 9);
    assert_eq!(t.transform_owned(), Traits { r: &9, f: None });

    let c: Cloned<'static, String> = Cloned(&EMPTY);
    assert_eq!(c.transform().0, "");
    assert_eq!(c.transform_owned(), Cloned(&EMPTY));

    let o: Own<'static, u8> = Own(&4);
    assert_eq!(o.transform().0.get(), 4);
    assert_eq!(o.transform_owned().0.get(), 4);

    let p: Proof<'static, u8> = Proof { text: "p", items: vec![1] };
    assert_eq!(p.transform(), &Proof { text: "p", items: vec![1] });
    assert_eq!(p.transform_owned(), Proof { text: "p", items: vec![1] });
}
