// The item's where clause holds in the impl too: the impl must be well-formed
// for the type's own requirements. A predicate naming the item's lifetime holds
// for both the `'static` self type and the `'a` output.
use zarn::Viradedi as _;
use zarn_derive::Viradedi;

pub trait Named<'n> {
    fn name(&self) -> &'n str;
}

#[derive(Debug, PartialEq, Clone, Copy)]
struct Fixed;

impl<'n> Named<'n> for Fixed {
    fn name(&self) -> &'n str {
        "fixed"
    }
}

#[derive(Viradedi, Debug, PartialEq, Clone, Copy)]
struct W<T>(T)
where
    T: Copy;

#[derive(Viradedi, Debug, PartialEq)]
struct Label<'x, T>
where
    T: Named<'x> + 'static,
    for<'b> T: PartialEq<&'b T>,
    T: Copy,
{
    text: &'x str,
    tag: T,
}

impl PartialEq<&Fixed> for Fixed {
    fn eq(&self, _: &&Fixed) -> bool {
        true
    }
}

#[derive(Viradedi, Debug, PartialEq)]
#[zarn(prove_covariance_manually)]
enum Either<'x, T: 'static>
where
    T: Named<'x>,
    'x: 'x,
{
    Left(&'x str),
    Right(Vec<T>),
}

// The item's lifetime named like the impl's own.
#[derive(Viradedi, Debug, PartialEq)]
struct Own<'a, T: 'static>
where
    T: Named<'a>,
    &'a T: 'a,
    for<'x> T: PartialEq<&'x T>,
{
    r: &'a T,
}

#[derive(Viradedi)]
struct Calls<'x, T: 'static>
where
    for<'b> T: Fn(&'b u8, &'x u8),
    T: Copy + 'x,
    &'x T: Copy,
{
    r: &'x u8,
    f: T,
}

fn ignore(_: &u8, _: &u8) {}

unsafe impl<'a> zarn::Viradedi<'a> for Fixed {
    type Output = Fixed;
    fn transform(&'a self) -> &'a Fixed {
        self
    }
    fn transform_owned(self) -> Fixed {
        self
    }
    unsafe fn make(this: Fixed) -> Fixed {
        this
    }
    fn transform_mut<F>(&'a mut self, f: F)
    where
        F: 'static + for<'b> FnOnce(&'b mut Fixed),
    {
        f(self)
    }
}

fn shorten<'a>(l: &'a Label<'static, Fixed>) -> &'a Label<'a, Fixed> {
    l.transform()
}

fn main() {
    let w = W(3u8);
    assert_eq!(w.transform(), &W(3));
    assert_eq!(w.transform_owned(), W(3));

    let s = String::from("label");
    let l: Label<'static, Fixed> =
        unsafe { <Label<'static, Fixed> as zarn::Viradedi>::make(Label { text: &s, tag: Fixed }) };
    assert_eq!(shorten(&l).text, "label");
    assert_eq!(shorten(&l).tag.name(), "fixed");

    let e: Either<'static, Fixed> = Either::Right(vec![Fixed]);
    assert_eq!(e.transform(), &Either::Right(vec![Fixed]));
    assert_eq!(e.transform_owned(), Either::Right(vec![Fixed]));
    assert_eq!(Either::<'static, Fixed>::Left("l").transform_owned(), Either::Left("l"));

    let c: Calls<'static, fn(&u8, &u8)> = Calls { r: &1, f: ignore };
    let c = c.transform();
    (c.f)(c.r, c.r);
    assert_eq!(*c.r, 1);

    let o: Own<'static, Fixed> = Own { r: &Fixed };
    assert_eq!(o.transform().r.name(), "fixed");
    assert_eq!(o.transform_owned(), Own { r: &Fixed });
}
