// The in-process printer: trees as source text, spaced the way the compiler
// prints a token stream, and always lexing back to the same trees.
#include <string>
#include <vector>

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
      "dyn",    "try",     "fn",      "pub",    "Self"};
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

// Whether `ch` glued to the end of the operator `op` still makes one operator
// token, as the compiler glues joint punctuation.
bool glues(std::string_view op, char ch) {
  if (op.size() == 1) {
    switch (op[0]) {
      case '=': return ch == '=' || ch == '>';
      case '<': return ch == '=' || ch == '<' || ch == '-';
      case '>': return ch == '=' || ch == '>';
      case '!': return ch == '=';
      case '&': return ch == '&' || ch == '=';
      case '|': return ch == '|' || ch == '=';
      case '-': return ch == '=' || ch == '>';
      case '+': case '*': case '/': case '%': case '^': return ch == '=';
      case '.': return ch == '.';
      case ':': return ch == ':';
      default: return false;
    }
  }
  if (op == "<<" || op == ">>") return ch == '=';
  if (op == "..") return ch == '.' || ch == '=';
  return false;
}

// For each tree: true when it is punctuation that makes a one-character
// operator token of its own (not glued to its neighbours).
std::vector<bool> single_operators(const std::vector<TokenTree>& trees) {
  std::vector<bool> single(trees.size(), false);
  std::size_t i = 0;
  while (i < trees.size()) {
    if (!trees[i].is_punct()) {
      ++i;
      continue;
    }
    std::string op(1, trees[i].punct().as_char());
    std::size_t end = i + 1;
    while (end < trees.size() && trees[end - 1].punct().spacing() == Spacing::Joint &&
           trees[end].is_punct() && glues(op, trees[end].punct().as_char())) {
      op += trees[end].punct().as_char();
      ++end;
    }
    single[i] = end == i + 1;
    i = end;
  }
  return single;
}

// The compiler's rule for a blank between two tokens (after an alone
// punctuation or a non-punctuation tree); `single_a` / `single_b` tell whether
// a and b are one-character operators of their own, `lifetime_a` whether a is
// the name of a lifetime (no identifier token for the compiler).
bool space_between(const TokenTree& a, bool single_a, bool lifetime_a, const TokenTree& b,
                   bool single_b) {
  auto is = [](const TokenTree& t, bool single, char ch) { return single && t.is_punct(ch); };
  const bool ident_a = a.is_ident() && !lifetime_a;
  if (is(a, single_a, '.') && !b.is_punct()) return false;
  if (is(a, single_a, '$') && b.is_ident()) return false;
  if (!a.is_punct() && (is(b, single_b, ',') || is(b, single_b, ';') || is(b, single_b, '.'))) {
    return false;
  }
  if (ident_a && b.is_group() && b.group().delimiter() == Delimiter::Parenthesis) {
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
bool blank_after(const std::vector<TokenTree>& trees, const std::vector<bool>& single,
                 std::size_t i) {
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
  const bool lifetime_a =
      before && before->is_punct('\'') && before->punct().spacing() == Spacing::Joint;
  return space_between(a, single[i], lifetime_a, b, single[i + 1]);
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
    std::vector<bool> single;  // by single_operators
    std::size_t next;          // index of the next tree to print
    Delimiter delimiter;
  };
  std::string out;
  std::vector<Frame> stack;
  stack.push_back(Frame{&top, single_operators(top), 0, Delimiter::None});
  while (!stack.empty()) {
    Frame& f = stack.back();
    const std::vector<TokenTree>& trees = *f.trees;
    if (f.next > 0 && f.next < trees.size() && blank_after(trees, f.single, f.next - 1)) {
      out += ' ';
    }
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
    stack.push_back(Frame{&inner, single_operators(inner), 0, g.delimiter()});
  }
  return out;
}

}  // namespace

std::string print(const std::vector<TokenTree>& trees) {
  std::string out = print_trees(trees);
  // Text that begins like a shebang line would lose that line when lexed.
  if (shebang_length(out) != 0) out.insert(out.begin(), ' ');
  return out;
}

}  // namespace zarn_derive::local
