//! Derives `zarn::Viradedi` on a few kinds of types and checks that every
//! conversion gives back the value it was given.

use std::borrow::Cow;
use std::cell::Cell;
use std::rc::Rc;

use zarn::Viradedi;

/// No lifetime: `Output` is the type itself.
#[derive(zarn::Viradedi, Debug, Clone, PartialEq)]
struct Point {
    x: i32,
    y: i32,
}

/// One lifetime, whose covariance the compiler checks.
#[derive(Debug, Viradedi, PartialEq)]
struct Name<'s> {
    first: &'s str,
    last: Cow<'s, str>,
}

/// Generic: the bounds are kept, the default is dropped.
#[derive(Viradedi, Debug, PartialEq)]
struct Labelled<'s, T: Clone, U = u8> {
    label: &'s str,
    value: T,
    extra: U,
}

/// An enum with one lifetime.
#[derive(Debug, PartialEq, ::zarn::Viradedi)]
enum Shape<'s> {
    Circle(f64),
    Named { name: &'s str, sides: u32 },
    Empty,
}

/// A family of containers, one per lifetime. `<Fam as Family<'s>>::Of` is a
/// projection, which the compiler treats as invariant in `'s`: only the
/// field-by-field proof shows that `Cache` is covariant. The projection is
/// written in qualified form, which the derive sees as mentioning `Fam` (it
/// does not look into `Family::Of`). The parameter is not called `F`: the
/// generated `transform_mut` declares its own `F`.
trait Family<'s>: 'static {
    type Of;
}

struct Words;

impl<'s> Family<'s> for Words {
    type Of = Vec<&'s str>;
}

#[derive(Viradedi)]
#[zarn(prove_covariance_manually)]
struct Cache<'s, Fam: for<'x> Family<'x>> {
    data: <Fam as Family<'s>>::Of,
    hits: u32,
}

/// The field-by-field proof over a generic container and an enum.
#[derive(Debug, PartialEq, Viradedi)]
#[zarn(prove_covariance_manually)]
enum Bag<'s, T: 'static> {
    Items(Vec<T>, Option<&'s str>),
    Text { parts: Vec<Cow<'s, str>> },
    Nothing,
}

/// Shortens the lifetime of a borrowed value through its implementation.
fn view<'a, T: Viradedi<'a>>(value: &'a T) -> &'a T::Output {
    value.transform()
}

fn check_point() {
    let p = Point { x: 3, y: -4 };
    assert_eq!(view(&p), &p);
    assert_eq!(p.clone().transform_owned(), p);
    assert_eq!(unsafe { <Point as Viradedi>::make(p.clone()) }, p);

    let seen = Rc::new(Cell::new(0));
    let inside = Rc::clone(&seen);
    let mut q = p.clone();
    q.transform_mut(move |q| {
        inside.set(q.x);
        q.y = 10;
    });
    assert_eq!(seen.get(), 3);
    assert_eq!(q, Point { x: 3, y: 10 });
}

fn check_name() {
    // A value that borrows a local, its lifetime erased and then shortened.
    // Here and below, `erased` is declared after what it borrows, so it goes
    // first.
    let local = String::from("Ada");
    let erased: Name<'static> = unsafe {
        <Name<'static> as Viradedi>::make(Name {
            first: &local,
            last: Cow::Borrowed(&local[1..]),
        })
    };
    let short: &Name<'_> = view(&erased);
    assert_eq!(short.first, "Ada");
    assert_eq!(short.last, "da");

    let owned = Name {
        first: "Grace",
        last: Cow::Owned(String::from("Hopper")),
    }
    .transform_owned();
    assert_eq!(
        owned,
        Name {
            first: "Grace",
            last: Cow::Borrowed("Hopper")
        }
    );

    let mut n: Name<'static> = Name {
        first: "Alan",
        last: Cow::Borrowed("Turing"),
    };
    let seen = Rc::new(Cell::new(0));
    let inside = Rc::clone(&seen);
    n.transform_mut(move |n| {
        inside.set(n.first.len());
        n.first = "Alonzo";
        n.last.to_mut().replace_range(.., "Church");
    });
    assert_eq!(seen.get(), 4);
    assert_eq!(
        n,
        Name {
            first: "Alonzo",
            last: Cow::Borrowed("Church")
        }
    );
}

fn check_generic() {
    let text = String::from("answer");
    let erased: Labelled<'static, u64> = unsafe {
        Labelled::make(Labelled {
            label: &text,
            value: 42u64,
            extra: 7u8,
        })
    };
    assert_eq!(
        view(&erased),
        &Labelled {
            label: "answer",
            value: 42,
            extra: 7
        }
    );

    let l: Labelled<'static, String, bool> = Labelled {
        label: "l",
        value: String::from("v"),
        extra: true,
    };
    let owned = l.transform_owned();
    assert_eq!(
        (owned.label, owned.value.as_str(), owned.extra),
        ("l", "v", true)
    );
}

fn check_shape() {
    let name = String::from("hexagon");
    let erased: Shape<'static> = unsafe {
        Shape::make(Shape::Named {
            name: &name,
            sides: 6,
        })
    };
    assert_eq!(
        view(&erased),
        &Shape::Named {
            name: "hexagon",
            sides: 6
        }
    );

    assert_eq!(Shape::Circle(1.5).transform_owned(), Shape::Circle(1.5));
    let mut s: Shape<'static> = Shape::Empty;
    s.transform_mut(|s| {
        *s = Shape::Named {
            name: "square",
            sides: 4,
        }
    });
    assert_eq!(
        s,
        Shape::Named {
            name: "square",
            sides: 4
        }
    );
}

fn check_cache() {
    let text = String::from("alpha beta");
    let data: Vec<&str> = text.split(' ').collect();
    let erased: Cache<'static, Words> = unsafe { Cache::make(Cache { data, hits: 2 }) };
    let short = view(&erased);
    assert_eq!(
        (short.data.as_slice(), short.hits),
        (&["alpha", "beta"][..], 2)
    );

    let owned = Cache::<Words> {
        data: vec!["x"],
        hits: 1,
    }
    .transform_owned();
    assert_eq!((owned.data, owned.hits), (vec!["x"], 1));

    let mut c: Cache<'static, Words> = Cache {
        data: vec!["a"],
        hits: 0,
    };
    c.transform_mut(|c| {
        c.data.push("b");
        c.hits += 1;
    });
    assert_eq!((c.data, c.hits), (vec!["a", "b"], 1));
}

fn check_bag() {
    let local = String::from("piece");
    let erased: Bag<'static, u8> = unsafe {
        Bag::make(Bag::Text {
            parts: vec![Cow::Borrowed(&local[..2]), Cow::Borrowed("!")],
        })
    };
    assert_eq!(
        view(&erased),
        &Bag::Text {
            parts: vec![Cow::Borrowed("pi"), Cow::Borrowed("!")]
        }
    );

    let items: Bag<'static, u8> = Bag::Items(vec![1, 2], Some("two"));
    assert_eq!(items.transform_owned(), Bag::Items(vec![1, 2], Some("two")));
    assert_eq!(Bag::<u8>::Nothing.transform_owned(), Bag::Nothing);

    let mut b: Bag<'static, u8> = Bag::Items(vec![], None);
    b.transform_mut(|b| {
        if let Bag::Items(v, label) = b {
            v.push(9);
            *label = Some("nine");
        }
    });
    assert_eq!(b, Bag::Items(vec![9], Some("nine")));
}

fn main() {
    let checks: [(&str, fn()); 6] = [
        ("Point", check_point),
        ("Name", check_name),
        ("Labelled", check_generic),
        ("Shape", check_shape),
        ("Cache", check_cache),
        ("Bag", check_bag),
    ];
    for (_, check) in &checks {
        check();
    }
    let names: Vec<&str> = checks.iter().map(|(name, _)| *name).collect();
    println!("zarn: derive(Viradedi) ok for {}", names.join(", "));
}
