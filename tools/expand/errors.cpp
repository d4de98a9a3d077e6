// Reading the compile errors out of a derive output, and placing messages.
#include <cstdint>
#include <cstdlib>

#include "tools/expand/expand.hpp"

namespace zarn_derive::expand {
namespace {

using Trees = std::vector<TokenTree>;

// The message of `::core::compile_error! { "..." }` starting at `i`, if one
// starts there.
std::optional<std::string> compile_error_at(const Trees& trees, std::size_t i) {
  // The pattern is eight trees long, since each `::` is two `:` puncts, so this bound makes every
  // index up to `i + 7` valid below.
  if (i + 8 > trees.size()) return std::nullopt;
  if (!trees[i].is_punct(':') || !trees[i + 1].is_punct(':') || !trees[i + 2].is_ident("core") ||
      !trees[i + 3].is_punct(':') || !trees[i + 4].is_punct(':') || !trees[i + 5].is_ident("compile_error") ||
      !trees[i + 6].is_punct('!') || !trees[i + 7].is_group()) {
    return std::nullopt;
  }
  Trees inner = trees[i + 7].group().stream().trees();
  if (inner.size() != 1 || !inner[0].is_literal()) return std::nullopt;
  const Literal& literal = inner[0].literal();
  if (literal.kind() == LitKind::Str) return unescape_string(literal.text());
  // A raw string has no escapes: a backslash in it is itself, so its text must not go through
  // `unescape_string`.
  if (literal.kind() == LitKind::StrRaw) return std::string(literal.text());
  return std::nullopt;
}

// Picks the sequence length by the size of `cp`, then puts six bits in each trailing byte: 0xE9
// becomes C3 A9. It checks nothing itself; `unescape_string` rules out surrogates and values above
// 0x10FFFF first.
void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Decodes in one pass and has no failure result: an escape that is malformed or not listed here
// stays in the output as written, as does a lone backslash at the end.
std::string unescape_string(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i++];
    if (c != '\\' || i >= text.size()) {
      out += c;
      continue;
    }
    char e = text[i++];
    switch (e) {
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case '0': out += '\0'; break;
      case '\\': out += '\\'; break;
      case '\'': out += '\''; break;
      case '"': out += '"'; break;
      case 'x': {
        int hi = i < text.size() ? hex_digit(text[i]) : -1;
        int lo = i + 1 < text.size() ? hex_digit(text[i + 1]) : -1;
        if (hi < 0 || lo < 0) {
          // `i` still points after the `x`, so what follows is copied as ordinary text: `\xZ1`
          // comes out unchanged.
          out += "\\x";
          break;
        }
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        break;
      }
      case 'u': {
        // \u{...}: up to six hex digits, underscores allowed.
        std::size_t close = text.find('}', i);
        if (i >= text.size() || text[i] != '{' || close == std::string_view::npos) {
          out += "\\u";
          break;
        }
        uint32_t cp = 0;
        bool ok = close > i + 1;
        for (std::size_t k = i + 1; k < close && ok; ++k) {
          if (text[k] == '_') continue;
          int d = hex_digit(text[k]);
          // Testing `cp` before it is multiplied keeps it from overflowing: it reaches at most
          // 0x10FFFF * 16 + 15, which fits 32 bits. A last digit that takes it past the limit is
          // caught after the loop.
          if (d < 0 || cp > 0x10FFFF) ok = false;
          else cp = cp * 16 + static_cast<uint32_t>(d);
        }
        if (!ok || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
          out += "\\u";
          break;
        }
        append_utf8(out, cp);
        i = close + 1;
        break;
      }
      case '\n':
        // A line continuation: the newline and the whitespace after it go.
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
        break;
      default:
        out += '\\';
        out += e;
    }
  }
  return out;
}

// Looks at top-level trees only, without entering groups. Each error gets the span of the
// pattern's first `:`.
std::vector<Diagnostic> compile_errors(const TokenStream& output) {
  std::vector<Diagnostic> errors;
  Trees trees = output.trees();
  for (std::size_t i = 0; i < trees.size(); ++i) {
    if (auto message = compile_error_at(trees, i)) {
      errors.push_back({trees[i].span(), std::move(*message)});
      // With the loop's own `++i` this passes all eight trees of the match.
      i += 7;
    }
  }
  return errors;
}

std::string location(std::string_view file, Span span) {
  std::string out(file);
  if (span.has_location()) {
    out += ':' + std::to_string(span.line()) + ':' + std::to_string(span.column() + 1);
  }
  return out;
}

}  // namespace zarn_derive::expand
