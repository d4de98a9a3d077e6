//! Literals on the bridge travel as a kind byte, a count of `#` for the raw
//! kinds, the text between the quotes and an optional suffix. The
//! `proc_macro` API shows a literal only as its source form, so this module
//! takes that form apart and puts it back together.

pub const BYTE: u8 = 0;
pub const CHAR: u8 = 1;
pub const INTEGER: u8 = 2;
pub const FLOAT: u8 = 3;
pub const STR: u8 = 4;
pub const STR_RAW: u8 = 5;
pub const BYTE_STR: u8 = 6;
pub const BYTE_STR_RAW: u8 = 7;
pub const C_STR: u8 = 8;
pub const C_STR_RAW: u8 = 9;
/// Any other form: the whole text, printed as it is.
pub const OTHER: u8 = 10;
/// Kind bytes the bridge knows.
pub const KIND_COUNT: u8 = 11;

pub fn has_count_byte(kind: u8) -> bool {
    kind == STR_RAW || kind == BYTE_STR_RAW || kind == C_STR_RAW
}

#[derive(Debug, PartialEq)]
pub struct Parts<'a> {
    pub kind: u8,
    pub hashes: u8,
    pub text: &'a str,
    pub suffix: Option<&'a str>,
}

fn parts<'a>(kind: u8, hashes: u8, text: &'a str, suffix: &'a str) -> Parts<'a> {
    Parts {
        kind,
        hashes,
        text,
        suffix: if suffix.is_empty() { None } else { Some(suffix) },
    }
}

/// The prefixes of the quoted forms, their kinds and whether they are raw,
/// in the order they are tried.
const QUOTED: [(&str, u8, bool); 8] = [
    ("b'", BYTE, false),
    ("'", CHAR, false),
    ("\"", STR, false),
    ("b\"", BYTE_STR, false),
    ("c\"", C_STR, false),
    ("r", STR_RAW, true),
    ("br", BYTE_STR_RAW, true),
    ("cr", C_STR_RAW, true),
];

/// Takes the source form of a literal apart. Plain loops over the bytes:
/// cargo compiles this crate at opt-level 0, where every iterator adapter
/// and closure is code of its own.
pub fn split(source: &str) -> Parts<'_> {
    let mut i = 0;
    while i < QUOTED.len() {
        let (prefix, kind, raw) = QUOTED[i];
        if source.len() >= prefix.len() && &source.as_bytes()[..prefix.len()] == prefix.as_bytes() {
            if let Some(p) = split_quoted(&source[prefix.len()..], kind, raw) {
                return p;
            }
        }
        i += 1;
    }
    match split_number(source) {
        Some(p) => p,
        None => parts(OTHER, 0, source, ""),
    }
}

/// `rest` follows the prefix: for a raw kind the `#` run and the opening
/// quote, for the others the text. The closing quote is the last one, since
/// a suffix holds no quote.
fn split_quoted(rest: &str, kind: u8, raw: bool) -> Option<Parts<'_>> {
    let quote = if kind == BYTE || kind == CHAR { b'\'' } else { b'"' };
    let b = rest.as_bytes();
    let mut start = 0;
    if raw {
        while start < b.len() && b[start] == b'#' {
            start += 1;
        }
        if start == b.len() || b[start] != b'"' {
            return None;
        }
        start += 1;
    }
    let hashes = if raw { start - 1 } else { 0 };
    let mut close = b.len();
    while close > start && b[close - 1] != quote {
        close -= 1;
    }
    if close == start {
        return None;
    }
    let close = close - 1;
    let mut after = close + 1;
    while after < close + 1 + hashes {
        if after == b.len() || b[after] != b'#' {
            return None;
        }
        after += 1;
    }
    if hashes > u8::MAX as usize {
        return None;
    }
    Some(parts(kind, hashes as u8, &rest[start..close], &rest[after..]))
}

/// The end of the run of digits (and `_`) of `b` from `i`; hexadecimal
/// digits too when `hex`.
fn digits(b: &[u8], mut i: usize, hex: bool) -> usize {
    while i < b.len() && (b[i].is_ascii_digit() || b[i] == b'_' || (hex && b[i].is_ascii_hexdigit())) {
        i += 1;
    }
    i
}

/// A number: an optional minus, digits in its base, for a decimal number an
/// optional fraction and exponent (which make it a float), then the suffix.
fn split_number(source: &str) -> Option<Parts<'_>> {
    let b = source.as_bytes();
    let mut i = if !b.is_empty() && b[0] == b'-' { 1 } else { 0 };
    if i == b.len() || !b[i].is_ascii_digit() {
        return None;
    }
    let radix = if b[i] == b'0' && i + 1 < b.len() { b[i + 1] } else { 0 };
    let mut kind = INTEGER;
    if radix == b'x' || radix == b'o' || radix == b'b' {
        i = digits(b, i + 2, radix == b'x');
    } else {
        i = digits(b, i, false);
        // A fraction: `.` not followed by another `.` or an identifier.
        if i < b.len() && b[i] == b'.' {
            let starts_name = i + 1 < b.len() && (b[i + 1] == b'.' || b[i + 1] == b'_' || b[i + 1].is_ascii_alphabetic());
            if !starts_name {
                kind = FLOAT;
                i = digits(b, i + 1, false);
            }
        }
        if i < b.len() && (b[i] == b'e' || b[i] == b'E') {
            let mut j = i + 1;
            if j < b.len() && (b[j] == b'+' || b[j] == b'-') {
                j += 1;
            }
            let end = digits(b, j, false);
            let mut k = j;
            while k < end && b[k] == b'_' {
                k += 1;
            }
            if k < end {
                kind = FLOAT;
                i = end;
            }
        }
    }
    Some(parts(kind, 0, &source[..i], &source[i..]))
}

/// The source form of a literal from its parts.
pub fn join(p: &Parts<'_>) -> String {
    let (prefix, quote) = match p.kind {
        BYTE => ("b", "'"),
        CHAR => ("", "'"),
        STR => ("", "\""),
        STR_RAW => ("r", "\""),
        BYTE_STR => ("b", "\""),
        BYTE_STR_RAW => ("br", "\""),
        C_STR => ("c", "\""),
        C_STR_RAW => ("cr", "\""),
        _ => ("", ""),
    };
    // Only the raw forms carry their `#` count.
    let hashes = if has_count_byte(p.kind) { p.hashes } else { 0 };
    let mut source = String::new();
    source.push_str(prefix);
    let mut i = 0;
    while i < hashes {
        source.push('#');
        i += 1;
    }
    source.push_str(quote);
    source.push_str(p.text);
    source.push_str(quote);
    let mut i = 0;
    while i < hashes {
        source.push('#');
        i += 1;
    }
    if let Some(suffix) = p.suffix {
        source.push_str(suffix);
    }
    source
}

#[cfg(test)]
mod tests {
    use super::*;

    #[test]
    fn splits_every_form_and_joins_it_back() {
        let cases: &[(&str, u8, u8, &str, Option<&str>)] = &[
            ("b'a'", BYTE, 0, "a", None),
            ("'\\''", CHAR, 0, "\\'", None),
            ("'x'suf", CHAR, 0, "x", Some("suf")),
            ("\"a \\\" b\"", STR, 0, "a \\\" b", None),
            ("\"\"", STR, 0, "", None),
            ("r\"x\"", STR_RAW, 0, "x", None),
            ("r##\"a \"# b\"##", STR_RAW, 2, "a \"# b", None),
            ("b\"by\"", BYTE_STR, 0, "by", None),
            ("br#\"q\"#", BYTE_STR_RAW, 1, "q", None),
            ("c\"c\"", C_STR, 0, "c", None),
            ("cr\"c\"", C_STR_RAW, 0, "c", None),
            ("1", INTEGER, 0, "1", None),
            ("-17i64", INTEGER, 0, "-17", Some("i64")),
            ("1_000usize", INTEGER, 0, "1_000", Some("usize")),
            ("0xffu8", INTEGER, 0, "0xff", Some("u8")),
            ("0x1f32", INTEGER, 0, "0x1f32", None),
            ("0b1010", INTEGER, 0, "0b1010", None),
            ("1f32", INTEGER, 0, "1", Some("f32")),
            ("1.5", FLOAT, 0, "1.5", None),
            ("2.", FLOAT, 0, "2.", None),
            ("1e10", FLOAT, 0, "1e10", None),
            ("2.5E-3f64", FLOAT, 0, "2.5E-3", Some("f64")),
            ("1em", INTEGER, 0, "1", Some("em")),
            ("true", OTHER, 0, "true", None),
        ];
        for &(source, kind, hashes, text, suffix) in cases {
            let p = split(source);
            assert_eq!(p, Parts { kind, hashes, text, suffix }, "{}", source);
            assert_eq!(join(&p), source);
        }
    }
}
