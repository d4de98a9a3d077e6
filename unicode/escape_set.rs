// Prints, one range a line ("lo hi" in hexadecimal), every character that the
// standard library's char escape_debug writes as \u{..}: the characters that are
// not printable or that extend a grapheme (above U+02FF).
fn main() {
    let mut start: Option<u32> = None;
    let mut last = 0u32;
    for cp in 0..=0x10FFFFu32 {
        let escaped = match char::from_u32(cp) {
            Some(c) => c.escape_debug().to_string().starts_with("\\u"),
            None => false,
        };
        if escaped {
            if start.is_none() {
                start = Some(cp);
            }
            last = cp;
        } else if let Some(s) = start.take() {
            println!("{:x} {:x}", s, last);
        }
    }
    if let Some(s) = start {
        println!("{:x} {:x}", s, last);
    }
}
