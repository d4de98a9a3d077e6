// The runtime's implementations for std types, through the manual proof: each
// field converts by its type's implementation, with and without a type
// parameter, and the values survive every conversion.
use std::borrow::Cow;
use std::collections::{BTreeMap, BTreeSet, BinaryHeap, HashMap, HashSet, LinkedList, VecDeque};
use std::marker::PhantomData;
use std::rc::Rc;
use std::sync::Arc;
use zarn::Viradedi as _;
use zarn_derive::Viradedi;

#[derive(Viradedi, Debug, Clone)]
#[zarn(prove_covariance_manually)]
struct Std<'x> {
    heap: BinaryHeap<&'x str>,
    pair: (u32, &'x str),
    twelve: (u8, u8, u8, u8, u8, u8, u8, u8, u8, u8, u8, &'x str),
    marker: PhantomData<&'x ()>,
    map: HashMap<&'x str, u32>,
    set: HashSet<&'x str>,
    tree: BTreeMap<&'x str, Vec<&'x str>>,
    tree_set: BTreeSet<&'x str>,
    deque: VecDeque<&'x str>,
    list: LinkedList<&'x str>,
    rc: Rc<&'x str>,
    arc: Arc<[&'x str; 2]>,
    boxed: Box<[&'x str]>,
    boxed_str: Box<str>,
    cow: Cow<'x, [u32]>,
    cow_str: Cow<'x, str>,
    option: Option<&'x str>,
    result: Result<&'x str, (u8, &'x [u8])>,
    slice: &'x [u16],
    array: [&'x str; 3],
}

// A type parameter: every field type needs its impl for the parameter too.
#[derive(Viradedi)]
#[zarn(prove_covariance_manually)]
struct Generic<'x, T: 'static + ToOwned + ?Sized, U: 'static> {
    cow: Cow<'x, T>,
    pairs: Vec<(&'x T, U)>,
    shared: Rc<Option<U>>,
    keys: BTreeMap<U, &'x T>,
}

// Every field but the heap, which has no `PartialEq`.
impl PartialEq for Std<'_> {
    fn eq(&self, other: &Self) -> bool {
        let mut a = self.clone();
        let mut b = other.clone();
        let (ha, hb) = (std::mem::take(&mut a.heap), std::mem::take(&mut b.heap));
        ha.into_sorted_vec() == hb.into_sorted_vec() && format!("{:?}", a) == format!("{:?}", b)
    }
}

fn make_std() -> Std<'static> {
    Std {
        heap: ["h", "g"].into_iter().collect(),
        pair: (1, "one"),
        twelve: (1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, "twelve"),
        marker: PhantomData,
        map: [("m", 2)].into_iter().collect(),
        set: ["s"].into_iter().collect(),
        tree: [("t", vec!["u"])].into_iter().collect(),
        tree_set: ["b"].into_iter().collect(),
        deque: ["d"].into_iter().collect(),
        list: ["l"].into_iter().collect(),
        rc: Rc::new("rc"),
        arc: Arc::new(["a", "rc"]),
        boxed: vec!["box"].into_boxed_slice(),
        boxed_str: "owned".into(),
        cow: Cow::Owned(vec![3]),
        cow_str: Cow::Borrowed("cow"),
        option: Some("some"),
        result: Err((4, &[5])),
        slice: &[6, 7],
        array: ["x", "y", "z"],
    }
}

fn main() {
    let s = make_std();
    assert_eq!(s.transform(), &make_std());
    assert_eq!(s.transform().map["m"], 2);
    assert_eq!(s.transform().heap.peek(), Some(&"h"));
    assert_eq!(*s.transform().rc, "rc");
    let mut owned = s.transform_owned();
    assert_eq!(owned, make_std());
    owned.deque.push_back("e");
    assert_eq!(owned.deque.len(), 2);

    let mut m = make_std();
    m.transform_mut(|x| {
        x.set.insert("t");
        x.list.push_front("k");
    });
    assert_eq!(m.set.len(), 2);
    assert_eq!(m.list.front(), Some(&"k"));
    let back: Std<'static> = unsafe { <Std<'static> as zarn::Viradedi>::make(m.transform_owned()) };
    assert_eq!(back.tree["t"], ["u"]);

    let g: Generic<'static, str, u8> = Generic {
        cow: Cow::Borrowed("g"),
        pairs: vec![("p", 1)],
        shared: Rc::new(Some(2)),
        keys: [(3, "k")].into_iter().collect(),
    };
    assert_eq!(g.transform().pairs, [("p", 1)]);
    let g = g.transform_owned();
    assert_eq!((&*g.cow, *g.shared, g.keys[&3]), ("g", Some(2), "k"));
}
