// A struct with one lifetime whose last field is unsized in an instantiation
// (`T = str`): its impl requires the field sized, so that instantiation has
// none, as without a lifetime parameter.
#[derive(zarn::Viradedi)]
struct Last<'x, T: ?Sized>(&'x u8, T);

fn look<'q>(l: &'q Last<'static, str>) -> &'q Last<'q, str> {
    <Last<'static, str> as zarn::Viradedi<'q>>::transform(l)
    //~ ERROR 8:5: the size for values of type `str` cannot be known at compilation time
}

fn main() {}
