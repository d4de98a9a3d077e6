// Definitions whose parts are macro fragments. The compiler hands the derive
// each interpolated fragment (`$e:expr`, `$t:ty`, `$lt`, `$vis`, `$p:path`,
// `$m:meta`, literals, blocks, patterns) in an invisible group; the impl keeps
// the groups where it copies those parts, and a fragment keeps its meaning
// there: `$e * 2` with `$e` = `1 + 2` is 6, not 5, and `&'a $t` with `$t` =
// `dyn Fn() + Send` is a reference to the whole trait object.
use zarn::Viradedi as _;
use zarn_derive::Viradedi;

pub trait Len<const N: usize> {}
impl Len<6> for u8 {}
impl Len<3> for u8 {}
impl Len<4> for u8 {}

pub trait Named {
    const NAME: &'static str;
}
impl Named for u8 {
    const NAME: &'static str = "u8";
}

fn seven() -> u8 {
    7
}
static SEVEN: fn() -> u8 = seven;

// An expression fragment as an operand in an array length, with the manual
// proof (the field type is copied into the proof) and without it.
macro_rules! array_len {
    ($manual:ident, $plain:ident, $e:expr) => {
        #[derive(Viradedi)]
        #[zarn(prove_covariance_manually)]
        struct $manual<'a>([&'a u8; $e * 2], [Option<&'a u8>; (-$e + 4) as usize]);

        #[derive(Viradedi)]
        struct $plain<'a>([&'a u8; $e * 2]);
    };
}
array_len!(ArrManual, ArrPlain, 1 + 2);

// A type fragment with `+` behind a reference.
macro_rules! dyn_ref {
    ($manual:ident, $plain:ident, $t:ty) => {
        #[derive(Viradedi)]
        #[zarn(prove_covariance_manually)]
        struct $manual<'a>(&'a $t, Box<$t>, Option<&'a $t>);

        #[derive(Viradedi)]
        struct $plain<'a, T: ?Sized>(&'a T, Box<$t>)
        where
            &'a T: Clone,
            for<'b> &'b $t: Sized;
    };
}
dyn_ref!(DynManual, DynPlain, dyn Fn() -> u8 + Send);

// Expression, literal and block fragments in const arguments of bounds and
// where clauses: `{ $e * 2 }`, `Len<$l>`, `Len<$b>`.
macro_rules! const_args {
    ($manual:ident, $plain:ident, $e:expr, $l:literal, $b:block) => {
        #[derive(Viradedi)]
        struct $plain<T: Len<{ $e }>, U: Len<$l>, V>(T, U, V)
        where
            V: Len<{ $e * 2 }> + Len<$b>,
            [u8; $e * 2]: Sized;

        #[derive(Viradedi)]
        #[zarn(prove_covariance_manually)]
        struct $manual<'x, T: Len<$l> + 'static>(&'x T, [&'x u8; $l])
        where
            T: Len<{ $e * 2 }> + Len<$b>;
    };
}
const_args!(ConstManual, ConstPlain, 1 + 2, 4, { 2 + 1 });

// Lifetime, visibility, path, identifier and meta fragments: in the generic
// parameter list, bounds, where clauses, field types and attributes.
macro_rules! record {
    ($(#[$m:meta])* $v:vis struct $name:ident<$lt:lifetime, $ty:ident: $p:path>
     { $($fv:vis $f:ident: $t:ty),* $(,)? } where $w:ty: $wp:path) => {
        #[derive(Viradedi, Debug, PartialEq)]
        $(#[$m])*
        $v struct $name<$lt, $ty: $p + $lt> where $w: $wp, $lt: $lt { $($fv $f: $t),* }
    };
}

record! {
    #[zarn(prove_covariance_manually)]
    #[allow(dead_code)]
    pub(crate) struct Record<'r, T: std::fmt::Debug> {
        pub text: &'r str,
        pub(crate) items: Vec<&'r T>,
        value: Option<T>,
    } where Vec<T>: std::fmt::Debug
}

record! {
    struct PlainRecord<'r, T: Clone> { text: &'r T } where Option<T>: Clone
}

// Patterns behind `&` in a const block: `&1..=5` alone does not parse.
macro_rules! pattern {
    ($name:ident, $range:pat, $alt:pat) => {
        #[derive(Viradedi)]
        #[zarn(prove_covariance_manually)]
        struct $name<'a>([&'a u8; match &3 { &$range => 2, _ => 1 }], [&'a u8; match &4 { &$alt => 3, _ => 1 }]);
    };
}
pattern!(Pattern, 1..=5, 2 | 4);

// Nested captures: fragments passed on to another macro, as fragments and as
// token trees.
macro_rules! outer {
    ($name:ident, $t:ty, $lt:lifetime, $e:expr) => {
        middle!($name, $t, $lt, $e);
    };
}
macro_rules! middle {
    ($name:ident, $t:tt, $lt:tt, $e:tt) => {
        inner!($name, $t, $lt, $e);
    };
}
macro_rules! inner {
    ($name:ident, $u:ty, $l:lifetime, $f:expr) => {
        #[derive(Viradedi)]
        #[zarn(prove_covariance_manually)]
        struct $name<$l>(&$l $u, [&$l u8; $f * 2]);
    };
}
outer!(Nested, dyn Fn() -> u8 + Sync, 'n, 2 + 1);

// Items that a macro produces whole: from an item fragment, from token trees,
// and from pieces.
macro_rules! item {
    ($i:item) => {
        #[derive(Viradedi)]
        #[zarn(prove_covariance_manually)]
        $i
    };
}
item!(
    struct WholeItem<'w>(&'w str, [&'w u8; 1 + 1]);
);

macro_rules! tokens {
    ($($t:tt)*) => {
        #[derive(Viradedi)]
        $($t)*
    };
}
tokens!(
    enum WholeTokens<'w> {
        A(&'w u8),
        B { b: [&'w str; 2] },
    }
);

macro_rules! pieces {
    ($v:vis $name:ident<$lt:lifetime> = $t:ty, $n:expr) => {
        #[derive(Viradedi)]
        #[zarn(prove_covariance_manually)]
        $v struct $name<$lt>([&$lt $t; $n * 2]);
    };
}
pieces!(pub WholePieces<'p> = dyn Named2 + Sync, 1 + 1);

pub trait Named2 {
    fn name(&self) -> &'static str;
}
impl Named2 for u8 {
    fn name(&self) -> &'static str {
        <u8 as Named>::NAME
    }
}

fn main() {
    // Array lengths: 6 and 1, as the macro meant.
    static ONE: u8 = 1;
    let a = ArrManual([&ONE; 6], [Some(&ONE)]);
    let short: &ArrManual<'_> = a.transform();
    assert_eq!(short.0.len(), 6);
    assert_eq!(short.1.len(), 1);
    let owned: ArrManual<'_> = ArrManual([&ONE; 6], [None]).transform_owned();
    assert_eq!(*owned.0[5], 1);
    let mut p = ArrPlain([&ONE; 6]);
    p.transform_mut(|x| x.0[0] = &7);
    assert_eq!(*p.0[0], 7);

    // `&'a (dyn Fn() -> u8 + Send)`.
    let d = DynManual(&SEVEN, Box::new(seven), Some(&SEVEN));
    let short: DynManual<'_> = d.transform_owned();
    assert_eq!((short.0)() + (short.1)() + short.2.map_or(0, |f| f()), 21);
    let dp: DynPlain<'static, u8> = DynPlain(&1, Box::new(seven));
    assert_eq!(*dp.transform().0 + (dp.transform().1)(), 8);

    // Const arguments: Len<3>, Len<4>, Len<6>.
    let c = ConstPlain(0u8, 0u8, 0u8);
    assert_eq!(c.transform_owned().2, 0);
    let cm: ConstManual<'static, u8> = ConstManual(&5, [&ONE; 4]);
    let cm: ConstManual<'_, u8> = cm.transform_owned();
    assert_eq!(*cm.0 + cm.1.len() as u8, 9);

    // Lifetime, visibility, path and meta fragments.
    let text = String::from("record");
    let r: Record<'static, u8> = unsafe {
        <Record<'static, u8> as zarn::Viradedi>::make(Record { text: &text, items: vec![&1, &2], value: Some(3) })
    };
    assert_eq!(r.transform(), &Record { text: "record", items: vec![&1, &2], value: Some(3) });
    let mut r = r;
    r.transform_mut(|x| x.value = None);
    assert_eq!(r.transform_owned(), Record { text: "record", items: vec![&1, &2], value: None });
    let pr = PlainRecord { text: &9u8 };
    assert_eq!(*pr.transform_owned().text, 9);

    // `&(1..=5)` matches `&3`, `&(2 | 4)` matches `&4`.
    let pat = Pattern([&ONE; 2], [&ONE; 3]);
    assert_eq!(pat.transform().0.len() + pat.transform().1.len(), 5);

    // Nested captures: `&'n (dyn Fn() -> u8 + Sync)` and a length of 6.
    let n = Nested(&SEVEN, [&ONE; 6]);
    let n: Nested<'_> = n.transform_owned();
    assert_eq!((n.0)() + n.1.len() as u8, 13);

    // Whole items.
    let w = WholeItem("whole", [&ONE; 2]);
    assert_eq!(w.transform().0, "whole");
    let t = WholeTokens::B { b: ["x", "y"] };
    match t.transform_owned() {
        WholeTokens::B { b } => assert_eq!(b, ["x", "y"]),
        WholeTokens::A(_) => unreachable!(),
    }
    assert!(matches!(WholeTokens::A(&ONE).transform(), WholeTokens::A(&1)));
    let wp = WholePieces([&2u8 as &(dyn Named2 + Sync), &3u8, &4u8, &5u8]);
    let wp: WholePieces<'_> = wp.transform_owned();
    assert_eq!(wp.0.iter().map(|x| x.name()).collect::<Vec<_>>(), ["u8"; 4]);
}
