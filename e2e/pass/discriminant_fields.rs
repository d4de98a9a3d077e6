// Explicit discriminants on enums whose variants carry fields (rustc 1.66 and
// later), with the plain impl and with the manual covariance proof.
use zarn::Viradedi as _;
use zarn_derive::Viradedi;

#[derive(Viradedi, Debug, PartialEq, Clone, Copy)]
#[repr(i32)]
enum MixedWithValues {
    First(u8) = -1,
    Second { v: u16 } = 10,
    Third = 11,
}

#[derive(Viradedi, Debug, PartialEq)]
#[zarn(prove_covariance_manually)]
#[repr(u8)]
enum Tagged<'x> {
    Text(&'x str) = 3,
    Bare = 7,
}

fn main() {
    assert_eq!(MixedWithValues::Third.transform_owned(), MixedWithValues::Third);
    assert_eq!(MixedWithValues::First(4).transform(), &MixedWithValues::First(4));
    assert_eq!(MixedWithValues::Second { v: 3 }.transform_owned(), MixedWithValues::Second { v: 3 });

    let text = String::from("owned text");
    let tagged: Tagged<'static> = unsafe { <Tagged<'static> as zarn::Viradedi>::make(Tagged::Text(&text)) };
    assert_eq!(tagged.transform(), &Tagged::Text("owned text"));
    assert_eq!(tagged.transform_owned(), Tagged::Text("owned text"));
    let bare = Tagged::Bare.transform_owned();
    assert_eq!(unsafe { *(&bare as *const Tagged as *const u8) }, 7);
}
