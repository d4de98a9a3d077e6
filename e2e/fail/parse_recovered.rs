// rustc hands a derive only definitions that it parsed, but after a syntax
// error it recovers and still expands the derives of the definition, with the
// tokens as written. The derive then reports the first departure from the
// grammar itself, after rustc's own errors: leftover tokens in a bracket, a
// parenthesis and a brace group, and other departures that name what was
// expected.
use zarn_derive::Viradedi;

#[derive(Viradedi)]
struct Attribute { #[zarn b] a: u8 }

#[derive(Viradedi)]
struct Length { a: [u8; 3 3] }

#[derive(Viradedi)]
struct Call { a: [u8; f(1 2)] }

#[derive(Viradedi)]
struct Literal { a: [u8; S { a: 1 b }] }

#[derive(Viradedi)]
struct Comma { a: u8 b: u8 }

#[derive(Viradedi)]
struct Double { a: u8,, }

#[derive(Viradedi)]
struct Open { a: Vec<u8 }

#[derive(Viradedi)]
struct Tuple(u8 u16);

#[derive(Viradedi)]
enum Variants { A B }

//~ ERROR 10:27: expected one of `(`, `::`, `=`, `[`, `]`, or `{`, found `b`
//~ ERROR 13:27: expected one of `.`, `?`, `]`, or an operator, found `3`
//~ ERROR 16:27: expected one of `)`, `,`, `.`, `?`, or an operator, found `2`
//~ ERROR 19:35: expected one of `,`, `.`, `?`, `}`, or an operator, found `b`
//~ ERROR 22:21: expected `,`, or `}`, found `b`
//~ ERROR 25:23: expected identifier, found `,`
//~ ERROR 28:25: expected one of `!`, `(`, `+`, `,`, `::`, `<`, or `>`, found `}`
//~ ERROR 31:17: expected one of `!`, `(`, `)`, `+`, `,`, `::`, or `<`, found `u16`
//~ ERROR 34:19: expected one of `(`, `,`, `=`, `{`, or `}`, found `B`
//~ ERROR 10:27: unexpected token, expected `]`
//~ ERROR 13:27: unexpected token, expected `]`
//~ ERROR 16:27: unexpected token, expected `)`
//~ ERROR 19:35: unexpected token, expected `}`
//~ ERROR 22:22: expected `,`
//~ ERROR 25:23: expected identifier
//~ ERROR 28:25: unexpected end of input, expected `,` or `>`
//~ ERROR 31:17: expected `,`
//~ ERROR 34:19: expected `,`

fn main() {}
