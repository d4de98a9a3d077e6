#include "tests/local/dump.hpp"

namespace zarn_derive::testing {

namespace {

const char* kind_name(LitKind k) {
  switch (k) {
    case LitKind::Byte: return "Byte";
    case LitKind::Char: return "Char";
    case LitKind::Integer: return "Int";
    case LitKind::Float: return "Float";
    case LitKind::Str: return "Str";
    case LitKind::StrRaw: return "StrRaw";
    case LitKind::ByteStr: return "ByteStr";
    case LitKind::ByteStrRaw: return "ByteStrRaw";
    case LitKind::CStr: return "CStr";
    case LitKind::CStrRaw: return "CStrRaw";
    case LitKind::ErrWithGuar: return "Err";
  }
  return "?";
}

void dump_into(std::string& out, const std::vector<TokenTree>& trees) {
  for (const TokenTree& t : trees) {
    if (!out.empty() && out.back() != '(' && out.back() != '[' && out.back() != '{') out += ' ';
    if (t.is_ident()) {
      out += t.ident().to_string();
    } else if (t.is_punct()) {
      out += t.punct().as_char();
      out += t.punct().spacing() == Spacing::Joint ? 'J' : 'A';
    } else if (t.is_literal()) {
      const Literal& l = t.literal();
      out += kind_name(l.kind());
      if (l.hashes() != 0) out += "#" + std::to_string(l.hashes());
      out += '"';
      out += l.text();
      out += '"';
      out += l.suffix();
    } else {
      const Group& g = t.group();
      const char* open = "<<";
      const char* close = ">>";
      switch (g.delimiter()) {
        case Delimiter::Parenthesis: open = "("; close = ")"; break;
        case Delimiter::Brace: open = "{"; close = "}"; break;
        case Delimiter::Bracket: open = "["; close = "]"; break;
        case Delimiter::None: break;
      }
      out += open;
      dump_into(out, g.stream_ref().local_trees());
      out += close;
    }
  }
}

}  // namespace

std::string dump(const std::vector<TokenTree>& trees) {
  std::string out;
  dump_into(out, trees);
  return out;
}

bool same_trees(const std::vector<TokenTree>& a, const std::vector<TokenTree>& b,
                std::string* why) {
  auto differ = [&](const std::string& what) {
    if (why) *why = what;
    return false;
  };
  if (a.size() != b.size()) {
    return differ("tree counts " + std::to_string(a.size()) + " and " + std::to_string(b.size()));
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    const TokenTree& x = a[i];
    const TokenTree& y = b[i];
    if (x.kind() != y.kind()) {
      return differ("kinds differ at " + x.to_string() + " / " + y.to_string());
    }
    if (x.is_ident()) {
      if (x.ident().text() != y.ident().text() || x.ident().is_raw() != y.ident().is_raw()) {
        return differ("identifiers " + x.ident().to_string() + " / " + y.ident().to_string());
      }
    } else if (x.is_punct()) {
      if (x.punct().as_char() != y.punct().as_char() ||
          x.punct().spacing() != y.punct().spacing()) {
        return differ("punctuation " + dump({x}) + " / " + dump({y}));
      }
    } else if (x.is_literal()) {
      const Literal& l = x.literal();
      const Literal& m = y.literal();
      if (l.kind() != m.kind() || l.hashes() != m.hashes() || l.text() != m.text() ||
          l.suffix() != m.suffix()) {
        return differ("literals " + dump({x}) + " / " + dump({y}));
      }
    } else {
      if (x.group().delimiter() != y.group().delimiter()) return differ("delimiters differ");
      if (!same_trees(x.group().stream_ref().local_trees(), y.group().stream_ref().local_trees(),
                      why)) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace zarn_derive::testing
