// The in-process lexer: Rust source text (edition 2021) to token trees, shaped as
// the compiler hands them to a derive. Multi-character operators become one
// punctuation tree per character, lifetimes an apostrophe and an identifier, doc
// comments `#` [`!`] [doc = "..."]. Literal texts stay as written.
#include <cstdint>
#include <string>

#include "host/local/local.hpp"
#include "host/token/rules.hpp"
#include "unicode/unicode.hpp"

namespace zarn_derive {

// The in-process lexer's error at a position (the compiler's own carry none).
LexError::LexError(uint32_t line, uint32_t column, std::string reason)
    : reason_(std::move(reason)), line_(line), column_(column), has_position_(true) {
  detail_ = std::to_string(line);
  detail_ += ':';
  detail_ += std::to_string(column);
  detail_ += ": ";
  detail_ += reason_;
}

}  // namespace zarn_derive

namespace zarn_derive::local {

namespace {

// Lies above U+10FFFF, so no decoded character can equal it, and a NUL in the text stays an
// ordinary character. The identifier loops need is_xid_continue to answer false for it, because
// bump does not move at the end.
constexpr char32_t kEnd = 0xFFFFFFFF;  // past the end of the text

// Unicode's Pattern_White_Space set, not every space character: a no-break space (U+00A0) is
// absent, so skip_trivia stops at it and it reaches token().
bool is_whitespace(char32_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' ||
         c == 0x85 || c == 0x200E || c == 0x200F || c == 0x2028 || c == 0x2029;
}

// The underscore needs its own test here because XID_Start lacks it; XID_Continue already contains
// it.
bool is_id_start(char32_t c) { return c == '_' || unicode::is_xid_start(c); }
bool is_id_continue(char32_t c) { return unicode::is_xid_continue(c); }
bool is_dec(char32_t c) { return c >= '0' && c <= '9'; }
bool is_hex(char32_t c) {
  return is_dec(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The symbol of an identifier's name: non-ASCII names in their composed (NFC)
// form, as the compiler keeps them.
Symbol name_symbol(std::string_view name) {
  // ASCII text is its own composed form, so normalisation runs only once a byte of 0x80 or more
  // turns up. The lexer has decoded every character of the name before this call, so nfc gets
  // valid UTF-8. An "e" followed by U+0301 and a single U+00E9 end up as the same symbol.
  for (char c : name) {
    if (static_cast<unsigned char>(c) >= 0x80) return Symbol::intern(*unicode::nfc(name));
  }
  return Symbol::intern(name);
}

// A position in the text: byte offset, 1-based line, 0-based column in chars.
struct Pos {
  uint32_t off = 0, line = 1, col = 0;
};

// A group being read: its closing delimiter, where it opened, and its trees.
struct Open {
  // Holds the closer that is expected, not the opener that was read, so that run() can compare it
  // directly with the next closing character.
  char32_t close;
  Pos at;
  Span open_span;
  std::vector<TokenTree> trees;
};

// Which delimited string form is being read.
enum class Quoted { Char, Byte, Str, ByteStr, CStr };

// Reads the text once from front to back. The text is borrowed and must outlive the lexer. Of all
// the methods only bump() moves pos_; the rest look ahead or take copies of it. Errors leave as
// LexError, so a lexer that has thrown holds a half-read position and is not for further use.
class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text) {
    // Offsets are kept in 32 bits; the limit keeps every offset, including the one just past the
    // last byte, representable.
    if (text_.size() > UINT32_MAX - 1) throw LexError(1, 0, "source text too long");
  }

  // Keeps open groups on an explicit stack instead of recursing, so deep nesting in the source
  // does not deepen the call stack here. New trees go to the innermost open group, or to top when
  // there is none. In "(a[b])" the bracket group is finished first and becomes the second tree of
  // the parenthesis group.
  std::vector<TokenTree> run() {
    std::vector<Open> stack;
    std::vector<TokenTree> top;
    for (;;) {
      skip_trivia();
      if (at_end()) break;
      Pos start = pos_;
      char32_t c = peek();
      if (c == '(' || c == '[' || c == '{') {
        bump();
        char32_t close = c == '(' ? ')' : c == '[' ? ']' : '}';
        // The span is taken after the bump and so covers exactly the opening character.
        stack.push_back(Open{close, start, span_from(start), {}});
        continue;
      }
      if (c == ')' || c == ']' || c == '}') {
        if (stack.empty()) fail(start, "unexpected closing delimiter: `" + show(c) + "`");
        if (stack.back().close != c) {
          fail(start, "mismatched closing delimiter: `" + show(c) + "`, expected `" +
                          show(stack.back().close) + "`");
        }
        bump();
        // The finished entry must leave the stack before its group is appended, since stack.back()
        // then has to be the parent. The closer was already bumped, so the spans below include it:
        // for "(a)" at offset 0 the opener is 0 to 1, the closer 2 to 3 and the whole group 0 to
        // 3.
        Open open = std::move(stack.back());
        stack.pop_back();
        Delimiter d = c == ')' ? Delimiter::Parenthesis
                      : c == ']' ? Delimiter::Bracket
                                 : Delimiter::Brace;
        Group g(d, TokenStream::from_trees(std::move(open.trees)));
        Span whole = Span::in_source(open.at.off, pos_.off, open.at.line, open.at.col);
        g.set_spans(open.open_span, span_from(start), whole);
        (stack.empty() ? top : stack.back().trees).emplace_back(std::move(g));
        continue;
      }
      token(stack.empty() ? top : stack.back().trees);
    }
    if (!stack.empty()) {
      // Reports the innermost open group at the place where it was opened, not at the end of the
      // text: "([" names the bracket. The opener is worked back from the stored closer.
      fail(stack.back().at, "this file contains an unclosed delimiter `" +
                                show(stack.back().close == ')'   ? '('
                                     : stack.back().close == ']' ? '['
                                                                 : '{') +
                                "`");
    }
    return top;
  }

  // Exactly one literal, optionally a number after '-', nothing around it.
  Literal single_literal() {
    // Uses token() without skip_trivia(), so whitespace or a comment on either side makes the text
    // fail instead of being dropped. A lifetime yields two trees and is turned down by the size
    // test below.
    std::vector<TokenTree> trees;
    bool minus = false;
    Pos start = pos_;
    if (peek() == '-') {
      bump();
      minus = true;
    }
    char32_t c = peek();
    // Catches empty text, a lone "-" and "- 1" before token() is called, which expects a character
    // to be there.
    if (at_end() || is_whitespace(c)) throw LexError(pos_.line, pos_.col, "not a literal");
    token(trees);
    if (!at_end() || trees.size() != 1 || !trees[0].is_literal()) {
      throw LexError(start.line, start.col, "not a literal");
    }
    // The minus is no part of the tree that token() produced, so the literal is rebuilt: "-1u8"
    // becomes text "-1" with suffix "u8" and a span that starts at the minus. Strings and
    // characters after a minus are refused.
    Literal lit = trees[0].literal();
    if (minus) {
      if (lit.kind() != LitKind::Integer && lit.kind() != LitKind::Float) {
        throw LexError(start.line, start.col, "not a literal");
      }
      std::string text = "-";
      text += lit.text();
      lit = Literal(lit.kind(), 0, Symbol::intern(text), lit.suffix_symbol(), span_from(start));
    }
    return lit;
  }

 private:
  // ---- reading characters ----

  bool at_end() const { return pos_.off >= text_.size(); }

  // The character at byte offset `off`, with its length; kEnd at the end.
  unicode::Decoded decode_at(std::size_t off) const {
    // Length 0 goes with kEnd, so adding the length to an offset at the end changes nothing.
    if (off >= text_.size()) return {kEnd, 0};
    unsigned char b = static_cast<unsigned char>(text_[off]);
    if (b < 0x80) return {b, 1};
    auto d = unicode::decode_utf8(text_, off);
    if (!d) {
      // Reported where the bad byte is, at or after the current position.
      Pos p = pos_;
      // A look-ahead may find the bad byte several characters on, so line and column are recounted
      // from pos_. Continuation bytes (binary 10xxxxxx) are left out: the two bytes C3 A9 add one
      // column.
      for (std::size_t i = pos_.off; i < off; ++i) {
        if (text_[i] == '\n') {
          ++p.line;
          p.col = 0;
        } else if ((static_cast<uint8_t>(text_[i]) & 0xC0u) != 0x80u) {
          ++p.col;
        }
      }
      p.off = static_cast<uint32_t>(off);
      fail(p, "invalid UTF-8 in source text");
    }
    return *d;
  }

  char32_t peek() const { return decode_at(pos_.off).ch; }
  // Counts characters, not bytes, and decodes from the current position on each call, which suits
  // the short distances used here. Invalid UTF-8 ahead throws even though nothing has been
  // consumed.
  char32_t peek_nth(std::size_t n) const {
    std::size_t off = pos_.off;
    for (std::size_t i = 0; i < n; ++i) {
      auto d = decode_at(off);
      if (d.ch == kEnd) return kEnd;
      off += d.len;
    }
    return decode_at(off).ch;
  }

  // Keeps offset, line and column in step; a two-byte character moves the offset by 2 and the
  // column by 1. At the end it returns kEnd and stays put, so an extra call does no harm.
  char32_t bump() {
    auto d = decode_at(pos_.off);
    if (d.ch == kEnd) return kEnd;
    pos_.off += static_cast<uint32_t>(d.len);
    if (d.ch == '\n') {
      ++pos_.line;
      pos_.col = 0;
    } else {
      ++pos_.col;
    }
    return d.ch;
  }

  bool eat(char32_t c) {
    if (peek() != c) return false;
    bump();
    return true;
  }

  std::string_view slice(const Pos& from) const {
    return text_.substr(from.off, pos_.off - from.off);
  }
  std::string_view slice(uint32_t from, uint32_t to) const {
    return text_.substr(from, to - from);
  }

  // Ends the span at the current position, so the token must be fully consumed before the call,
  // suffix included.
  Span span_from(const Pos& start) const {
    return Span::in_source(start.off, pos_.off, start.line, start.col);
  }

  // Being noreturn, it lets callers go on as if the failed condition were false, and lets a switch
  // case end with it without falling into the next case.
  [[noreturn]] static void fail(const Pos& p, const std::string& reason) {
    throw LexError(p.line, p.col, reason);
  }

  static std::string show(char32_t c) {
    std::string s;
    if (c < 0x20 || c == 0x7F || unicode::needs_unicode_escape(c)) {
      // The longest output, eight hex digits inside the braces, takes 12 characters and the
      // terminator, so 16 bytes are enough.
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
      s = buf;
    } else {
      unicode::append_utf8(s, c);
    }
    return s;
  }

  // ---- whitespace and comments ----

  // Skips whitespace and plain comments; stops before a doc comment.
  void skip_trivia() {
    // Loops because whitespace and comments can alternate in any number. A line comment is
    // consumed up to its newline, which the next round then takes as whitespace. When a doc
    // comment stops the loop, nothing of it has been consumed and token() reads it from its first
    // slash.
    for (;;) {
      char32_t c = peek();
      if (is_whitespace(c)) {
        bump();
        continue;
      }
      if (c == '/' && peek_nth(1) == '/') {
        if (line_doc_style() != 0) return;
        while (!at_end() && peek() != '\n') bump();
        continue;
      }
      if (c == '/' && peek_nth(1) == '*') {
        if (block_doc_style() != 0) return;
        Pos start = pos_;
        skip_block_comment(start);
        continue;
      }
      return;
    }
  }

  // At "//": 1 for an outer doc comment ("///" but not "////"), 2 for an
  // inner one ("//!"), 0 for a plain comment.
  int line_doc_style() const {
    // A "///" at the very end of the text is an empty outer doc comment: the fourth character is
    // then kEnd, which differs from a slash.
    char32_t c2 = peek_nth(2);
    if (c2 == '/' && peek_nth(3) != '/') return 1;
    if (c2 == '!') return 2;
    return 0;
  }

  // At "/*": 1 for "/**" (but not "/***" or "/**/"), 2 for "/*!", 0 otherwise.
  int block_doc_style() const {
    char32_t c2 = peek_nth(2);
    if (c2 == '*') {
      char32_t c3 = peek_nth(3);
      return (c3 != '*' && c3 != '/') ? 1 : 0;
    }
    if (c2 == '!') return 2;
    return 0;
  }

  // Skips a (nested) block comment starting at "/*"; returns the offset of its
  // closing "*/".
  uint32_t skip_block_comment(const Pos& start) {
    bump();
    bump();
    int depth = 1;
    for (;;) {
      if (at_end()) fail(start, "unterminated block comment");
      char32_t c = peek();
      if (c == '/' && peek_nth(1) == '*') {
        bump();
        bump();
        ++depth;
      } else if (c == '*' && peek_nth(1) == '/') {
        uint32_t close = pos_.off;
        bump();
        bump();
        if (--depth == 0) return close;
      } else {
        bump();
      }
    }
  }

  // Needs a position where the style is not 0, which token() has checked. The comment "/// hi"
  // becomes the punctuation # and a bracket group holding doc, = and the string " hi". For the
  // inner style a ! stands between the # and the group.
  void doc_comment(std::vector<TokenTree>& out) {
    Pos start = pos_;
    bool block = peek_nth(1) == '*';
    int style = block ? block_doc_style() : line_doc_style();
    std::string_view body;
    if (block) {
      uint32_t close = skip_block_comment(start);
      body = slice(start.off + 3, close);
    } else {
      while (!at_end() && peek() != '\n') bump();
      body = slice(start.off + 3, pos_.off);
    }
    // A carriage return as the body's last byte counts as bare, since the body of a line comment
    // stops before its newline.
    for (std::size_t i = 0; i < body.size(); ++i) {
      if (body[i] == '\r' && (i + 1 >= body.size() || body[i + 1] != '\n')) {
        fail(start, "bare CR not allowed in doc-comment");
      }
    }
    // Every tree made from the comment carries this one span, so a message about any of them
    // points at the whole comment.
    Span span = span_from(start);
    out.emplace_back(Punct::with_span('#', Spacing::Alone, span));
    if (style == 2) out.emplace_back(Punct::with_span('!', Spacing::Alone, span));
    std::vector<TokenTree> inner;
    inner.emplace_back(Ident::from_symbol(Symbol::intern("doc"), false, span));
    inner.emplace_back(Punct::with_span('=', Spacing::Alone, span));
    inner.emplace_back(Literal(LitKind::Str, 0, Symbol::intern(escape_doc(body)), kNothing,
                               span));
    Group g(Delimiter::Bracket, TokenStream::from_trees(std::move(inner)));
    g.set_span(span);
    out.emplace_back(std::move(g));
  }

  // The compiler escapes doc text with escape_debug per character, which also
  // puts a backslash before an apostrophe.
  static std::string escape_doc(std::string_view body) {
    // Cuts the body at apostrophes, escapes the pieces and joins them with a backslash and an
    // apostrophe: "it's" is built from "it", the escaped apostrophe and "s". The loop runs one
    // step past the last byte to flush the final piece. An apostrophe is a single ASCII byte, so
    // no cut falls inside a multi-byte character.
    std::string out;
    std::size_t from = 0;
    for (std::size_t i = 0; i <= body.size(); ++i) {
      if (i == body.size() || body[i] == '\'') {
        out += escape_bytes(body.substr(from, i - from));
        if (i < body.size()) out += "\\'";
        from = i + 1;
      }
    }
    return out;
  }

  // ---- tokens ----

  // True when a punctuation token starts at the current position, so that a
  // punctuation character just before it is joint.
  bool punct_follows() const {
    // Called after the punctuation character has been consumed, so it looks at what touches it. In
    // "+= 1" the + is joint and the = alone; in "&'a" the & is alone.
    char32_t c = peek();
    if (c == kEnd || !is_punct_char(c)) return false;
    if (c == '\'') return false;  // a lifetime or character literal
    if (c == '/') {
      char32_t n = peek_nth(1);
      if (n == '/' || n == '*') return false;  // a comment
    }
    return true;
  }

  // Appends the trees of one token: one for most, two for a lifetime, two or three for a doc
  // comment. The order of the tests matters: a comment must be seen before the slash is taken as
  // punctuation, and a prefixed literal before its b, c or r is taken as an identifier.
  void token(std::vector<TokenTree>& out) {
    Pos start = pos_;
    char32_t c = peek();
    if (c == '/' && (peek_nth(1) == '/' || peek_nth(1) == '*')) {
      // Plain comments were skipped already, except where one literal alone is read.
      int style = peek_nth(1) == '*' ? block_doc_style() : line_doc_style();
      if (style == 0) fail(start, "not a literal");
      doc_comment(out);
      return;
    }
    if (c == '\'') {
      lifetime_or_char(out);
      return;
    }
    if (c == '"') {
      bump();
      quoted_literal(out, start, Quoted::Str, LitKind::Str);
      return;
    }
    if (is_dec(c)) {
      number(out);
      return;
    }
    if (c == 'b' || c == 'c' || c == 'r') {
      // When this returns false it has consumed nothing, so the identifier is read from the same
      // position.
      if (prefixed_literal(out)) return;
    }
    if (is_id_start(c)) {
      identifier(out);
      return;
    }
    if (is_punct_char(c)) {
      // The bump comes first because both the span and the spacing are taken from the position
      // after the character.
      bump();
      Span span = span_from(start);
      Spacing spacing = punct_follows() ? Spacing::Joint : Spacing::Alone;
      out.emplace_back(Punct::with_span(static_cast<char>(c), spacing, span));
      return;
    }
    fail(start, "unknown start of token: " + show(c));
  }

  void identifier(std::vector<TokenTree>& out) {
    Pos start = pos_;
    bool raw = false;
    // The prefixed_literal() call in token() has already ruled out a raw string, so "r#" plus a
    // letter is a raw identifier. For "r#type" the name is "type", while the span covers all six
    // bytes.
    if (peek() == 'r' && peek_nth(1) == '#' && is_id_start(peek_nth(2))) {
      bump();
      bump();
      raw = true;
    }
    Pos name_start = pos_;
    bump();
    while (is_id_continue(peek())) bump();
    std::string_view name = slice(name_start);
    char32_t next = peek();
    // Edition 2021 reserves an identifier that directly touches #, a double quote or an apostrophe
    // as a literal prefix. So k"x" fails here, while k "x" with a space gives two tokens. It also
    // catches c'a', since prefixed_literal() has no such form.
    if (next == '#' || next == '"' || next == '\'') {
      if (!raw) fail(start, "prefix `" + std::string(name) + "` is unknown");
    }
    if (raw && (name == "_" || name == "self" || name == "Self" || name == "super" ||
                name == "crate")) {
      fail(start, "`" + std::string(name) + "` cannot be a raw identifier");
    }
    out.emplace_back(Ident::from_symbol(name_symbol(name), raw, span_from(start)));
  }

  void lifetime_or_char(std::vector<TokenTree>& out) {
    Pos start = pos_;
    bump();  // '
    char32_t first = peek();
    // The character after the next one decides: 'a' has a quote there and is a character literal,
    // while 'ab is read as a lifetime. Digits are let in so that '1x gets the message about
    // lifetimes and numbers below.
    bool can_be_lifetime = peek_nth(1) != '\'' && (is_id_start(first) || is_dec(first));
    if (!can_be_lifetime) {
      quoted_literal(out, start, Quoted::Char, LitKind::Char);
      return;
    }
    Span tick = span_from(start);
    if (first == 'r' && peek_nth(1) == '#' && is_id_start(peek_nth(2))) {
      bump();
      bump();
      Pos name_start = pos_;
      bump();
      while (is_id_continue(peek())) bump();
      std::string_view name = slice(name_start);
      if (peek() == '\'') fail(start, "character literal may only contain one codepoint");
      if (name == "_" || name == "self" || name == "Self" || name == "super" || name == "crate") {
        fail(start, "`" + std::string(name) + "` cannot be a raw lifetime");
      }
      out.emplace_back(Punct::with_span('\'', Spacing::Joint, tick));
      out.emplace_back(Ident::from_symbol(name_symbol(name), true, span_from(name_start)));
      return;
    }
    Pos name_start = pos_;
    bool starts_with_number = is_dec(first);
    bump();
    while (is_id_continue(peek())) bump();
    if (peek() == '\'') {
      // 'ab': a character literal holding more than one character.
      fail(start, "character literal may only contain one codepoint");
    }
    // A lifetime that touches # is a reserved prefix in edition 2021. One that starts with a digit
    // skips this test and gets the message about numbers instead.
    if (peek() == '#' && !starts_with_number) {
      fail(start, "prefix `'" + std::string(slice(name_start)) + "` is unknown");
    }
    if (starts_with_number) fail(start, "lifetimes cannot start with a number");
    out.emplace_back(Punct::with_span('\'', Spacing::Joint, tick));
    out.emplace_back(
        Ident::from_symbol(name_symbol(slice(name_start)), false, span_from(name_start)));
  }

  // At b, c or r: reads a byte, byte string, C string or raw literal if one
  // starts here; false when this is an identifier.
  bool prefixed_literal(std::vector<TokenTree>& out) {
    Pos start = pos_;
    char32_t c = peek();
    char32_t n1 = peek_nth(1);
    if (c == 'b' && n1 == '\'') {
      bump();
      bump();
      quoted_literal(out, start, Quoted::Byte, LitKind::Byte);
      return true;
    }
    if ((c == 'b' || c == 'c') && n1 == '"') {
      bump();
      bump();
      quoted_literal(out, start, c == 'b' ? Quoted::ByteStr : Quoted::CStr,
                     c == 'b' ? LitKind::ByteStr : LitKind::CStr);
      return true;
    }
    // The third character separates r#"x"# and r##"x"## from the raw identifier r#type. Only the r
    // is consumed, because raw_literal() counts the hashes itself.
    if (c == 'r' && (n1 == '"' || (n1 == '#' && !is_id_start(peek_nth(2))))) {
      bump();
      raw_literal(out, start, Quoted::Str, LitKind::StrRaw);
      return true;
    }
    if ((c == 'b' || c == 'c') && n1 == 'r') {
      char32_t n2 = peek_nth(2);
      // Without this test words such as "break" or "broad" would be taken for raw byte strings;
      // they fall through to the identifier.
      if (n2 == '"' || n2 == '#') {
        bump();
        bump();
        raw_literal(out, start, c == 'b' ? Quoted::ByteStr : Quoted::CStr,
                    c == 'b' ? LitKind::ByteStrRaw : LitKind::CStrRaw);
        return true;
      }
    }
    return false;
  }

  // After the prefix of a raw literal, at its first '#' or '"'.
  void raw_literal(std::vector<TokenTree>& out, const Pos& start, Quoted form, LitKind kind) {
    // Counted in 32 bits so that more than 255 hashes are noticed below, before the count is
    // narrowed to the literal's single byte.
    uint32_t hashes = 0;
    while (peek() == '#') {
      bump();
      ++hashes;
    }
    if (peek() != '"') {
      fail(start, "found invalid character; only `#` is allowed in raw string delimitation");
    }
    if (hashes > 255) {
      fail(start, "too many `#` symbols: raw strings may be delimited by up to 255 `#` symbols");
    }
    bump();
    Pos content = pos_;
    uint32_t content_end = 0;
    for (;;) {
      if (at_end()) fail(start, "unterminated raw string");
      // The offset is noted before the bump, so when this character turns out to be the closing
      // quote the content ends just in front of it.
      uint32_t here = pos_.off;
      char32_t c = bump();
      if (c == '"') {
        uint32_t n = 0;
        // A quote followed by too few hashes belongs to the content. In r##"a"#b"## the first
        // inner quote has one hash and reading goes on, which leaves the content a"#b. The hashes
        // already consumed need no second look, since a closer starts with a quote. Surplus hashes
        // after a full closer stay unread for the next token.
        while (n < hashes && peek() == '#') {
          bump();
          ++n;
        }
        if (n == hashes) {
          content_end = here;
          break;
        }
      }
    }
    std::string_view text = slice(content.off, content_end);
    check_raw_text(start, text, form);
    auto suffix = literal_suffix();
    out.emplace_back(Literal(kind, static_cast<uint8_t>(hashes), Symbol::intern(text), suffix,
                             span_from(start)));
  }

  void check_raw_text(const Pos& start, std::string_view text, Quoted form) const {
    for (std::size_t i = 0; i < text.size(); ++i) {
      unsigned char b = static_cast<unsigned char>(text[i]);
      if (b == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n')) {
        fail(start, "bare CR not allowed in raw string");
      }
      if (form == Quoted::ByteStr && b >= 0x80) {
        fail(start, "non-ASCII character in raw byte string literal");
      }
      if (form == Quoted::CStr && b == 0) {
        fail(start, "null characters in C string literals are not supported");
      }
    }
  }

  // After the opening quote (and prefix): reads up to the closing quote,
  // checking escapes, then the suffix.
  void quoted_literal(std::vector<TokenTree>& out, const Pos& start, Quoted form, LitKind kind) {
    // The caller has consumed the prefix and the opening quote. Escapes are checked but not
    // decoded, so the literal keeps its source text: '\n' has a text of two characters, a
    // backslash and an n. The count covers characters, an escape being one, and decides only the
    // two single-quoted forms.
    const char32_t quote = (form == Quoted::Char || form == Quoted::Byte) ? '\'' : '"';
    const bool single = quote == '\'';
    Pos content = pos_;
    std::size_t count = 0;
    // Without this test ''' would end at its second quote and be reported as an empty literal.
    if (form == Quoted::Char && peek() == '\'' && peek_nth(1) == '\'') {
      fail(pos_, "character constant must be escaped: `'`");
    }
    for (;;) {
      if (at_end()) {
        fail(start, single ? (form == Quoted::Byte ? "unterminated byte constant"
                                                   : "unterminated character literal")
                           : "unterminated double quote string");
      }
      Pos here = pos_;
      char32_t c = peek();
      if (c == quote) break;
      // Stands before the branch that rejects a slash, so '/' is a valid literal while '/x is
      // reported as unterminated.
      if (single && count == 0 && c != '\\' && peek_nth(1) == quote) {
        // One character between the quotes, whatever it is.
        if (c == '\n' || c == '\t') {
          fail(here, std::string("character constant must be escaped: `") +
                         (c == '\n' ? "\\n" : "\\t") + "`");
        }
      } else if (single && (c == '/' || (c == '\n' && peek_nth(1) != quote))) {
        // The compiler takes a quote before a comment or a line end as unclosed.
        fail(start, form == Quoted::Byte ? "unterminated byte constant"
                                         : "unterminated character literal");
      }
      bump();
      if (c == '\\') {
        // Consumes the whole escape, so an escaped quote never reaches the test for the closing
        // quote above. The position handed over is the backslash's, and errors point there.
        escape(here, form, quote, count);
        continue;
      }
      if (c == '\r' && peek() != '\n') fail(here, "bare CR not allowed in string, use `\\r` instead");
      if (single && (c == '\t' || c == '\r')) {
        fail(here, "character constant must be escaped: `" + std::string(c == '\t' ? "\\t" : "\\r") + "`");
      }
      if (form == Quoted::CStr && c == 0) {
        fail(here, "null characters in C string literals are not supported");
      }
      if ((form == Quoted::Byte || form == Quoted::ByteStr) && c >= 0x80) {
        fail(here, form == Quoted::Byte ? "non-ASCII character in byte literal"
                                        : "non-ASCII character in byte string literal");
      }
      ++count;
    }
    uint32_t content_end = pos_.off;
    bump();  // closing quote
    if (single && count != 1) {
      if (count == 0) fail(start, "empty character literal");
      fail(start, "character literal may only contain one codepoint");
    }
    auto suffix = literal_suffix();
    out.emplace_back(
        Literal(kind, 0, Symbol::intern(slice(content.off, content_end)), suffix, span_from(start)));
  }

  // After a backslash inside a quoted literal.
  void escape(const Pos& at, Quoted form, char32_t quote, std::size_t& count) {
    const bool bytes = form == Quoted::Byte || form == Quoted::ByteStr;
    const bool single = form == Quoted::Char || form == Quoted::Byte;
    char32_t c = peek();
    switch (c) {
      case 'n': case 'r': case 't': case '\\': case '\'': case '"':
        bump();
        ++count;
        return;
      case '0':
        bump();
        if (form == Quoted::CStr) fail(at, "null characters in C string literals are not supported");
        ++count;
        return;
      case 'x': {
        bump();
        char32_t h = peek();
        // Both digits are only looked at before either is consumed. In "\x4" the second one is the
        // closing quote, which is no hex digit, so the escape is reported as too short and the
        // quote is not swallowed.
        char32_t l = peek_nth(1);
        if (!is_hex(h) || !is_hex(l)) fail(at, "numeric character escape is too short");
        bump();
        bump();
        unsigned v = hex_value(h) * 16 + hex_value(l);
        // Characters and plain strings stop at 0x7F: \x7F is 7 * 16 + 15 = 127 and passes, \x80 is
        // 128 and fails. Byte forms and C strings take the full range up to 0xFF.
        if (!bytes && form != Quoted::CStr && v > 0x7F) {
          fail(at, "out of range hex escape");
        }
        if (form == Quoted::CStr && v == 0) {
          fail(at, "null characters in C string literals are not supported");
        }
        ++count;
        return;
      }
      case 'u': {
        bump();
        if (bytes) fail(at, "unicode escape in byte string");
        if (!eat('{')) fail(at, "incorrect unicode escape sequence");
        uint32_t value = 0;
        int digits = 0;
        for (;;) {
          char32_t d = peek();
          if (d == '}') {
            bump();
            break;
          }
          if (d == '_') {
            if (digits == 0) fail(at, "invalid start of unicode escape: `_`");
            bump();
            continue;
          }
          // Tested before the hex check so that a missing brace is reported as unterminated rather
          // than as an invalid character. Only the literal's own quote counts here.
          if (d == quote || d == kEnd) fail(at, "unterminated unicode escape");
          if (!is_hex(d)) fail(at, "invalid character in unicode escape");
          bump();
          // Checked before the digit is added, so the value stays at or below 0xFFFFFF and cannot
          // overflow.
          if (++digits > 6) fail(at, "overlong unicode escape");
          value = value * 16 + hex_value(d);
        }
        if (digits == 0) fail(at, "empty unicode escape");
        // Surrogates, 0xD800 to 0xDFFF, are no characters of their own. Six digits can also exceed
        // the last code point, as 110000 does, which the next line refuses.
        if (value >= 0xD800 && value <= 0xDFFF) fail(at, "invalid unicode character escape");
        if (value > 0x10FFFF) fail(at, "invalid unicode character escape");
        if (form == Quoted::CStr && value == 0) {
          fail(at, "null characters in C string literals are not supported");
        }
        ++count;
        return;
      }
      case '\n':
        if (single) fail(at, "unknown character escape: `\\n`");
        // A line continuation: the newline and the whitespace after it.
        while (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r') bump();
        // The newline was only peeked at, so the loop above consumes it along with the rest. The
        // count stays as it was because a continuation adds no character.
        return;
      case '\r':
        if (!single && peek_nth(1) == '\n') {
          while (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r') bump();
          return;
        }
        fail(at, "unknown character escape: `\\r`");
      default:
        if (c == kEnd) return;  // the caller reports the unterminated literal
        fail(at, "unknown character escape: `" + show(c) + "`");
    }
  }

  // Valid only for characters that is_hex() accepts; callers check that first. Anything that is
  // neither a digit nor a lowercase a to f is treated as uppercase.
  static unsigned hex_value(char32_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
  }

  // The suffix must touch the literal, so this is called straight after its last character. Digit
  // reading has already taken underscores: "1_u8" has text "1_" and suffix "u8". A nothing result
  // means no suffix, not an error.
  Maybe<Symbol> literal_suffix() {
    if (!is_id_start(peek())) return kNothing;
    Pos s = pos_;
    bump();
    while (is_id_continue(peek())) bump();
    if (slice(s) == "_") fail(s, "underscore literal suffix is not allowed");
    return Symbol::intern(slice(s));
  }

  // Digits of a base (and '_'); true if at least one digit was read.
  bool eat_digits(bool hex) {
    // Underscores are consumed but do not count as digits, so "0x_" returns false. Outside base 16
    // all decimal digits are taken, even in binary and octal numbers, so that number() can name
    // the wrong digit instead of splitting the token.
    bool any = false;
    for (;;) {
      char32_t c = peek();
      if (c == '_') {
        bump();
      } else if (hex ? is_hex(c) : is_dec(c)) {
        bump();
        any = true;
      } else {
        return any;
      }
    }
  }

  // The caller has consumed the e. A sign is taken even when no digit follows; the false result
  // then makes number() report the empty exponent.
  bool eat_exponent() {
    if (peek() == '+' || peek() == '-') bump();
    return eat_digits(false);
  }

  // Reads the whole token before judging it, so an error concerns the complete literal. The kind
  // comes from the digits alone, not from the suffix: "1f32" is an Integer with suffix "f32", and
  // "2.5f32" a Float with text "2.5".
  void number(std::vector<TokenTree>& out) {
    Pos start = pos_;
    char32_t first = bump();
    int base = 10;
    bool is_float = false;
    bool empty_exponent = false;
    bool decided = false;
    if (first == '0') {
      char32_t c = peek();
      if (c == 'b' || c == 'o' || c == 'x') {
        base = c == 'b' ? 2 : c == 'o' ? 8 : 16;
        bump();
        if (!eat_digits(base == 16)) fail(start, "no valid digits found for number");
      } else if (is_dec(c) || c == '_') {
        eat_digits(false);
      } else if (c != '.' && c != 'e' && c != 'E') {
        // The zero stands alone, as in "0u8" or "0)", so neither a fraction nor an exponent is
        // looked for.
        decided = true;
      }
    } else {
      eat_digits(false);
    }
    if (!decided) {
      char32_t c = peek();
      // The dot belongs to the number unless another dot or an identifier follows. That keeps
      // "1..2" a range and "1.max(2)" a method call, while "1." is a float whose text ends in the
      // dot.
      if (c == '.' && peek_nth(1) != '.' && !is_id_start(peek_nth(1))) {
        bump();
        is_float = true;
        if (is_dec(peek())) {
          eat_digits(false);
          if (peek() == 'e' || peek() == 'E') {
            bump();
            empty_exponent = !eat_exponent();
          }
        }
      } else if ((c == 'e' || c == 'E') && base != 16) {
        bump();
        is_float = true;
        // An e always starts an exponent here and never a suffix, so "1em" fails for want of
        // digits.
        empty_exponent = !eat_exponent();
      }
    }
    uint32_t text_end = pos_.off;
    auto suffix = literal_suffix();
    std::string_view text = slice(start.off, text_end);
    if (is_float) {
      if (base != 10) {
        fail(start, std::string(base == 16 ? "hexadecimal" : base == 8 ? "octal" : "binary") +
                        " float literal is not supported");
      }
      if (empty_exponent) fail(start, "expected at least one digit in exponent");
    } else if (base == 2 || base == 8) {
      // Skips the two characters of the prefix. In "0o18" the last digit gives 8, which is not
      // below the base 8, so the literal is refused. Hex needs no such check, since its digits
      // were tested while they were read.
      for (char d : text.substr(2)) {
        if (d != '_' && d - '0' >= base) {
          fail(start, "invalid digit for a base " + std::to_string(base) + " literal");
        }
      }
    }
    out.emplace_back(Literal(is_float ? LitKind::Float : LitKind::Integer, 0, Symbol::intern(text),
                             suffix, span_from(start)));
  }

  std::string_view text_;
  Pos pos_;
};

// Drops the carriage return of every CRLF pair, as the compiler does when it
// reads source text.
std::string normalize_newlines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A carriage return without a newline after it is kept, so that the lexer's checks for a bare
    // one still see it.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

bool has_crlf(std::string_view text) { return text.find("\r\n") != std::string_view::npos; }

std::vector<TokenTree> lex_text(std::string_view text) {
  if (has_crlf(text)) {
    // The copy must live until run() has finished, since the lexer only borrows it. Spans then
    // hold offsets into the shortened text: in "a\r\nb" the b is at 2, not 3. Its line and column
    // are unaffected.
    std::string normal = normalize_newlines(text);
    return Lexer(normal).run();
  }
  return Lexer(text).run();
}

}  // namespace

std::size_t shebang_length(std::string_view text) {
  // Every step of 2 below follows a match of two bytes, so i never passes the end and substr
  // cannot throw. "#![allow(x)]" gives 0, while "#!/bin/sh" followed by a newline gives 9.
  if (text.substr(0, 2) != "#!") return 0;
  // Not a shebang when what follows "#!" (past whitespace and plain comments)
  // is '[': then it starts an inner attribute.
  std::size_t i = 2;
  for (;;) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' ||
                               text[i] == '\r' || text[i] == '\v' || text[i] == '\f')) {
      ++i;
    }
    if (text.substr(i, 2) == "//" && text.substr(i, 3) != "///" && text.substr(i, 3) != "//!") {
      while (i < text.size() && text[i] != '\n') ++i;
      continue;
    }
    if (text.substr(i, 2) == "/*") {
      // Comments nest here as they do in the lexer. An unterminated one runs to the end of the
      // text, where no bracket can follow, so the line counts as a shebang.
      std::size_t depth = 1;
      i += 2;
      while (i < text.size() && depth > 0) {
        if (text.substr(i, 2) == "/*") {
          ++depth;
          i += 2;
        } else if (text.substr(i, 2) == "*/") {
          --depth;
          i += 2;
        } else {
          ++i;
        }
      }
      continue;
    }
    break;
  }
  if (i < text.size() && text[i] == '[') return 0;
  std::size_t eol = text.find('\n');
  // The newline is not part of the length, so blanking the line leaves it in place and the
  // following lines keep their numbers.
  return eol == std::string_view::npos ? text.size() : eol;
}

// The compiler reads text given to it as it reads a source file: a leading
// byte-order mark and a shebang line are skipped.
std::vector<TokenTree> lex(std::string_view text) {
  // Offsets count from the byte after the mark. The mark has to go first, because the shebang test
  // looks at the very start of the text.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::size_t shebang = shebang_length(text);
  if (shebang == 0) return lex_text(text);
  // Blank out the shebang line so that offsets and lines stay as written.
  std::string rest(text);
  // Replaces byte for byte, so a multi-byte character becomes several spaces and every later
  // offset stays right.
  for (std::size_t k = 0; k < shebang; ++k) rest[k] = ' ';
  return lex_text(rest);
}

std::vector<TokenTree> lex_file(std::string_view text) { return lex(text); }

Literal literal_from_str(std::string_view text) {
  // Newlines are normalised as in lex(), but a byte-order mark or a shebang line gets no special
  // treatment.
  if (has_crlf(text)) {
    std::string normal = normalize_newlines(text);
    return Lexer(normal).single_literal();
  }
  return Lexer(text).single_literal();
}

Maybe<std::string> check_ident(std::string_view original) {
  // The composed form is both the one checked and the one returned, which matches the form
  // name_symbol() interns for lexed names.
  Maybe<std::string> composed = unicode::nfc(original);
  if (!composed) return kNothing;
  std::string_view text = *composed;
  std::size_t pos = 0;
  bool first = true;
  while (pos < text.size()) {
    auto d = unicode::decode_utf8(text, pos);
    if (!d) return kNothing;
    if (first ? !is_id_start(d->ch) : !is_id_continue(d->ch)) return kNothing;
    first = false;
    pos += d->len;
  }
  // Still true only when no character was read, so empty text is refused. Keywords and a lone
  // underscore pass, as only the characters are judged.
  if (first) return kNothing;
  return composed;
}

}  // namespace zarn_derive::local
