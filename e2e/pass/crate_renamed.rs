// runtime: z
// The runtime crate under another name (as `z = { package = "zarn", ... }`
// gives it): no crate is named `zarn`, and `#[zarn(crate = "...")]` names the
// runtime in every path the impl writes, in every form; the helper attribute
// keeps its name.
use z::Viradedi;

#[derive(Viradedi, Debug, PartialEq)]
#[zarn(crate = "::z")]
struct Unit;

#[derive(Viradedi, Debug, PartialEq)]
#[zarn(crate = "z")]
struct Pair<T, U: Copy>(T, U);

#[derive(Viradedi, Debug, PartialEq)]
#[zarn(crate = "::z")]
struct Wrap<'x>(&'x str);

// The manual proof: conversions and where-bounds through the option's path,
// the option in an attribute of its own.
#[derive(Viradedi, Debug, PartialEq)]
#[zarn(crate = "::z")]
#[zarn(prove_covariance_manually)]
struct Proof<'x, T> {
    name: &'x str,
    items: Vec<T>,
    nested: Option<Box<&'x T>>,
}

// `Output` beside a variant of that name is named through the trait.
#[derive(Viradedi, Debug, PartialEq)]
#[zarn(prove_covariance_manually)]
#[zarn(crate = r"crate::runtime::zarn")]
enum Choice<'x, T> {
    Output(&'x u8, T),
    Other { text: Option<&'x str> },
}

#[derive(Viradedi)]
#[zarn(crate = "::z")]
#[zarn(prove_covariance_manually)]
#[repr(packed)]
struct Packed<'x>(&'x u8, u16);

// A path through the crate's own module that re-exports the runtime.
mod runtime {
    pub use z as zarn;
}

mod inner {
    #[derive(z::Viradedi, Debug, PartialEq)]
    #[zarn(crate = "super::runtime::zarn")]
    pub struct Deep<'x, T: Copy>(pub &'x T);
}

fn shorten<'q>(w: &'q Wrap<'static>, p: &'q Proof<'static, u8>) -> (&'q Wrap<'q>, &'q Proof<'q, u8>) {
    (w.transform(), p.transform())
}

fn main() {
    let local = String::from("local");
    assert_eq!(Unit.transform_owned(), Unit);
    assert_eq!(Pair(vec![1u8], 2u8).transform_owned(), Pair(vec![1], 2));

    let w: Wrap<'static> = Wrap("static");
    let value = 9u8;
    let p: Proof<'static, u8> = unsafe {
        <Proof<'static, u8> as Viradedi>::make(Proof { name: &local, items: vec![1], nested: Some(Box::new(&value)) })
    };
    let (sw, sp) = shorten(&w, &p);
    assert_eq!(sw.0, "static");
    assert_eq!(sp.name, "local");
    let owned: Proof<'_, u8> = p.transform_owned();
    assert_eq!(owned.items, vec![1]);

    let mut c: Choice<'static, u16> = Choice::Other { text: None };
    c.transform_mut(|x| {
        if let Choice::Other { text } = x {
            *text = Some("set");
        }
    });
    let shorter: Choice<'_, u16> = Viradedi::transform_owned(c);
    assert_eq!(shorter, Choice::Other { text: Some("set") });
    let o: Choice<'static, u16> = Choice::Output(&3, 4);
    assert_eq!(o.transform(), &Choice::Output(&3, 4));

    let k: Packed<'static> = Packed(&5, 6);
    let shorter: Packed<'_> = k.transform_owned();
    let first = shorter.0;
    assert_eq!(*first, 5);

    let d: inner::Deep<'static, u32> = inner::Deep(&7);
    assert_eq!(*d.transform().0, 7);
    println!("ok");
}
