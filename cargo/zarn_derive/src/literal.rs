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

/// Takes the source form of a literal apart.
pub fn split(source: &str) -> Parts<'_> {
    let quoted = [
        ("b'", BYTE, false),
        ("'", CHAR, false),
        ("\"", STR, false),
        ("b\"", BYTE_STR, false),
        ("c\"", C_STR, false),
        ("r", STR_RAW, true),
        ("br", BYTE_STR_RAW, true),
        ("cr", C_STR_RAW, true),
    ];
    for &(prefix, kind, raw) in quoted.iter() {
        if let Some(rest) = source.strip_prefix(prefix) {
            if let Some(p) = split_quoted(rest, kind, raw) {
                return p;
            }
        }
    }
    split_number(source).unwrap_or_else(|| parts(OTHER, 0, source, ""))
}

/// `rest` follows the prefix: for a raw kind the `#` run and the opening
/// quote, for the others the text. The closing quote is the last one, since
/// a suffix holds no quote.
fn split_quoted(rest: &str, kind: u8, raw: bool) -> Option<Parts<'_>> {
    let quote = if kind == BYTE || kind == CHAR { '\'' } else { '"' };
    let (hashes, body) = if raw {
        let n = rest.bytes().take_while(|&b| b == b'#').count();
        let body = rest[n..].strip_prefix('"')?;
        (n, body)
    } else {
        (0, rest)
    };
    let close = body.rfind(quote)?;
    let after = &body[close + 1..];
    if after.len() < hashes || !after.as_bytes()[..hashes].iter().all(|&b| b == b'#') {
        return None;
    }
    let hashes = u8::try_from(hashes).ok()?;
    Some(parts(kind, hashes, &body[..close], &after[hashes as usize..]))
}

/// A number: an optional minus, digits in its base, for a decimal number an
/// optional fraction and exponent (which make it a float), then the suffix.
fn split_number(source: &str) -> Option<Parts<'_>> {
    let b = source.as_bytes();
    let mut i = if b.first() == Some(&b'-') { 1 } else { 0 };
    if !b.get(i)?.is_ascii_digit() {
        return None;
    }
    let radix_digits: Option<fn(u8) -> bool> = match (b.get(i), b.get(i + 1)) {
        (Some(b'0'), Some(b'x')) => Some(|c: u8| c.is_ascii_hexdigit() || c == b'_'),
        (Some(b'0'), Some(b'o')) | (Some(b'0'), Some(b'b')) => {
            Some(|c: u8| c.is_ascii_digit() || c == b'_')
        }
        _ => None,
    };
    let decimal = |c: &u8| c.is_ascii_digit() || *c == b'_';
    let mut kind = INTEGER;
    if let Some(digit) = radix_digits {
        i += 2;
        i += b[i..].iter().take_while(|&&c| digit(c)).count();
    } else {
        i += b[i..].iter().take_while(|c| decimal(c)).count();
        // A fraction: `.` not followed by another `.` or an identifier.
        if b.get(i) == Some(&b'.') {
            let next = b.get(i + 1);
            let starts_name = next.map_or(false, |&c| c == b'.' || c == b'_' || c.is_ascii_alphabetic());
            if !starts_name {
                kind = FLOAT;
                i += 1;
                i += b[i..].iter().take_while(|c| decimal(c)).count();
            }
        }
        if matches!(b.get(i), Some(b'e') | Some(b'E')) {
            let mut j = i + 1;
            if matches!(b.get(j), Some(b'+') | Some(b'-')) {
                j += 1;
            }
            let digits = b[j.min(b.len())..].iter().take_while(|c| decimal(c)).count();
            if b[j.min(b.len())..j.min(b.len()) + digits].iter().any(|c| c.is_ascii_digit()) {
                kind = FLOAT;
                i = j + digits;
            }
        }
    }
    Some(parts(kind, 0, &source[..i], &source[i..]))
}

/// The source form of a literal from its parts.
pub fn join(p: &Parts<'_>) -> String {
    let hashes = "#".repeat(p.hashes as usize);
    let suffix = p.suffix.unwrap_or("");
    let t = p.text;
    match p.kind {
        BYTE => format!("b'{}'{}", t, suffix),
        CHAR => format!("'{}'{}", t, suffix),
        STR => format!("\"{}\"{}", t, suffix),
        STR_RAW => format!("r{h}\"{}\"{h}{}", t, suffix, h = hashes),
        BYTE_STR => format!("b\"{}\"{}", t, suffix),
        BYTE_STR_RAW => format!("br{h}\"{}\"{h}{}", t, suffix, h = hashes),
        C_STR => format!("c\"{}\"{}", t, suffix),
        C_STR_RAW => format!("cr{h}\"{}\"{h}{}", t, suffix, h = hashes),
        _ => format!("{}{}", t, suffix),
    }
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
