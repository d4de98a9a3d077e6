// Lifetime-free template with type parameters: bounds kept in source order,
// defaults dropped, an empty bound list gives the bare name, one `'static`
// predicate per parameter before `Self: Sized`; a union is treated alike.
use zarn_derive::Viradedi;

#[derive(Viradedi)]
enum Holder<V:, U: ?Sized + std::fmt::Debug, T: Clone + Send = u8> {
    A(T),
    B(Box<U>),
    C(V),
}

#[derive(Viradedi)]
union Bits {
    a: u32,
    b: f32,
}

fn main() {}
