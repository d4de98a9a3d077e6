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
      "dyn",    "try",     "gen"};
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

class Printer {
 public:
  void stream(const std::vector<TokenTree>& trees) {
    for (std::size_t i = 0; i < trees.size(); ++i) {
      const TokenTree* next = i + 1 < trees.size() ? &trees[i + 1] : nullptr;
      tree(trees[i]);
      if (next) separator(trees[i], *next, i + 2 < trees.size() ? &trees[i + 2] : nullptr);
    }
  }

  std::string take() { return std::move(out_); }

 private:
  void separator(const TokenTree& a, const TokenTree& b, const TokenTree* after) {
    if (is_numeric(a) && b.is_punct('.') && dot_joins_number(a, b, after)) {
      out_ += ' ';
      return;
    }
    if (a.is_punct() && a.punct().spacing() == Spacing::Joint) {
      // "//" and "/*" would start a comment.
      if (a.is_punct('/') && (b.is_punct('/') || b.is_punct('*'))) out_ += ' ';
      return;
    }
    if (a.is_punct() && b.is_punct()) {
      out_ += ' ';
      return;
    }
    // A dot between two numbers is spaced on both sides ("0.1" is one float).
    if (a.is_punct('.') && is_numeric(b) && prev_numeric_) {
      out_ += ' ';
      return;
    }
    if (space_between(a, b)) out_ += ' ';
  }

  void tree(const TokenTree& t) {
    bool numeric_before = last_numeric_;
    if (t.is_group()) {
      const Group& g = t.group();
      const auto& inner = g.stream_ref().local_trees();
      switch (g.delimiter()) {
        case Delimiter::Parenthesis: out_ += '('; break;
        case Delimiter::Brace: out_ += '{'; break;
        case Delimiter::Bracket: out_ += '['; break;
        case Delimiter::None: break;
      }
      if (g.delimiter() == Delimiter::Brace && !inner.empty()) out_ += ' ';
      last_numeric_ = false;
      stream(inner);
      if (g.delimiter() == Delimiter::Brace && !inner.empty()) out_ += ' ';
      switch (g.delimiter()) {
        case Delimiter::Parenthesis: out_ += ')'; break;
        case Delimiter::Brace: out_ += '}'; break;
        case Delimiter::Bracket: out_ += ']'; break;
        case Delimiter::None: break;
      }
      last_numeric_ = false;
    } else if (t.is_ident()) {
      out_ += t.ident().to_string();
      last_numeric_ = false;
    } else if (t.is_punct()) {
      out_ += t.punct().as_char();
      last_numeric_ = false;
    } else {
      out_ += t.literal().to_string();
      last_numeric_ = is_numeric(t);
    }
    prev_numeric_ = numeric_before;
  }

  std::string out_;
  bool last_numeric_ = false;  // the tree just printed is a number
  bool prev_numeric_ = false;  // the tree before it is a number
};

}  // namespace

std::string print(const std::vector<TokenTree>& trees) {
  Printer p;
  p.stream(trees);
  return p.take();
}

}  // namespace zarn_derive::local
