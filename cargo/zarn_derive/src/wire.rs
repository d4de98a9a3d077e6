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
/// built-in, checked operation) rather than through slice helpers, and the
/// small ones are always inlined.
pub struct Reader<'a> {
    bytes: &'a [u8],
    /// `bytes[..pos]` are read; never past the end.
    pos: usize,
}

/// `?` without the call to `Try::branch` that it costs at opt-level 0, for
/// the reads that run once per token.
macro_rules! get {
    ($e:expr) => {
        match $e {
            Ok(v) => v,
            Err(e) => return Err(e),
        }
    };
}
pub(crate) use get;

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

    #[inline(always)]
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
    #[inline(always)]
    pub fn tag(&mut self, count: u8) -> Result<u8, String> {
        let t = get!(self.u8());
        if t >= count {
            return Err(UNREACHABLE.to_string());
        }
        Ok(t)
    }

    #[inline(always)]
    pub fn flag(&mut self) -> Result<bool, String> {
        Ok(get!(self.tag(2)) == 1)
    }

    /// An optional value's or a result's tag: true for byte 0.
    #[inline(always)]
    pub fn present(&mut self) -> Result<bool, String> {
        Ok(get!(self.tag(2)) == 0)
    }

    /// A handle or span: never 0.
    #[inline(always)]
    pub fn handle(&mut self) -> Result<u32, String> {
        match self.u32() {
            Ok(0) => Err(UNWRAP_NONE.to_string()),
            other => other,
        }
    }

    #[inline(always)]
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
        std::str::from_utf8(&self.bytes[start..self.pos])
            .map_err(|e| format!("called `Result::unwrap()` on an `Err` value: {:?}", e))
    }

    pub fn optional_text(&mut self) -> Result<Option<&'a str>, String> {
        if self.present()? {
            Ok(Some(self.text()?))
        } else {
            Ok(None)
        }
    }

    /// A vector's element count, checked against the bytes left, of which
    /// every element takes at least `min_element` bytes.
    pub fn count(&mut self, min_element: usize) -> Result<usize, String> {
        let n = self.size()?;
        if n.saturating_mul(min_element as u64) > self.left() as u64 {
            return Err(truncated());
        }
        Ok(n as usize)
    }
}

#[derive(Default)]
pub struct Writer {
    pub bytes: Vec<u8>,
}

impl Writer {
    pub fn u8(&mut self, value: u8) {
        self.bytes.push(value);
    }

    pub fn u32(&mut self, value: u32) {
        self.bytes.extend_from_slice(&value.to_le_bytes());
    }

    pub fn size(&mut self, value: usize) {
        self.bytes.extend_from_slice(&(value as u64).to_le_bytes());
    }

    pub fn text(&mut self, text: &str) {
        self.size(text.len());
        self.bytes.extend_from_slice(text.as_bytes());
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
}
