// A raw identifier as the item's lifetime (`'r#x`, newer compilers only), with
// raw field names: the impl refers to the lifetime by the name written.
use zarn::Viradedi as _;
use zarn_derive::Viradedi;

#[derive(Viradedi, Debug, PartialEq)]
#[allow(non_camel_case_types)]
struct r#type<'r#x> {
    r#type: &'x str,
    r#match: u8,
    r#in: u8,
}

fn main() {
    let text = String::from("local text");
    let r: r#type<'static> = unsafe { <r#type<'static> as zarn::Viradedi>::make(r#type { r#type: &text, r#match: 1, r#in: 2 }) };
    assert_eq!(r.transform().r#type, "local text");
    assert_eq!(r.transform_owned(), r#type { r#type: "local text", r#match: 1, r#in: 2 });
}
