// Const parameters and where clauses together with the other shapes: a tuple
// struct whose where clause follows its fields, a union, and the manual proof
// over arrays whose length is a const parameter.
use zarn::Viradedi as _;
use zarn_derive::Viradedi;

#[derive(Viradedi, Debug, PartialEq)]
struct Grid<'x, T, const W: usize, const H: usize = 2>([[&'x T; W]; H])
where
    T: PartialEq + 'static;

#[derive(Viradedi, Clone, Copy)]
union Packed<T: Copy, const N: usize>
where
    [T; N]: Copy,
{
    items: [T; N],
    #[allow(dead_code)]
    raw: u8,
}

#[derive(Viradedi, Debug, PartialEq)]
#[zarn(prove_covariance_manually)]
struct Window<'x, T: 'static, const N: usize>
where
    T: Copy,
{
    names: [&'x str; N],
    values: [T; N],
    first: Option<&'x T>,
}

fn main() {
    let one = 1u8;
    let g: Grid<'static, u8, 3> =
        unsafe { <Grid<'static, u8, 3> as zarn::Viradedi>::make(Grid([[&one; 3]; 2])) };
    assert_eq!(g.transform(), &Grid([[&1; 3]; 2]));
    let mut g = g;
    g.transform_mut(|x| x.0[1][2] = &7);
    assert_eq!(*g.transform_owned().0[1][2], 7);

    let p: Packed<u16, 2> = Packed { items: [3, 4] };
    assert_eq!(unsafe { p.transform().items }, [3, 4]);
    let mut p = unsafe { <Packed<u16, 2> as zarn::Viradedi>::make(p) };
    p.transform_mut(|x| x.items = [5, 6]);
    assert_eq!(unsafe { p.transform_owned().items }, [5, 6]);

    let text = String::from("ab");
    let w = Window { names: [&text[..1], &text[1..]], values: [1i32, 2], first: Some(&9) };
    let w: Window<'static, i32, 2> = unsafe { <Window<'static, i32, 2> as zarn::Viradedi>::make(w) };
    assert_eq!(w.transform().names, ["a", "b"]);
    let mut w = w;
    w.transform_mut(|x| x.values[0] = 10);
    let o = w.transform_owned();
    assert_eq!((o.names, o.values, o.first), (["a", "b"], [10, 2], Some(&9)));
}
