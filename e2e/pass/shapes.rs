// Enums, unions and attributes that do not ask for the manual proof: the plain
// templates, which never look at the fields.
use std::rc::Rc;
use zarn::Viradedi as _;
use zarn_derive::Viradedi;

#[derive(Viradedi, Clone, Copy)]
union Number {
    int: u32,
    float: f32,
}

#[derive(Viradedi, Clone, Copy)]
union Slot<'x> {
    text: &'x u8,
    raw: usize,
}

// A lifetime that only field types name is no lifetime parameter, and without
// one the attribute has no effect.
#[derive(Viradedi, Debug, PartialEq)]
#[zarn(prove_covariance_manually)]
enum Fixed {
    Name(&'static str),
    Code { code: u16 },
}

// None of these attributes selects the manual proof, so fields without an
// implementation of the trait are fine.
#[derive(Viradedi)]
#[zarn(prove_covariance_manually, other)]
struct Extra<'x>(Rc<&'x str>);

#[derive(Viradedi)]
#[zarn = "prove_covariance_manually"]
struct NameValue<'x>(Rc<&'x str>);

#[derive(Viradedi)]
#[zarn(r#prove_covariance_manually)]
struct Raw<'x>(Rc<&'x str>);

#[derive(Viradedi)]
struct OnField<'x> {
    #[zarn(prove_covariance_manually)]
    shared: Rc<&'x str>,
}

fn main() {
    let n = Number { int: 7 };
    assert_eq!(unsafe { n.transform().int }, 7);
    assert_eq!(unsafe { n.transform_owned().int }, 7);

    let byte = 9u8;
    let s: Slot<'static> = unsafe { <Slot<'static> as zarn::Viradedi>::make(Slot { text: &byte }) };
    assert_eq!(unsafe { *s.transform().text }, 9);

    assert_eq!(Fixed::Name("n").transform(), &Fixed::Name("n"));
    let mut f = Fixed::Code { code: 1 };
    f.transform_mut(|x| *x = Fixed::Code { code: 2 });
    assert_eq!(f, Fixed::Code { code: 2 });

    let text: &'static str = "shared";
    assert_eq!(**Extra(Rc::new(text)).transform_owned().0, *"shared");
    assert_eq!(**NameValue(Rc::new(text)).transform().0, *"shared");
    assert_eq!(**Raw(Rc::new(text)).transform().0, *"shared");
    assert_eq!(**OnField { shared: Rc::new(text) }.transform().shared, *"shared");
}
