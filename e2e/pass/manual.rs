// The manual covariance proof: field by field, for fields whose types hide the
// lifetime behind generic types.
use std::borrow::Cow;
use zarn::Viradedi as _;
use zarn_derive::Viradedi;

#[derive(Viradedi, Debug, PartialEq)]
#[zarn(prove_covariance_manually)]
struct Record<'x, T: 'static> {
    text: &'x str,
    value: T,
    label: Cow<'x, str>,
    count: u8,
    list: Vec<T>,
    fixed: &'static str,
}

#[derive(Viradedi, Debug, PartialEq)]
#[zarn(prove_covariance_manually)]
enum Token<'x> {
    Word(&'x str),
    Named { text: Cow<'x, str>, at: usize },
    End,
}

fn shorten<'a>(r: &'a Record<'static, u32>) -> &'a Record<'a, u32> {
    r.transform()
}

fn main() {
    let text = String::from("text");
    let r: Record<'static, u32> = unsafe {
        <Record<'static, u32> as zarn::Viradedi>::make(Record {
            text: &text,
            value: 5,
            label: Cow::Borrowed(&text[1..]),
            count: 2,
            list: vec![1, 2, 3],
            fixed: "fixed",
        })
    };
    let s = shorten(&r);
    assert_eq!((s.text, s.value, &*s.label, s.count), ("text", 5, "ext", 2));
    let owned = r.transform_owned();
    assert_eq!(owned.list, vec![1, 2, 3]);
    assert_eq!(owned.fixed, "fixed");
    assert_eq!(&*owned.label, "ext");

    let mut w: Token<'static> = Token::Named { text: Cow::Borrowed("n"), at: 3 };
    w.transform_mut(|t| {
        if let Token::Named { at, .. } = t {
            *at += 1;
        }
    });
    assert_eq!(w, Token::Named { text: Cow::Borrowed("n"), at: 4 });
    assert_eq!(Token::Word("w").transform_owned(), Token::Word("w"));
    assert_eq!(Token::End.transform(), &Token::End);
}
