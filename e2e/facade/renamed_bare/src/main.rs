// The runtime renamed, without `#[zarn(crate = "...")]`: the impl names
// `zarn`, which this crate does not have, and must not compile.
use z::Viradedi;

#[derive(Viradedi)]
struct Name<'x>(&'x str);

fn main() {
    let _ = Name("x").transform_owned();
}
