// The in-process printer: trees as source text, spaced the way the compiler
// prints a token stream, and always lexing back to the same trees.
#include <string>

#include "host/local/local.hpp"

namespace zarn_derive::local {

namespace {

// Keywords that keep a space before '(' ("if (a)"), as the compiler prints them.
bool is_reserved_word(std::string_view w) {
  static constexpr std::string_view kWords[] = {
      "_",      "$crate",  "as",      "break",  "const",  "continue", "crate",   "else",
      "enum",   "extern",  "false",   "for",    "if",     "impl",     "in",      "let",
      "loop",   "match",   "mod",     "move",   "mut",    "ref",      "return",  "self",
      "static", "struct",  "super",   "trait",  "true",   "type",     "unsafe",  "use",
      "where",  "while",   "abstract", "become", "box",   "do",       "final",   "macro",
      "override", "priv",  "typeof",  "unsized", "virtual", "yield",  "async",   "await",
      "dyn",    "try"};
  for (std::string_view k : kWords) {
    if (k == w) return true;
  }
  return false;
}

bool is_numeric(const TokenTree& t) {
  return t.is_literal() &&
         (t.literal().kind() == LitKind::Integer || t.literal().kind() == LitKind::Float);
}

// Whether a number printed right before the dot `dot` (followed by `after`)
// would swallow it: "1." lexes as a float unless the dot is followed by another
// dot or an identifier.
bool dot_joins_number(const TokenTree& number, const TokenTree& dot, const TokenTree* after) {
  const Literal& lit = number.literal();
  if (!lit.suffix().empty()) return false;
  if (lit.kind() == LitKind::Float) return !lit.text().empty() && lit.text().back() == '.';
  if (!after) return true;
  if (after->is_ident()) return false;
  return !(after->is_punct('.') && dot.punct().spacing() == Spacing::Joint);
}

// Whether the compiler's printer puts a blank between two trees (after an
// alone punctuation or a non-punctuation tree).
bool space_between(const TokenTree& a, const TokenTree& b) {
  if (a.is_punct('.') && !b.is_punct()) return false;
  if (a.is_punct('$') && b.is_ident()) return false;
  if (!a.is_punct() && (b.is_punct(',') || b.is_punct(';') || b.is_punct('.'))) return false;
  if (a.is_ident() && b.is_group() && b.group().delimiter() == Delimiter::Parenthesis) {
    const Ident& id = a.ident();
    if (id.is_raw() || !is_reserved_word(id.text()) || id.text() == "fn" || id.text() == "Self" ||
        id.text() == "pub") {
      return false;
    }
    return true;
  }
  if (a.is_punct('#') && b.is_group() && b.group().delimiter() == Delimiter::Bracket) return false;
  return true;
}

char open_char(Delimiter d) {
  switch (d) {
    case Delimiter::Parenthesis: return '(';
    case Delimiter::Brace: return '{';
    case Delimiter::Bracket: return '[';
    case Delimiter::None: break;
  }
  return 0;
}

char close_char(Delimiter d) {
  switch (d) {
    case Delimiter::Parenthesis: return ')';
    case Delimiter::Brace: return '}';
    case Delimiter::Bracket: return ']';
    case Delimiter::None: break;
  }
  return 0;
}

// The text between trees[i] and trees[i + 1]: a blank or nothing.
bool blank_after(const std::vector<TokenTree>& trees, std::size_t i) {
  const TokenTree& a = trees[i];
  const TokenTree& b = trees[i + 1];
  const TokenTree* after = i + 2 < trees.size() ? &trees[i + 2] : nullptr;
  const TokenTree* before = i > 0 ? &trees[i - 1] : nullptr;
  if (is_numeric(a) && b.is_punct('.') && dot_joins_number(a, b, after)) return true;
  if (a.is_punct() && a.punct().spacing() == Spacing::Joint) {
    // "//" and "/*" would start a comment.
    return a.is_punct('/') && (b.is_punct('/') || b.is_punct('*'));
  }
  if (a.is_punct() && b.is_punct()) return true;
  // A dot between two numbers is spaced on both sides ("0.1" is one float).
  if (a.is_punct('.') && is_numeric(b) && before && is_numeric(*before)) return true;
  return space_between(a, b);
}

void print_leaf(std::string& out, const TokenTree& t) {
  if (t.is_ident()) {
    const Ident& id = t.ident();
    if (id.is_raw()) out += "r#";
    out += id.text();
  } else if (t.is_punct()) {
    out += t.punct().as_char();
  } else {
    out += t.literal().to_string();
  }
}

// Prints with an explicit stack of open groups: input may nest deeper than
// recursion could go.
std::string print_trees(const std::vector<TokenTree>& top) {
  struct Frame {
    const std::vector<TokenTree>* trees;
    std::size_t next;  // index of the next tree to print
    Delimiter delimiter;
  };
  std::string out;
  std::vector<Frame> stack;
  stack.push_back(Frame{&top, 0, Delimiter::None});
  while (!stack.empty()) {
    Frame& f = stack.back();
    const std::vector<TokenTree>& trees = *f.trees;
    if (f.next > 0 && f.next < trees.size() && blank_after(trees, f.next - 1)) out += ' ';
    if (f.next == trees.size()) {
      Delimiter d = f.delimiter;
      bool spaced = d == Delimiter::Brace && !trees.empty();
      stack.pop_back();
      if (!stack.empty()) {
        if (spaced) out += ' ';
        if (char c = close_char(d)) out += c;
      }
      continue;
    }
    const TokenTree& t = trees[f.next++];
    if (!t.is_group()) {
      print_leaf(out, t);
      continue;
    }
    const Group& g = t.group();
    const std::vector<TokenTree>& inner = g.stream_ref().local_trees();
    if (char c = open_char(g.delimiter())) out += c;
    if (g.delimiter() == Delimiter::Brace && !inner.empty()) out += ' ';
    stack.push_back(Frame{&inner, 0, g.delimiter()});
  }
  return out;
}

}  // namespace

std::string print(const std::vector<TokenTree>& trees) { return print_trees(trees); }

}  // namespace zarn_derive::local
