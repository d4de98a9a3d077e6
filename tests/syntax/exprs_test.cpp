// Expressions, statements, patterns and nested items: what must parse and
// print back, the shape of precedence and restrictions, and errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/syntax/exprs_support.hpp"

namespace zarn_derive::exprs_test {
namespace {

// Parses, prints, parses the print and prints again: both prints agree, and
// unless `exact` is false (inputs whose tokens are split, `&&x`, `x.0.1`) the
// print is the input's own tokens.
void expect_round_trip(Parsed (*parse)(std::string_view), const char* text, bool exact = true) {
  SCOPED_TRACE(text);
  Parsed first;
  // Bad tokens arrive as a thrown LexError, not through Parsed::error. Catching it here fails this
  // one text with a clear message; uncaught, it would end the whole test and the remaining texts
  // would not run.
  try {
    first = parse(text);
  } catch (const LexError& e) {
    FAIL() << "the input does not lex: " << e.detail();
  }
  // A fatal assertion returns from this helper only, so a caller's loop still goes on to its next
  // text.
  ASSERT_TRUE(first.node) << first.error;
  std::string print = printed(*first.node);
  if (exact) {
    // Compares token texts, not source strings, so blanks in the input do not matter. A token the
    // parser splits does matter: `&&` would come back as `& &`, which is why such inputs pass
    // `exact` as false.
    EXPECT_EQ(token_texts(syntax::to_tokens(*first.node)), token_texts(TokenStream::from_str(text)));
  }
  Parsed again;
  try {
    again = parse(print);
  } catch (const LexError& e) {
    FAIL() << "the print does not lex: " << e.detail() << " in " << print;
  }
  ASSERT_TRUE(again.node) << again.error << " in " << print;
  EXPECT_EQ(printed(*again.node), print);
  // Equal prints are not enough: `a + b * c` has the same tokens however it is grouped. Comparing
  // the dumps also catches a reparse that builds a different tree from the same text.
  EXPECT_EQ(dump(*again.node), dump(*first.node));
}

// Each entry must be one complete expression, so statements and items are wrapped in a block to
// get here. An entry whose tokens the parser splits also has to be matched by the exceptions in
// PrintAndReparse, or its token comparison fails.
const char* const kExprs[] = {
    // Literals, paths, operators.
    "1", "-1", "\"s\"", "b'x'", "true", "x", "::a::b", "a::<T>::f", "<T as Tr>::f", "<[u8]>::len",
    "!a", "*p", "&x", "&mut x", "&raw const x", "&raw mut x", "raw", "&raw",
    "a + b * c - d / e % f", "a << b >> c", "a & b | c ^ d", "a && b || c", "a == b", "a != b",
    "a <= b", "a >= b", "a < b", "a > b", "a = b", "a += b", "a <<= b", "a >>= b", "a |= b", "x as u8",
    "x as *const T as usize", "-x as i64", "a..b", "a..", "..b", "..", "a..=b", "..=b",
    "(a..b).len()", "x = ..", "a < b && c > d",
    // Postfix.
    "f()", "f(a, b,)", "a.b", "a.b.c()", "a.f::<T, 'x>(1)", "a[0]", "a?", "a.await", "x.0", "x.0.1.2",
    "f()?.g()[1].h", "m.0 .1",
    // Groups.
    "()", "(a)", "(a,)", "(a, b)", "[]", "[a, b,]", "[0u8; 4]", "[[0; N]; M]",
    // Struct literals.
    "S {}", "S { a: 1, b, ..base }", "S { 0: x, 1: y }", "a::S::<T> { ..Default::default() }",
    "S { #[cfg(x)] a, .. }", "Self { a }",
    // Blocks and control flow.
    "{}", "{ a; b }", "unsafe { f() }", "async {}", "async move { x }", "const { 1 + 1 }",
    "'a: { break 'a 1 }", "if a {} else if b {} else {}", "if let Some(x) = y && x > 1 && let z = w {}",
    "match x { A => 1, B | C if c => {} _ => f(), }", "match x { #[cfg(a)] A => {}, ref r @ 1..=3 => 2 }",
    "loop { break }", "'l: loop { continue 'l }", "while x < 3 { x += 1 }", "while let Some(x) = it.next() {}",
    "'o: for (i, x) in v.iter().enumerate() { break 'o }", "for i in 0.. {}", "return", "return x",
    "break 'a x + 1", "yield x",
    // Closures.
    "|| 1", "|x| x + 1", "|x: u8, (a, b): (u8, u8)| -> u8 { x }", "move |x| x", "async move || {}",
    "for<'a> |x: &'a u8| *x", "|_| ()", "|&x, mut y| x + y", "|| || 1",
    // Macros, attributes, underscore, let-else style destructuring.
    "m!(a b c)", "a::m![1, 2]", "m! { x }", "vec![1; n].len()", "#[attr] x", "_ = f()",
    "(a, b) = (b, a)", "S { x, .. } = s",
    // Types inside expressions.
    "size_of::<[u8; 4]>()", "f::<{ N + 1 }>()", "x as fn(&'a u8) -> &'a u8",
    // Blocks with statements and items.
    "{ let x: u8 = 1; let Some(y) = o else { return }; let (a, b); ; x }",
    "{ fn f<'x, T: Tr>(&'x self, a: &'x T) -> &'x T where T: 'x { a } f(1) }",
    "{ if a { 1 } else { 2 }.to_string(); match x {} - 1 }",
    "{ m!{} m!(); let v = m![]; x }",
    "{ struct S<T>(T) where T: Copy; enum E { A = 1, B(u8), C { x: u8 } } union U { a: u8 } 1 }",
    "{ impl<'a, T> Tr<'a> for S<T> where T: 'a { type X = T; const C: u8 = 1; fn f(&mut self) {} } }",
    "{ unsafe impl Send for S {} impl !Sync for S {} impl S { pub(crate) fn new() -> Self { S } } }",
    "{ trait T: A + 'static where Self: Sized { type I: B = u8; const N: usize; fn f(&self) -> u8; } }",
    "{ unsafe trait U {} auto trait V {} trait A = B + C; }",
    "{ mod m { use super::*; } use a::b::{c, d as e, *}; use ::std; use {x, y::z}; }",
    "{ const _: () = (); static mut S: u8 = 0; type A<T> = Vec<T>; extern crate core as c; }",
    "{ extern \"C\" { fn printf(f: *const u8, ...) -> i32; static X: u8; } }",
    "{ pub const unsafe extern \"C\" fn f() {} async fn g() {} macro_rules! m { () => {} } }",
    "{ fn f(self: Box<Self>, mut a: u8, (b, c): (u8, u8), &d: &u8) {} }",
    "{ #[inline] fn f() {} #[allow(x)] let a = 1; #[cfg(x)] { a } }",
};

TEST(ExprRoundTrip, PrintAndReparse) {
  for (const char* text : kExprs) {
    // The exceptions are found by substring: `x.0.1` picks out `x.0.1.2`, and `&x, mut` picks out
    // the closure `|&x, mut y| x + y`. Both still go through the print and dump comparisons. `m.0
    // .1` stays exact, because its blank already keeps the two indices apart as tokens. A new
    // entry containing either substring would silently lose the token check as well.
    bool exact = std::string_view(text).find("x.0.1") == std::string_view::npos &&
                 std::string_view(text).find("&x, mut") == std::string_view::npos;
    expect_round_trip(expr_of, text, exact);
  }
}

TEST(ExprRoundTrip, SplitTokens) {
  // `&&` is two borrows; `x.0.1` is two tuple indices.
  expect_round_trip(expr_of, "&&x", false);
  // The position decides how `&&` is read. With no operand to its left it becomes two nested
  // borrows; in `a && b` it stays one binary operator. `a & &b` differs from that only by the
  // blank, yet gives a binary `&` whose right side is a borrow.
  EXPECT_EQ(dump(*expr_of("&&x").node), "ExprRef(& ExprRef(& x))");
  EXPECT_EQ(dump(*expr_of("x.0.1").node), "ExprField(ExprField(x . 0) . 1)");
  EXPECT_EQ(dump(*expr_of("a && b").node), "ExprBinary(a && b)");
  EXPECT_EQ(dump(*expr_of("a & &b").node), "ExprBinary(a & ExprRef(& b))");
}

// `tree` is the exact output of dump(). Paths appear as bare text and other nodes carry their
// kind, so in `b + 1` the `b` stands alone while the 1 shows as `ExprLit(1)`.
struct ShapeCase {
  const char* text;
  const char* tree;
};

// The nesting in the expected text is the grouping: `a - b - c` groups to the left, `a = b = c` to
// the right, and postfix binds tighter than a prefix operator, so `!a?` negates the result of
// `a?`. In the head of `if`, `match` and `for`, `S {` is a path followed by the body, not a struct
// literal; parentheses or a match arm lift that. At the start of a statement a block-like
// expression ends before `- 1` or `(a)`, but a following `.f()` still continues it.
const ShapeCase kShapes[] = {
    {"a + b * c", "ExprBinary(a + ExprBinary(b * c))"},
    {"a * b + c", "ExprBinary(ExprBinary(a * b) + c)"},
    {"a - b - c", "ExprBinary(ExprBinary(a - b) - c)"},
    {"a = b = c", "ExprAssign(a = ExprAssign(b = c))"},
    {"a += b - c", "ExprAssign(a += ExprBinary(b - c))"},
    {"-a.b()", "ExprUnary(- ExprMethodCall(a . b CallArgs()))"},
    {"!a?", "ExprUnary(! ExprTry(a ?))"},
    {"-x as u8", "ExprCast(ExprUnary(- x) as u8)"},
    {"a as u8 + b", "ExprBinary(ExprCast(a as u8) + b)"},
    {"a as u8 > b", "ExprBinary(ExprCast(a as u8) > b)"},
    {"&raw const x", "ExprRef(& raw const x)"},
    {"&mut *x", "ExprRef(& mut ExprUnary(* x))"},
    {"..=b", "ExprRange(..= b)"},
    {"a..b + 1", "ExprRange(a .. ExprBinary(b + ExprLit(1)))"},
    {"x = a..", "ExprAssign(x = ExprRange(a ..))"},
    {"a || b && c", "ExprBinary(a || ExprBinary(b && c))"},
    {"a == b && c", "ExprBinary(ExprBinary(a == b) && c)"},
    {"a | b ^ c & d", "ExprBinary(a | ExprBinary(b ^ ExprBinary(c & d)))"},
    {"a << 1 + 2", "ExprBinary(a << ExprBinary(ExprLit(1) + ExprLit(2)))"},
    {"x.0.1", "ExprField(ExprField(x . 0) . 1)"},
    {"f(a)[i].g::<T>()", "ExprMethodCall(ExprIndex(ExprCall(f CallArgs(a)) IndexArg(i)) . g :: AngleArgs(< T >) CallArgs())"},
    {"|x| x + 1", "ExprClosure(ClosureParams(| ClosureParam(PatIdent(x)) |) ExprBinary(x + ExprLit(1)))"},
    {"return a + b", "ExprReturn(return ExprBinary(a + b))"},
    {"if let Some(x) = y && x > 1 {}",
     "ExprIf(if ExprBinary(ExprLet(let PatTupleStruct(Some PatTupleFields(PatIdent(x))) = y) && ExprBinary(x > ExprLit(1))) "
     "Block())"},
    {"if let A | B = e {}", "ExprIf(if ExprLet(let PatOr(PatIdent(A) | PatIdent(B)) = e) Block())"},
    {"if x == S {}", "ExprIf(if ExprBinary(x == S) Block())"},
    {"match S { _ => S {} }",
     "ExprMatch(match S MatchArms(MatchArm(PatWild(_) => ExprStruct(S StructBody()))))"},
    {"for x in S {}", "ExprFor(for PatIdent(x) in S Block())"},
    {"for i in 0.. {}", "ExprFor(for PatIdent(i) in ExprRange(ExprLit(0) ..) Block())"},
    {"(S {})", "ExprParen(ExprStruct(S StructBody()))"},
    {"'a: loop { break 'a 1 }",
     "ExprLoop(Label(Lifetime(' a) :) loop Block(StmtExpr(ExprBreak(break Lifetime(' a) ExprLit(1)))))"},
    {"{ if S {} {} }", "ExprBlock(Block(StmtExpr(ExprIf(if S Block())) StmtExpr(ExprBlock(Block()))))"},
    {"{ match x {} - 1 }",
     "ExprBlock(Block(StmtExpr(ExprMatch(match x MatchArms())) StmtExpr(ExprUnary(- ExprLit(1)))))"},
    {"{ {} (a) }", "ExprBlock(Block(StmtExpr(ExprBlock(Block())) StmtExpr(ExprParen(a))))"},
    {"{ if a {} else {}.f() }",
     "ExprBlock(Block(StmtExpr(ExprMethodCall(ExprIf(if a Block() else ExprBlock(Block())) . f CallArgs()))))"},
    {"{ m! {} .f(); m!(x) }",
     "ExprBlock(Block(StmtExpr(ExprMethodCall(ExprMacro(MacroCall(m ! raw{{}})) . f CallArgs()) ;) "
     "StmtMacro(MacroCall(m ! raw{(x)}))))"},
    {"match x { 1 | 2 => {} -1..=5 | 'a'..='z' => a, S { x: 1, ref mut y, .. } => b }",
     "ExprMatch(match x MatchArms(MatchArm(PatOr(PatLit(1) | PatLit(2)) => ExprBlock(Block())) "
     "MatchArm(PatOr(PatRange(PatLit(- 1) ..= PatLit(5)) | PatRange(PatLit('a') ..= PatLit('z'))) => a ,) "
     "MatchArm(PatStruct(S PatStructFields(PatField(x : PatLit(1)) , PatField(PatIdent(ref mut y)) , PatRest(..))) "
     "=> b)))"},
    {"match v { [a, .., z] => 1, [x @ 1.., rest @ ..] => 2, &&(ref a, _) => 3, box b => 4 }",
     "ExprMatch(match v MatchArms(MatchArm(PatSlice(PatIdent(a) , PatRest(..) , PatIdent(z)) => ExprLit(1) ,) "
     "MatchArm(PatSlice(PatIdent(x @ PatRange(PatLit(1) ..)) , PatIdent(rest @ PatRest(..))) => ExprLit(2) ,) "
     "MatchArm(PatRef(& PatRef(& PatTuple(PatIdent(ref a) , PatWild(_)))) => ExprLit(3) ,) "
     "MatchArm(PatBox(box PatIdent(b)) => ExprLit(4))))"},
    {"match p { <T as Tr>::C => 1, ..=9 => 2, m!() => 3, const { 1 } => 4 }",
     "ExprMatch(match p MatchArms(MatchArm(PatPath(<T as Tr>::C) => ExprLit(1) ,) "
     "MatchArm(PatRange(..= PatLit(9)) => ExprLit(2) ,) MatchArm(PatMacro(MacroCall(m ! raw{()})) => ExprLit(3) ,) "
     "MatchArm(PatConstBlock(const Block(StmtExpr(ExprLit(1)))) => ExprLit(4))))"},
    {"{ fn f(&'x mut self) {} }",
     "ExprBlock(Block(ItemFn(fn f FnParams(SelfParam(& Lifetime(' x) mut self)) Block())))"},
};

TEST(ExprShape, PrecedenceAndRestrictions) {
  for (const ShapeCase& c : kShapes) {
    SCOPED_TRACE(c.text);
    Parsed p = expr_of(c.text);
    // Guards the dereference in the comparison that follows. Being fatal, it also ends the test,
    // so the rows after a text that fails to parse are not checked in that run.
    ASSERT_TRUE(p.node) << p.error;
    EXPECT_EQ(dump(*p.node), c.tree);
  }
}

// `error` is the whole string built by finish(): the message, ` @ `, then the position or
// `call-site`.
struct ErrorCase {
  const char* text;
  const char* error;
};

// Lines count from 1 and columns from 0: in `a b` the stray `b` is at 1:2. For chained operators
// the second one is blamed, so `a == b == c` reports 1:7. Input that ends at the top level has no
// location and shows `call-site`, while input that ends inside a group is reported at the closing
// delimiter: `{ let x = 1 }` gives 1:12. In `a as u8 < b` the `<` opens generic arguments of the
// type, hence the demand for `,` or `>`.
const ErrorCase kErrors[] = {
    {"", "unexpected end of input, expected expression @ call-site"},
    {"a +", "unexpected end of input, expected expression @ call-site"},
    {"a b", "unexpected token @ 1:2"},
    {"a == b == c", "comparison operators cannot be chained @ 1:7"},
    {"a < b > c", "comparison operators cannot be chained @ 1:6"},
    {"a..b..c", "range operators cannot be chained @ 1:4"},
    {"a as u8 < b", "unexpected end of input, expected `,` or `>` @ call-site"},
    {"let x = 1", "expected expression, found `let` statement @ 1:0"},
    {"(let x = 1)", "expected expression, found `let` statement @ 1:1"},
    {"f(a b)", "unexpected token, expected `)` @ 1:4"},
    {"x.f::<T>", "unexpected end of input, expected `(` @ call-site"},
    {"x.0u8", "expected field name or tuple index @ 1:2"},
    {"if a { 1 } else 2", "expected `{` @ 1:16"},
    {"match x { A => 1 B => 2 }", "expected `,` @ 1:17"},
    {"{ a b }", "expected `;` @ 1:4"},
    {"{ let x = 1 }", "unexpected end of input, expected `;` @ 1:12"},
    {"S { a: 1 b }", "unexpected token, expected `}` @ 1:9"},
    {"'a: x", "expected `loop`, `while`, `for` or a block after a label @ 1:4"},
    {"|x| -> u8 x", "expected `{` @ 1:10"},
    {"a...b", "unexpected token @ 1:1"},
    {"match x { => 1 }", "expected pattern @ 1:10"},
    {"{ fn f(a b) {} }", "unexpected token, expected `)` @ 1:9"},
    {"{ pub let x = 1; }", "expected item @ 1:6"},
    {"{ impl A for B }", "unexpected end of input, expected `{` @ 1:15"},
    {"{ use a::; }", "expected identifier @ 1:9"},
    {"(a b)", "unexpected token, expected `)` @ 1:3"},
    {"[a; 1 2]", "unexpected token, expected `]` @ 1:6"},
    {"{ #![a] x; #![b] }", "expected expression @ 1:11"},
    {"match x { ref 1 => 2 }", "expected identifier @ 1:14"},
    {"match x { S { a: } => 1 }", "unexpected end of input, expected pattern @ 1:17"},
    {"match x { a..=, }", "expected range pattern bound @ 1:14"},
    {"{ let = 1; }", "expected pattern @ 1:6"},
    {"{ struct S { a } }", "unexpected end of input, expected `:` @ 1:15"},
    // Nested structs, enums and unions read with the derive input's grammar.
    {"{ enum E { A B } }", "expected `,` @ 1:13"},
    {"{ struct fn; }", "expected identifier @ 1:9"},
    {"{ enum E { A(u8) B } }", "expected `,` @ 1:17"},
    {"{ union U(u8); }", "expected curly braces @ 1:9"},
    {"{ trait T { fn f() } }", "unexpected end of input, expected `;` or `{` @ 1:19"},
    {"|x x| x", "expected `|` @ 1:3"},
    {"{ let x = 1 else 2; }", "expected `{` @ 1:17"},
};

TEST(ExprErrors, OneErrorAtTheOffendingToken) {
  for (const ErrorCase& c : kErrors) {
    SCOPED_TRACE(c.text);
    Parsed p = expr_of(c.text);
    EXPECT_FALSE(p.node);
    // Compares the complete string, so a change in wording or a shift of one column fails the row.
    EXPECT_EQ(p.error, c.error);
  }
}

TEST(ExprNesting, DeepNestingIsAnErrorNotACrash) {
  // Far deeper than any thread's stack allows.
  for (std::string_view unit : {"(", "{", "[", "-", "|x| ", "&", ".. ", "!", "return "}) {
    // Only the three bracket units need closing again to keep the text balanced. The others are
    // prefixes, which nest to the right and need just the final `x` as their operand.
    bool group = unit == "(" || unit == "{" || unit == "[";
    int depth = 100000;
    std::string text;
    // Copies are joined directly, so the trailing blank in some units matters: without it `|x|`
    // twice would read `|x||x|`, with a `||` token in the middle, and `return` twice would become
    // one identifier.
    for (int i = 0; i < depth; ++i) text += unit;
    text += "x";
    if (group) {
      char close = unit == "(" ? ')' : unit == "{" ? '}' : ']';
      text += std::string(static_cast<size_t>(depth), close);
    }
    SCOPED_TRACE(unit);
    Parsed p = expr_of(text);
    EXPECT_FALSE(p.node);
    // Looks for the message alone, because the position where the limit is hit differs from unit
    // to unit. The error has to come back as a parse result: expr_of does not catch a LexError, so
    // one thrown for deep input would fail the test.
    EXPECT_NE(p.error.find("nesting too deep"), std::string::npos) << p.error;
  }
  // Patterns and nested items too.
  std::string pat = "match x { " + std::string(100000, '&') + "y => 1 }";
  // One arm whose pattern is 100000 borrows deep, so the limit must also hold while patterns are
  // read, not only expressions.
  EXPECT_NE(expr_of(pat).error.find("nesting too deep"), std::string::npos);
  std::string items;
  // Each module opens inside the previous one and the closers follow together, giving 100000
  // nested item lists. They go through file_of, so the depth is met by the item grammar without an
  // enclosing expression.
  for (int i = 0; i < 100000; ++i) items += "mod m { ";
  items += std::string(100000, '}');
  EXPECT_NE(file_of(items).error.find("nesting too deep"), std::string::npos);
}

// Replaces each identifier `__f`, in order, by the next of `fragments` inside
// an invisible group (as macro expansion hands fragments over).
std::vector<TokenTree> substitute(std::vector<TokenTree> trees, const std::vector<std::string_view>& fragments,
                                  size_t& next) {
  // `next` is shared by reference with the recursive calls, so placeholders are numbered in text
  // order across all group levels. With two fragments, `(__f) + __f` puts the first inside the
  // parentheses and the second after the plus.
  for (TokenTree& t : trees) {
    if (t.is_ident("__f")) {
      // at() throws std::out_of_range when the text has more placeholders than fragments; surplus
      // fragments go unnoticed. The inserted group is not searched again, so an `__f` inside a
      // fragment would stay as it is.
      t = Group(Delimiter::None, TokenStream::from_str(fragments.at(next++)));
    } else if (t.is_group()) {
      // The group is rebuilt around its substituted contents, keeping its delimiter.
      Group g(t.group().delimiter(),
              TokenStream::from_trees(substitute(t.group().stream().trees(), fragments, next)));
      // The constructor is given only a delimiter and a stream, so the original open, close and
      // whole spans are copied over by hand. Without this, errors inside a rewritten group could
      // not point at the original text.
      g.set_spans(t.group().span_open(), t.group().span_close(), t.group().span());
      t = g;
    }
  }
  return trees;
}

TokenStream with_fragments(std::string_view text, const std::vector<std::string_view>& fragments) {
  // The count starts at zero for every text, so each case numbers its fragments afresh.
  size_t next = 0;
  return TokenStream::from_trees(substitute(TokenStream::from_str(text).into_trees(), fragments, next));
}

TEST(ExprInvisibleGroups, WholeFragmentsStayOneOperand) {
  struct Case {
    const char* text;
    std::vector<std::string_view> fragments;
    const char* tree;
  };
  // The invisible group keeps a fragment together: `a + b` put into `__f * c` is multiplied as a
  // whole, where the bare tokens would give `a + (b * c)`. The wrapper node follows the position:
  // ExprGroup for an expression, TypeGroup after `as`, PatGroup in a pattern. A grouped path can
  // still start a struct literal. `a +` is no complete expression, so its tokens are read in line
  // with the `b` that follows.
  const Case cases[] = {
      {"__f * c", {"a + b"}, "ExprBinary(ExprGroup(ExprBinary(a + b)) * c)"},
      {"-__f.f()", {"x"}, "ExprUnary(- ExprMethodCall(ExprGroup(x) . f CallArgs()))"},
      {"__f { x: 1 }", {"a::S"}, "ExprStruct(ExprGroup(a::S) StructBody(FieldValue(x : ExprLit(1))))"},
      {"x as __f", {"u8"}, "ExprCast(x as TypeGroup(u8))"},
      // Not a whole expression: read as if unwrapped.
      {"__f b", {"a +"}, "ExprBinary(a + b)"},
      {"match x { __f | None => 1 }", {"Some(1)"},
       "ExprMatch(match x MatchArms(MatchArm(PatOr(PatGroup(PatTupleStruct(Some PatTupleFields(PatLit(1)))) | "
       "PatIdent(None)) => ExprLit(1))))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Calls the parser directly, since expr_of takes source text and an invisible group cannot be
    // written there.
    ParseResult<syntax::NodePtr> r = syntax::parse_expr(with_fragments(c.text, c.fragments));
    ASSERT_TRUE(r.ok()) << r.error().display();
    EXPECT_EQ(dump(*r.value()), c.tree);
  }
}

TEST(ExprItems, TraitOfAnImplIsAPath) {
  Parsed p = expr_of("{ impl<T> Tr<T> for S<T> {} impl S {} }");
  ASSERT_TRUE(p.node) << p.error;
  // The outer braces parse to an ExprBlock, whose Block child holds the items.
  const syntax::Node* block = p.node->find(syntax::NodeKind::Block);
  ASSERT_TRUE(block);
  std::vector<const syntax::Node*> impls = block->find_all(syntax::NodeKind::ItemImpl);
  ASSERT_EQ(impls.size(), 2u);
  ASSERT_TRUE(impls[0]->find(syntax::NodeKind::Path));
  EXPECT_EQ(dump(*impls[0]->find(syntax::NodeKind::Path)), "Tr<T>");
  // The count is one because find_all does not descend: the arguments inside `Tr<T>` and `S<T>`
  // are left out, and the trait itself is a Path, not a TypePath.
  EXPECT_EQ(impls[0]->find_all(syntax::NodeKind::TypePath).size(), 1u);  // S<T>
  // An impl without a trait has only the type it is for, so a missing Path child is what tells the
  // two forms apart.
  EXPECT_FALSE(impls[1]->find(syntax::NodeKind::Path));
  EXPECT_TRUE(impls[1]->find(syntax::NodeKind::TypePath));
  // A qualified path is valid as a type but not as the trait of an impl. The error points at its
  // `<`, column 7, not at the `for` that reveals the mistake.
  EXPECT_EQ(expr_of("{ impl <T as Tr>::A for S {} }").error, "expected a trait path before `for` @ 1:7");
}

// Collects what the walk's two hooks are offered.
class HookRecorder : public syntax::Visitor {
 public:
  std::vector<std::string> lifetimes, type_paths;
  void visit_lifetime(const syntax::Node& node) override {
    // Child 0 of a lifetime is the apostrophe and child 1 the identifier, so `'a` is recorded as
    // `a`.
    lifetimes.push_back(node.children[1].ident().to_string());
    walk_children(node);
  }
  void visit_type_path(const syntax::Node& node) override {
    type_paths.push_back(dump(node));
    // Overriding a hook replaces the default step, so the walk has to be continued by hand.
    // Without this call nothing nested in a type path would be seen, such as the `'g` in `J<'g>`.
    // Recording first puts an outer path ahead of its arguments.
    walk_children(node);
  }
};

// An empty list gives an empty string, which is how the cases below state that a hook was not
// called.
std::string joined(const std::vector<std::string>& v) {
  std::string out;
  for (const std::string& s : v) out += (out.empty() ? "" : " ") + s;
  return out;
}

TEST(ExprWalk, LifetimesAndTypesInsideExpressionsReachTheHooks) {
  struct Case {
    const char* text;
    const char* lifetimes;
    const char* type_paths;
  };
  // Names are listed in source order with repeats: the label, `break` and `continue` of the first
  // row give `a a a`. Only types count as type paths, so the trait in `<G as Tr<'f>>::X`, the
  // expression `H::Y`, struct literal names and pattern paths are absent. Macro and attribute
  // arguments stay raw tokens, and the lifetimes in them are therefore not reported.
  const Case cases[] = {
      {"'a: loop { break 'a; continue 'a }", "a a a", ""},
      {"{ fn f<'b>(&'b self, x: &'b T) where 'b: 'c {} }", "b b b b c", "T"},
      {"for<'d> |y: &'d U| y", "d d", "U"},
      {"{ let a: A = x as B; |p: C| p; f::<D>(); S::<E> {}; x.m::<'e, F>() }", "e", "A B C D E F"},
      {"<G as Tr<'f>>::X + H::Y", "f", "G"},
      {"{ m!('z T); let _ = n!['y]; #[a('x)] V }", "", ""},
      {"{ impl<'g> Tr<I> for J<'g> {} }", "g g", "I J<'g>"},
      {"match x { K::A => 1, L { .. } => 2, M(_) => 3 }", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Parsed p = expr_of(c.text);
    ASSERT_TRUE(p.node) << p.error;
    // A fresh recorder for each case, because its lists only grow.
    HookRecorder r;
    r.visit(*p.node);
    EXPECT_EQ(joined(r.lifetimes), c.lifetimes);
    EXPECT_EQ(joined(r.type_paths), c.type_paths);
  }
}

TEST(FileParse, InnerAttributesThenItems) {
  Parsed p = file_of("#![allow(x)] //! doc\nuse a::b; fn main() { println!(\"hi\"); } m! { } m!(x);");
  ASSERT_TRUE(p.node) << p.error;
  // The `//! doc` comment comes out as an inner attribute, the same shape as `#![doc = " doc"]`,
  // with the blank after the marker kept.
  EXPECT_EQ(dump(*p.node),
            "File(Attribute(# ! AttrBody(allow raw{(x)})) Attribute(# ! AttrBody(doc = ExprLit(\" doc\"))) "
            "ItemUse(use UseTree(a :: b) ;) ItemFn(fn main FnParams() Block(StmtMacro(MacroCall(println ! "
            "raw{(\"hi\")}) ;))) ItemMacro(MacroCall(m ! raw{{}})) ItemMacro(MacroCall(m ! raw{(x)}) ;))");
  EXPECT_EQ(file_of("fn f() {} ;").error, "expected item @ 1:10");
  EXPECT_EQ(file_of("fn f() {} x").error, "expected item @ 1:10");
  // An item macro with parentheses needs a closing `;`, while the braced `m! { }` above stands
  // without one.
  EXPECT_EQ(file_of("m!(x)").error, "unexpected end of input, expected `;` @ call-site");
  // An empty file is valid and yields a node, unlike an empty expression, which is an error.
  ASSERT_TRUE(file_of("").node);
}

TEST(FileParse, ItemsRoundTrip) {
  // Most rows hold several items in a row, so they also check where one item ends and the next
  // begins.
  const char* const kItems[] = {
      "pub(crate) struct S<'a, T: ?Sized + 'a, const N: usize = 3> where T: Tr { pub a: &'a T, b: [u8; N] }",
      "struct U; struct T(pub u8, u16,); enum E<T> where T: Copy { A, B(T) = 2, }",
      "impl<T> fmt::Display for W<T> where T: fmt::Display { fn fmt(&self, f: &mut fmt::Formatter<'_>) -> "
      "fmt::Result { write!(f, \"{}\", self.0) } }",
      "trait Tr { fn f(u8, &str); fn g(&self, x: u8) -> u8 { x } type A<'a>: Iterator<Item = &'a u8> where Self: 'a; }",
      "unsafe extern \"C\" { safe fn f(); pub unsafe static X: u8; type T; }",
      "pub mod m; #[cfg(test)] mod tests { #![allow(dead_code)] #[test] fn t() { assert_eq!(1, 1); } }",
      "default impl<T> Tr for T {} impl<T> const Tr for T {} impl dyn Tr + Send {}",
      "const fn f<const N: usize>() -> [u8; N] { [0; N] } static S: &str = \"x\";",
      "pub(in crate::a) use self::b as c; extern crate self as me; pub macro m(x) { x }",
      "fn f() -> impl Fn(u8) -> u8 + 'static { |x| x } async unsafe fn g<'a>(x: &'a u8) -> &'a u8 { x }",
      "fn long() { let a = b.iter().map(|x| x * 2).filter(|&x| x > 1).collect::<Vec<_>>(); a?; }",
  };
  // Uses the default exact comparison, so no row may contain a token that the parser splits, such
  // as `&&` used as two borrows.
  for (const char* text : kItems) expect_round_trip(file_of, text);
}

}  // namespace
}  // namespace zarn_derive::exprs_test
