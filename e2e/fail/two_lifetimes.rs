// Two or three lifetime parameters are refused at the `<` of the parameter list,
// whatever the attributes say.
use zarn_derive::Viradedi;

#[derive(Viradedi)]
struct Two<'x, 'y>(&'x str, &'y str);
//~ ERROR 6:11: derive(Viradedi) cannot have multiple lifetime parameters

#[derive(Viradedi)]
#[zarn(prove_covariance_manually)]
enum Three<'x, 'y, 'z, T> {
    //~ ERROR 11:11: derive(Viradedi) cannot have multiple lifetime parameters
    A(&'x T, &'y T, &'z T),
}

fn main() {}
