// Several lifetime parameters are refused at the `<` that opens the parameter
// list, whatever the bounds, attributes, kinds and other parameters.
use zarn_derive::Viradedi;

#[derive(Viradedi)]
pub struct Bounded<'x: 'y, 'y>(&'x str, &'y str);
//~ ERROR 6:19: derive(Viradedi) cannot have multiple lifetime parameters

#[derive(Viradedi)]
#[zarn(prove_covariance_manually)]
union Bits<#[cfg(all())] 'x, 'y: 'x, T: Copy = u8> {
    //~ ERROR 11:11: derive(Viradedi) cannot have multiple lifetime parameters
    a: &'x T,
    b: &'y u8,
}

#[derive(Viradedi)]
#[doc = "documented"]
#[zarn[prove_covariance_manually]]
enum Four<'a, 'b, 'c, 'd,> {
    //~ ERROR 20:10: derive(Viradedi) cannot have multiple lifetime parameters
    A(&'a u8, &'b u8),
    B { c: &'c u8, d: &'d u8 },
}

macro_rules! two {
    ($name:ident, $a:lifetime, $b:lifetime) => {
        #[derive(Viradedi)]
        struct $name<$a, $b>(&$a u8, &$b u8);
    };
}
two!(FromMacro, 'p, 'q);
//~ ERROR 29:21: derive(Viradedi) cannot have multiple lifetime parameters

fn main() {}
