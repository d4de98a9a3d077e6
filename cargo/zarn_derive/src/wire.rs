//! Values on the bridge: little-endian numbers, sizes of 8 bytes, handles and
//! spans of 4 that are never 0, texts as a size and UTF-8 bytes, optional
//! values and results as a tag byte 0 (present, success) or 1. Every read is
//! bounds-checked; a malformed value is an error with the text the engine
//! itself uses for it.

pub const UNREACHABLE: &str = "internal error: entered unreachable code";
const UNWRAP_NONE: &str = "called `Option::unwrap()` on a `None` value";
const TRUNCATED: &str = "bridge message ended before a value was complete";

/// Reads values in order. Cargo builds procedural macros at opt-level 0,
/// where every call stays a call: the reads index the bytes directly (a
/// built-in, checked operation) rather than through slice helpers. The
/// reads of a byte and of a size, which run for every tree or text, are
/// always inlined; the others run once per request and are compiled once.
pub struct Reader<'a> {
    pub(crate) bytes: &'a [u8],
    /// `bytes[..pos]` are read; never past the end.
    pub(crate) pos: usize,
}

/// `?` without the call to `Try::branch` that it costs at opt-level 0, and
/// without its code compiled for every result type.
macro_rules! get {
    ($e:expr) => {
        match $e {
            Ok(v) => v,
            Err(e) => return Err(e),
        }
    };
}
pub(crate) use get;

/// The engine's text for a text that is not UTF-8.
fn bad_utf8(e: std::str::Utf8Error) -> String {
    format!("called `Result::unwrap()` on an `Err` value: {:?}", e)
}

fn truncated() -> String {
    TRUNCATED.to_string()
}

impl<'a> Reader<'a> {
    pub fn new(bytes: &'a [u8]) -> Reader<'a> {
        Reader { bytes, pos: 0 }
    }

    #[inline(always)]
    fn left(&self) -> usize {
        self.bytes.len() - self.pos
    }

    #[inline(always)]
    pub fn u8(&mut self) -> Result<u8, String> {
        let p = self.pos;
        if p >= self.bytes.len() {
            return Err(truncated());
        }
        self.pos = p + 1;
        Ok(self.bytes[p])
    }

    #[inline]
    pub fn u32(&mut self) -> Result<u32, String> {
        if self.left() < 4 {
            return Err(truncated());
        }
        let (b, p) = (self.bytes, self.pos);
        self.pos = p + 4;
        Ok(b[p] as u32
            | (b[p + 1] as u32) << 8
            | (b[p + 2] as u32) << 16
            | (b[p + 3] as u32) << 24)
    }

    #[inline(always)]
    pub fn size(&mut self) -> Result<u64, String> {
        if self.left() < 8 {
            return Err(truncated());
        }
        let (b, p) = (self.bytes, self.pos);
        self.pos = p + 8;
        let mut n = 0u64;
        // Unrolled: a loop costs a call per step at opt-level 0.
        n |= b[p] as u64;
        n |= (b[p + 1] as u64) << 8;
        n |= (b[p + 2] as u64) << 16;
        n |= (b[p + 3] as u64) << 24;
        n |= (b[p + 4] as u64) << 32;
        n |= (b[p + 5] as u64) << 40;
        n |= (b[p + 6] as u64) << 48;
        n |= (b[p + 7] as u64) << 56;
        Ok(n)
    }

    /// A tag byte that must be below `count`.
    #[inline]
    pub fn tag(&mut self, count: u8) -> Result<u8, String> {
        let t = get!(self.u8());
        if t >= count {
            return Err(UNREACHABLE.to_string());
        }
        Ok(t)
    }

    #[inline]
    pub fn flag(&mut self) -> Result<bool, String> {
        Ok(get!(self.tag(2)) == 1)
    }

    /// An optional value's or a result's tag: true for byte 0.
    #[inline]
    pub fn present(&mut self) -> Result<bool, String> {
        Ok(get!(self.tag(2)) == 0)
    }

    /// A handle or span: never 0.
    #[inline]
    pub fn handle(&mut self) -> Result<u32, String> {
        match self.u32() {
            Ok(0) => Err(UNWRAP_NONE.to_string()),
            other => other,
        }
    }

    #[inline]
    pub fn optional_handle(&mut self) -> Result<Option<u32>, String> {
        if get!(self.present()) {
            Ok(Some(get!(self.handle())))
        } else {
            Ok(None)
        }
    }

    pub fn text(&mut self) -> Result<&'a str, String> {
        let len = get!(self.size());
        if len > self.left() as u64 {
            return Err(truncated());
        }
        let start = self.pos;
        self.pos = start + len as usize;
        match std::str::from_utf8(&self.bytes[start..self.pos]) {
            Ok(t) => Ok(t),
            Err(e) => Err(bad_utf8(e)),
        }
    }

    pub fn optional_text(&mut self) -> Result<Option<&'a str>, String> {
        if get!(self.present()) {
            Ok(Some(get!(self.text())))
        } else {
            Ok(None)
        }
    }

    /// A vector's element count, checked against the bytes left, of which
    /// every element takes at least `min_element` bytes.
    #[inline]
    pub fn count(&mut self, min_element: usize) -> Result<usize, String> {
        let n = get!(self.size());
        let left = self.left() as u64;
        // `n * 1` needs no multiplication, which is a call at opt-level 0.
        let too_many = if min_element == 1 { n > left } else { n.saturating_mul(min_element as u64) > left };
        if too_many {
            return Err(truncated());
        }
        Ok(n as usize)
    }
}

extern "C" {
    /// Write `value` little-endian at `buf[at..at + 4]` and at
    /// `buf[at..at + 8]` of a buffer of `cap` bytes; end the process when
    /// the bytes do not fit. Never unwind.
    fn zarn_put_u32(buf: *mut u8, cap: usize, at: usize, value: u32);
    fn zarn_put_u64(buf: *mut u8, cap: usize, at: usize, value: u64);

    /// Copies `bytes[..n]` to `buf[at..]` of a buffer of `cap` bytes; ends the
    /// process when they do not fit. Never unwinds.
    fn zarn_put_bytes(buf: *mut u8, cap: usize, at: usize, bytes: *const u8, n: usize);
}

/// Writes values in order into memory it keeps for the next message. The
/// bytes are a boxed slice, which is indexed by a built-in operation: a
/// `Vec`'s `push` and `extend_from_slice` are chains of calls at opt-level 0.
#[derive(Default)]
pub struct Writer {
    buf: Box<[u8]>,
    /// The length of `buf`, kept here: `len()` is a call at opt-level 0.
    cap: usize,
    /// `buf[..len]` are written.
    len: usize,
}

#[cold]
#[inline(never)]
fn past_written() -> ! {
    panic!("a size filled in past the bytes written")
}

impl Writer {
    /// The bytes written.
    pub fn bytes(&self) -> &[u8] {
        &self.buf[..self.len]
    }

    pub fn to_vec(&self) -> Vec<u8> {
        self.bytes().to_vec()
    }

    /// How many bytes are written.
    #[inline(always)]
    pub fn len(&self) -> usize {
        self.len
    }

    /// Forgets the bytes written and keeps the memory.
    #[inline(always)]
    pub fn clear(&mut self) {
        self.len = 0;
    }

    /// Takes `n` bytes at the end; returns where they start.
    #[inline(always)]
    fn room(&mut self, n: usize) -> usize {
        let at = self.len;
        if self.cap - at < n {
            self.grow(n);
        }
        self.len = at + n;
        at
    }

    #[cold]
    #[inline(never)]
    fn grow(&mut self, n: usize) {
        let cap = std::cmp::max(std::cmp::max(self.cap * 2, self.len + n), 64);
        let mut bigger = vec![0u8; cap].into_boxed_slice();
        bigger[..self.len].copy_from_slice(&self.buf[..self.len]);
        self.buf = bigger;
        self.cap = cap;
    }

    #[inline(always)]
    pub fn u8(&mut self, value: u8) {
        let at = self.room(1);
        self.buf[at] = value;
    }

    #[inline(always)]
    pub fn u32(&mut self, value: u32) {
        let at = self.room(4);
        // The engine's entry writes it: a call instead of four checked stores.
        unsafe { zarn_put_u32(self.buf.as_mut_ptr(), self.cap, at, value) }
    }

    #[inline(always)]
    pub fn size(&mut self, value: usize) {
        let at = self.room(8);
        self.put_size(at, value);
    }

    /// Writes `value` as a size over the 8 bytes at `at`, which are written.
    #[inline(always)]
    pub fn put_size(&mut self, at: usize, value: usize) {
        if at > self.len || self.len - at < 8 {
            past_written()
        }
        unsafe { zarn_put_u64(self.buf.as_mut_ptr(), self.cap, at, value as u64) }
    }

    /// A size to be filled in by `fill_size` once it is known: where it
    /// starts. Not inlined, as `size` is for the texts.
    pub fn size_later(&mut self) -> usize {
        let at = self.len;
        self.size(0);
        at
    }

    pub fn fill_size(&mut self, at: usize, value: usize) {
        self.put_size(at, value);
    }

    pub fn text(&mut self, text: &str) {
        let t = text.as_bytes();
        self.size(t.len());
        self.raw_bytes(t);
    }

    /// Takes the two bytes `prefix` out of the bytes written from `start`
    /// when they begin with them; returns whether they did. Compared byte by
    /// byte: a slice comparison is a chain of calls at opt-level 0.
    pub fn drop_prefix(&mut self, start: usize, prefix: [u8; 2]) -> bool {
        if start > self.len || self.len - start < 2 || self.buf[start] != prefix[0] || self.buf[start + 1] != prefix[1] {
            return false;
        }
        self.buf.copy_within(start + 2..self.len, start);
        self.len -= 2;
        true
    }

    /// `bytes` as they are, without their length.
    fn raw_bytes(&mut self, t: &[u8]) {
        let n = t.len();
        let at = self.room(n);
        unsafe { zarn_put_bytes(self.buf.as_mut_ptr(), self.cap, at, t.as_ptr(), n) }
    }

    pub fn optional_text(&mut self, text: Option<&str>) {
        match text {
            Some(t) => {
                self.u8(0);
                self.text(t);
            }
            None => self.u8(1),
        }
    }
}

/// Printing into the reply: the bytes of what is printed, without a length.
impl std::fmt::Write for Writer {
    fn write_str(&mut self, s: &str) -> std::fmt::Result {
        self.raw_bytes(s.as_bytes());
        Ok(())
    }
}

#[cfg(test)]
mod tests {
    use super::*;

    fn text_bytes(len: u64, bytes: &[u8]) -> Vec<u8> {
        let mut v = len.to_le_bytes().to_vec();
        v.extend_from_slice(bytes);
        v
    }

    #[test]
    fn reads_values_in_order() {
        let mut bytes = vec![7u8];
        bytes.extend_from_slice(&9u32.to_le_bytes());
        bytes.extend(text_bytes(2, b"ab"));
        bytes.push(1); // absent optional handle
        bytes.push(0); // present optional text
        bytes.extend(text_bytes(0, b""));
        // Every byte of a number in its place.
        bytes.extend_from_slice(&0x0a0b_0c0du32.to_le_bytes());
        bytes.extend_from_slice(&0x0102_0304_0506_0708u64.to_le_bytes());
        let mut r = Reader::new(&bytes);
        assert_eq!(r.u8(), Ok(7));
        assert_eq!(r.handle(), Ok(9));
        assert_eq!(r.text(), Ok("ab"));
        assert_eq!(r.optional_handle(), Ok(None));
        assert_eq!(r.optional_text(), Ok(Some("")));
        assert_eq!(r.u32(), Ok(0x0a0b_0c0d));
        assert_eq!(r.size(), Ok(0x0102_0304_0506_0708));
        assert_eq!(r.u8(), Err(TRUNCATED.to_string()));
    }

    #[test]
    fn malformed_values_are_errors_with_their_texts() {
        let long_text = text_bytes(u64::MAX, b"x");
        type Read = fn(&mut Reader<'_>) -> Result<(), String>;
        let cases: &[(&[u8], Read, &str)] = &[
            (&[1, 2, 3], |r| r.u32().map(drop), TRUNCATED),
            (&[0, 0, 0, 0], |r| r.handle().map(drop), UNWRAP_NONE),
            (&[2], |r| r.flag().map(drop), UNREACHABLE),
            (&[2], |r| r.present().map(drop), UNREACHABLE),
            (&[4], |r| r.tag(4).map(drop), UNREACHABLE),
            (&long_text, |r| r.text().map(drop), TRUNCATED),
            (&[0xff; 8], |r| r.count(1).map(drop), TRUNCATED),
        ];
        for (bytes, read, text) in cases {
            assert_eq!(read(&mut Reader::new(bytes)), Err(text.to_string()), "{:?}", bytes);
        }
        let bad_utf8 = text_bytes(1, &[0xff]);
        let err = Reader::new(&bad_utf8).text().unwrap_err();
        assert!(err.starts_with("called `Result::unwrap()` on an `Err` value"), "{}", err);
    }

    #[test]
    fn a_count_is_checked_against_the_bytes_left() {
        let mut bytes = 2u64.to_le_bytes().to_vec();
        bytes.extend_from_slice(&[0; 8]);
        assert_eq!(Reader::new(&bytes).count(4), Ok(2));
        assert_eq!(Reader::new(&bytes).count(5), Err(TRUNCATED.to_string()));
    }

    /// What is printed into the writer lands in place, and a prefix comes
    /// out of it only when it is there.
    #[test]
    fn printed_text_and_its_prefix() {
        use std::fmt::Write as _;
        // Printed, the prefix looked for, then the bytes and whether it came out.
        let long = format!("r#{}", "y".repeat(40));
        let cases: &[(&str, [u8; 2], &str, bool)] = &[
            ("r#type", *b"r#", "type", true),
            ("rtype", *b"r#", "rtype", false),
            ("#rtype", *b"r#", "#rtype", false),
            ("r", *b"r#", "r", false),
            ("", *b"r#", "", false),
            (&long, *b"r#", &long[2..], true),
        ];
        for &(printed, prefix, want, dropped) in cases {
            let mut w = Writer::default();
            w.u8(7);
            write!(w, "{}", printed).unwrap();
            assert_eq!(w.drop_prefix(1, prefix), dropped, "{}", printed);
            assert_eq!(w.bytes(), [&[7u8][..], want.as_bytes()].concat().as_slice(), "{}", printed);
        }
    }

    #[test]
    fn written_values_read_back_across_growth() {
        let long = "x".repeat(40);
        let mut w = Writer::default();
        // Enough values to grow the memory more than once.
        for i in 0..40u32 {
            w.u8(i as u8);
            w.u32(0x0a0b_0c0d ^ i);
            w.text(if i % 2 == 0 { "ab" } else { &long });
            w.optional_text(None);
        }
        let at = w.size_later();
        w.fill_size(at, 0x0102_0304_0506_0708);
        let bytes = w.to_vec();
        let mut r = Reader::new(&bytes);
        for i in 0..40u32 {
            assert_eq!(r.u8(), Ok(i as u8));
            assert_eq!(r.u32(), Ok(0x0a0b_0c0d ^ i));
            assert_eq!(r.text(), Ok(if i % 2 == 0 { "ab" } else { long.as_str() }));
            assert_eq!(r.optional_text(), Ok(None));
        }
        assert_eq!(r.size(), Ok(0x0102_0304_0506_0708));
        assert_eq!(r.u8(), Err(TRUNCATED.to_string()));
        // Cleared, the memory is kept and written from the start.
        w.clear();
        w.u8(9);
        assert_eq!(w.bytes(), &[9]);
    }
}
