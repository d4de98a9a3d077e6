// The runtime's implementations for borrowed views of std types, through the
// manual proof: mutable borrows of lifetime-free referents, slice iterators,
// an enumerated window iterator, formatting arguments and lock guards. Each
// struct converts to a lifetime shorter than 'static and back, and changes
// through `transform_mut`, with the values intact.
use std::fmt;
use std::iter::Enumerate;
use std::slice::{Iter, Windows};
use std::sync::{RwLock, RwLockReadGuard, RwLockWriteGuard};
use zarn::Viradedi as _;
use zarn_derive::Viradedi;

#[derive(Viradedi)]
#[zarn(prove_covariance_manually)]
struct Counters<'x> {
    count: &'x mut usize,
    bytes: &'x mut [u8],
    text: Option<&'x mut String>,
    pair: (&'x mut u8, &'x str),
}

#[derive(Viradedi)]
#[zarn(prove_covariance_manually)]
struct Scan<'x, T: 'static> {
    items: Iter<'x, T>,
    windows: Enumerate<Windows<'x, T>>,
    bytes: core::slice::Iter<'x, u8>,
    words: Iter<'x, &'x str>,
    slot: &'x mut T,
}

#[derive(Viradedi)]
#[zarn(prove_covariance_manually)]
enum Message<'x> {
    Args(fmt::Arguments<'x>),
    Text(&'x str),
}

#[derive(Viradedi)]
#[zarn(prove_covariance_manually)]
struct Guards<'x, T: 'static> {
    read: RwLockReadGuard<'x, T>,
    write: Option<RwLockWriteGuard<'x, Vec<String>>>,
}

fn leak<T>(value: T) -> &'static mut T {
    Box::leak(Box::new(value))
}

fn counters() -> Counters<'static> {
    Counters {
        count: leak(1),
        bytes: leak([1, 2, 3]),
        text: Some(leak(String::from("text"))),
        pair: (leak(4), "four"),
    }
}

// Each conversion at a lifetime `'a` that the caller picks, shorter than 'static.
fn view<'a>(c: &'a Counters<'static>) -> &'a Counters<'a> {
    c.transform()
}

fn own<'a>(s: Scan<'static, u16>) -> Scan<'a, u16> {
    s.transform_owned()
}

fn bump<'a>(c: &'a mut Counters<'static>) {
    c.transform_mut(|c: &mut Counters<'a>| {
        *c.count += 10;
        c.bytes[0] = 9;
        c.text.as_mut().unwrap().push('!');
        *c.pair.0 += 1;
    });
}

fn render(m: &Message<'_>) -> String {
    match m {
        Message::Args(a) => a.to_string(),
        Message::Text(t) => t.to_string(),
    }
}

fn render_short<'a>(m: &'a Message<'static>) -> String {
    let m: &'a Message<'a> = m.transform();
    render(m)
}

fn main() {
    let mut c = counters();
    let v = view(&c);
    assert_eq!(
        (*v.count, &*v.bytes, v.text.as_deref().map(|t| &**t)),
        (1, &[1, 2, 3][..], Some("text"))
    );
    bump(&mut c);
    assert_eq!(
        (
            *c.count,
            c.bytes[0],
            c.text.as_deref().map(|t| &**t),
            *c.pair.0
        ),
        (11, 9, Some("text!"), 5)
    );
    let owned = c.transform_owned();
    assert_eq!((*owned.count, owned.pair.1), (11, "four"));

    // A mutable borrow of a local, made 'static and handed back shorter.
    let mut local = 7usize;
    let mut bytes = [5u8; 2];
    {
        let short = Counters {
            count: &mut local,
            bytes: &mut bytes,
            text: None,
            pair: (leak(0), ""),
        };
        // SAFETY: the value is only used inside this block, while `local` and
        // `bytes` live, and only through `transform_mut` and `transform_owned`.
        let mut long = unsafe { <Counters<'static> as zarn::Viradedi>::make(short) };
        long.transform_mut(|c| *c.count *= 2);
        let back = long.transform_owned();
        back.bytes[1] = 6;
    }
    assert_eq!((local, bytes), (14, [5, 6]));

    let data: &'static [u16] = &[1, 2, 3, 4];
    let words: &'static [&'static str] = &["w"];
    let s = Scan {
        items: data.iter(),
        windows: data.windows(2).enumerate(),
        bytes: b"ab".iter(),
        words: words.iter(),
        slot: leak(0u16),
    };
    let mut s = own(s);
    assert_eq!(s.items.next(), Some(&1));
    assert_eq!(s.windows.nth(2), Some((2, &[3, 4][..])));
    assert_eq!(s.bytes.as_slice(), b"ab");
    assert_eq!(s.words.next(), Some(&"w"));
    let mut s: Scan<'static, u16> = unsafe { <Scan<'static, u16> as zarn::Viradedi>::make(s) };
    s.transform_mut(|s| {
        *s.slot = s.items.len() as u16;
        s.windows.next();
    });
    assert_eq!((*s.slot, s.windows.next()), (3, None));
    assert_eq!(s.transform().items.as_slice(), [2, 3, 4]);

    let m = Message::Args(format_args!("fixed"));
    assert_eq!(render_short(&m), "fixed");
    assert_eq!(render(&Message::Text("t").transform_owned()), "t");
    let n = 5;
    // Arguments borrowing a local for the one statement they live in.
    assert_eq!(
        render_short(&unsafe {
            <Message<'static> as zarn::Viradedi>::make(Message::Args(format_args!("n = {}", n)))
        }),
        "n = 5"
    );
    let mut m = Message::Text("before");
    m.transform_mut(|m| *m = Message::Args(format_args!("after")));
    assert_eq!(render(&m), "after");

    let words: &'static RwLock<Vec<String>> = leak(RwLock::new(vec!["a".to_string()]));
    let number: &'static RwLock<u32> = leak(RwLock::new(3));
    let mut g = Guards {
        read: number.read().unwrap(),
        write: Some(words.write().unwrap()),
    };
    g.transform_mut(|g| g.write.as_mut().unwrap().push("b".to_string()));
    assert_eq!(*g.transform().read, 3);
    let mut short = g.transform_owned();
    assert_eq!(**short.write.as_ref().unwrap(), ["a", "b"]);
    drop(short.write.take());
    assert_eq!(*words.read().unwrap(), ["a", "b"]);

    // Guards of a local lock, made 'static and released before the lock goes.
    let lock = RwLock::new(String::from("local"));
    {
        let guards = Guards {
            read: lock.read().unwrap(),
            write: None,
        };
        // SAFETY: the guards are released at the end of the block, before `lock`.
        let long: Guards<'static, String> =
            unsafe { <Guards<'static, String> as zarn::Viradedi>::make(guards) };
        assert_eq!(*long.transform().read, "local");
        drop(long.transform_owned());
    }
    lock.write().unwrap().push('!');
    assert_eq!(*lock.read().unwrap(), "local!");
    drop(short);
}
