// Attributes around the derive: doc comments and other attributes on the item,
// `cfg_attr` that adds the derive or the manual-proof attribute, the derive
// listed among others, and definitions inside a function and a module.
use zarn::Viradedi as _;
use zarn_derive::Viradedi;

/// A documented item.
///
/// With "quotes", a \ backslash and `code`.
#[derive(Debug, Viradedi, PartialEq)]
#[repr(C)]
#[must_use]
struct Documented<'x> {
    /** A block doc comment. */
    text: &'x str,
}

#[cfg_attr(all(), derive(Viradedi, Debug, PartialEq))]
#[cfg_attr(all(), zarn(prove_covariance_manually))]
struct Conditional<'x, T> {
    list: Vec<T>,
    text: &'x str,
}

#[derive(Viradedi)]
#[cfg_attr(any(), zarn(prove_covariance_manually))]
struct NotManual<'x>(std::rc::Rc<&'x str>);

mod inner {
    #[derive(zarn_derive::Viradedi, Debug, PartialEq)]
    pub struct Nested<'x>(pub &'x str);
}

fn main() {
    #[derive(Viradedi, Debug, PartialEq)]
    enum Local<'x> {
        A(&'x str),
    }

    let text = String::from("attributes");
    let d: Documented<'static> = unsafe { <Documented<'static> as zarn::Viradedi>::make(Documented { text: &text }) };
    assert_eq!(d.transform(), &Documented { text: "attributes" });
    assert_eq!(d.transform_owned(), Documented { text: "attributes" });

    let c: Conditional<'static, u8> =
        unsafe { <Conditional<'static, u8> as zarn::Viradedi>::make(Conditional { list: vec![1], text: &text }) };
    let mut c = c;
    c.transform_mut(|x| x.list.push(2));
    assert_eq!(c.transform_owned(), Conditional { list: vec![1, 2], text: "attributes" });

    let n = NotManual(std::rc::Rc::new("rc"));
    assert_eq!(**n.transform().0, *"rc");

    let i: inner::Nested<'static> = inner::Nested("nested");
    assert_eq!(i.transform_owned(), inner::Nested("nested"));
    let l: Local<'static> = unsafe { <Local<'static> as zarn::Viradedi>::make(Local::A(&text)) };
    assert_eq!(l.transform(), &Local::A("attributes"));
}
