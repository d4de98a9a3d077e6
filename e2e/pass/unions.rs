// Unions without a lifetime get the lifetime-free implementation: every method
// hands the value back as it is, so the field that was written reads back.
use zarn::Viradedi as _;
use zarn_derive::Viradedi;

#[derive(Viradedi, Clone, Copy)]
union U {
    a: u32,
    b: f32,
}

#[derive(Viradedi, Clone, Copy)]
#[repr(C)]
pub union Generic<T: Copy, V: Copy = u8> {
    /// The wide half.
    pub wide: T,
    #[allow(dead_code)]
    narrow: V,
}

fn main() {
    let u = U { b: 1.5 };
    assert_eq!(unsafe { u.transform().b }, 1.5);
    assert_eq!(unsafe { u.transform_owned().b }, 1.5);
    let made = unsafe { <U as zarn::Viradedi>::make(U { a: 0x4000_0000 }) };
    assert_eq!(unsafe { made.b }, 2.0);
    let mut m = U { a: 1 };
    m.transform_mut(|x| x.a = 42);
    assert_eq!(unsafe { m.a }, 42);

    let g: Generic<u64> = Generic { wide: u64::MAX - 1 };
    assert_eq!(unsafe { g.transform().wide }, u64::MAX - 1);
    assert_eq!(unsafe { g.transform_owned().wide }, u64::MAX - 1);
    let mut g = unsafe { <Generic<u64> as zarn::Viradedi>::make(g) };
    g.transform_mut(|x| x.wide = 5);
    assert_eq!(unsafe { g.wide }, 5);
}
