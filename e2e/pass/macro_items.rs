// Definitions that macros write: the compiler hands the derive interpolated
// fragments wrapped in invisible groups (types, visibilities, lifetimes,
// expressions, attributes, paths), which the parser looks through.
use zarn::Viradedi as _;
use zarn_derive::Viradedi;

macro_rules! record {
    ($(#[$m:meta])* $v:vis struct $name:ident<$lt:lifetime> { $($fv:vis $f:ident: $t:ty),* $(,)? }) => {
        #[derive(Viradedi, Debug, PartialEq)]
        $(#[$m])*
        $v struct $name<$lt> { $($fv $f: $t),* }
    };
}

macro_rules! choice {
    ($name:ident, $($variant:ident = $e:expr),*) => {
        #[derive(Viradedi, Debug, PartialEq, Clone, Copy)]
        enum $name { $($variant = $e),* }
    };
}

macro_rules! wrap {
    ($name:ident, $p:path, $b:path) => {
        #[derive(Viradedi, Debug, PartialEq)]
        struct $name<T: $b>(Vec<$p>, T);
    };
}

record! {
    #[zarn(prove_covariance_manually)]
    pub(crate) struct Manual<'x> { pub text: &'x str, count: u8, list: Vec<&'x str> }
}

record! {
    #[allow(dead_code)]
    struct Plain<'y> { text: &'y str }
}

choice!(Code, One = 1, Two = 1 + 1);

wrap!(Wrapped, std::string::String, Clone);

fn main() {
    let text = String::from("macro");
    let m: Manual<'static> =
        unsafe { <Manual<'static> as zarn::Viradedi>::make(Manual { text: &text, count: 2, list: vec![&text[1..]] }) };
    assert_eq!(m.transform(), &Manual { text: "macro", count: 2, list: vec!["acro"] });
    let mut m = m;
    m.transform_mut(|x| x.count = 3);
    assert_eq!(m.transform_owned(), Manual { text: "macro", count: 3, list: vec!["acro"] });

    let p: Plain<'static> = unsafe { <Plain<'static> as zarn::Viradedi>::make(Plain { text: &text }) };
    assert_eq!(p.transform_owned(), Plain { text: "macro" });

    assert_eq!(Code::Two as u8, 2);
    assert_eq!(Code::One.transform_owned(), Code::One);

    let w = Wrapped(vec!["w".to_string()], 1u8);
    assert_eq!(w.transform(), &Wrapped(vec!["w".to_string()], 1));
}
