// The option `#[zarn(crate = "path")]`: finding it among the definition's
// attributes, reading its string and making the path's tokens.
#include "generator/options.hpp"

#include "generator/generate.hpp"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "syntax/keywords.hpp"
#include "unicode/unicode.hpp"

namespace zarn_derive::generate {

namespace {

const char kPrefix[] = "derive(Viradedi) ";

// The texts `parts` one after the other.
std::string joined(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (const std::string_view part : parts) out += part;
  return out;
}

// An option's error text: the derive's name, then `parts`.
std::string prefixed(std::initializer_list<std::string_view> parts) {
  std::string out = kPrefix;
  for (const std::string_view part : parts) out += part;
  return out;
}

// `trees`, or the trees inside it while it is one group without delimiters,
// which is how a fragment passed through a macro arrives.
std::vector<TokenTree> unwrapped(std::vector<TokenTree> trees) {
  while (trees.size() == 1 && trees[0].is_group() && trees[0].group().delimiter() == Delimiter::None) {
    trees = trees[0].group().stream().trees();
  }
  return trees;
}

// An element of an attribute's argument list: the trees [begin, end) of the
// list.
struct Element {
  uint32_t begin;
  uint32_t end;
};

// The elements of an attribute's argument list, split at its commas (a
// trailing comma ends the last element and starts none), as the end of each:
// a comma's position, or the list's end. The next element starts after it.
std::vector<uint32_t> elements(const std::vector<TokenTree>& args) {
  std::vector<uint32_t> ends;
  uint32_t begin = 0;
  const uint32_t count = static_cast<uint32_t>(args.size());
  for (uint32_t i = 0; i < count; ++i) {
    if (!args[i].is_punct(',')) continue;
    ends.push_back(i);
    begin = i + 1;
  }
  if (begin < count) ends.push_back(count);
  return ends;
}

// Element `i` of the ends `ends`.
Element element_at(const std::vector<uint32_t>& ends, std::size_t i) {
  return Element{i == 0 ? 0 : ends[i - 1] + 1, ends[i]};
}

// The trees of `element` (for an error's location).
std::vector<TokenTree> trees_of(const std::vector<TokenTree>& args, Element element) {
  std::vector<TokenTree> out;
  out.reserve(element.end - element.begin);
  for (uint32_t i = element.begin; i < element.end; ++i) out.push_back(args[i]);
  return out;
}

bool names_crate_key(const std::vector<TokenTree>& args, Element element) {
  if (element.begin == element.end) return false;
  std::vector<TokenTree> first;
  first.push_back(args[element.begin]);
  first = unwrapped(std::move(first));
  return first.size() == 1 && first[0].is_ident("crate");
}

uint32_t hex_digit(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint32_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<uint32_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<uint32_t>(c - 'A' + 10);
  return 16;
}

// The value of a plain string literal's text (between its quotes, as written),
// its escapes resolved, into `out`. False for an escape a string cannot hold
// (the compiler's lexer has refused those before).
bool unescape(std::string_view text, std::string& out) {
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '\\') {
      out += text[i++];
      continue;
    }
    if (++i >= text.size()) return false;
    const char c = text[i++];
    switch (c) {
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case '\\': out += '\\'; break;
      case '0': out += '\0'; break;
      case '\'': out += '\''; break;
      case '"': out += '"'; break;
      case 'x': {
        if (i + 2 > text.size()) return false;
        const uint32_t hi = hex_digit(text[i]), lo = hex_digit(text[i + 1]);
        if (hi > 7 || lo > 15) return false;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        break;
      }
      case 'u': {
        if (i >= text.size() || text[i] != '{') return false;
        uint32_t value = 0;
        std::size_t digits = 0;
        for (++i; i < text.size() && text[i] != '}'; ++i) {
          if (text[i] == '_') continue;
          const uint32_t d = hex_digit(text[i]);
          if (d > 15 || ++digits > 6) return false;
          value = value * 16 + d;
        }
        if (i >= text.size() || digits == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
          return false;
        }
        ++i;
        unicode::append_utf8(out, static_cast<char32_t>(value));
        break;
      }
      case '\n':
        // A line continuation: the line break and the blanks after it go.
        while (i < text.size() && std::string_view(" \t\n\r").find(text[i]) != std::string_view::npos) ++i;
        break;
      default:
        return false;
    }
  }
  return true;
}

// Rust's white space (Pattern_White_Space).
bool is_blank(char32_t c) {
  return c == ' ' || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0x200E || c == 0x200F ||
         c == 0x2028 || c == 0x2029;
}

// An identifier read from the path: its text without `r#`, and whether it
// was raw; empty when there is none.
struct IdentText {
  std::string_view text;
  bool raw = false;
};

// Reads the path of `value`; `fail` records why it is not one.
class PathReader {
 public:
  PathReader(std::string_view value, Span span) : value_(value), span_(span) {}

  // The path's tokens, or false.
  bool read();
  std::vector<TokenTree>& tokens() { return tokens_; }

  bool generic() const { return generic_; }
  const std::string& reason() const { return reason_; }

 private:
  bool at_end() const { return pos_ >= value_.size(); }
  char peek() const { return value_[pos_]; }
  bool starts_with(std::string_view s) const { return value_.substr(pos_, s.size()) == s; }
  std::string_view rest() const { return value_.substr(pos_); }

  bool after_colons_is(char c);
  void skip_blanks();
  bool eat_colons();
  void emit_colons();
  IdentText identifier();
  bool fail(std::string reason);

  std::string_view value_;
  Span span_;
  std::size_t pos_ = 0;
  std::vector<TokenTree> tokens_;
  std::string reason_;
  bool generic_ = false;
};

bool PathReader::read() {
  skip_blanks();
  if (at_end()) return fail("it is empty");
  bool leading = false;
  if (eat_colons()) {
    leading = true;
    emit_colons();
  }
  std::size_t segment = 0;
  bool only_path_starts = true;  // every segment so far is `self` or `super`
  while (true) {
    skip_blanks();
    const IdentText id = identifier();
    if (id.text.empty()) {
      if (at_end()) return fail(segment == 0 && !leading ? "it is empty" : "it ends in `::`");
      return fail(joined({"expected an identifier at `", rest(), "`"}));
    }
    const std::string_view text = id.text;
    const bool raw = id.raw;
    if (raw) {
      if (text == "_" || text == "self" || text == "Self" || text == "super" || text == "crate") {
        return fail(joined({"`r#", text, "` cannot be a raw identifier"}));
      }
      tokens_.emplace_back(Ident::new_raw(text, span_));
    } else {
      const syntax::KeywordClass cls = syntax::keyword_class(text);
      const bool first = segment == 0 && !leading;
      if (text == "crate" || text == "self") {
        if (!first) return fail(joined({"`", text, "` can only start the path"}));
      } else if (text == "super") {
        if (leading || !only_path_starts) {
          return fail("`super` can only start the path or follow `self` or `super`");
        }
      } else if (text == "Self" || text == "_") {
        return fail(joined({"`", text, "` cannot name a crate"}));
      } else if (cls != syntax::KeywordClass::None || text == "async" || text == "await" || text == "dyn" ||
                 text == "try") {
        return fail(joined({"`", text, "` is a keyword (a crate of that name is written `r#", text, "`)"}));
      }
      if (text != "self" && text != "super") only_path_starts = false;
      tokens_.emplace_back(Ident(text, span_));
    }
    if (raw) only_path_starts = false;
    ++segment;
    skip_blanks();
    if (at_end()) return true;
    if (peek() == '<' || (starts_with("::") && after_colons_is('<'))) {
      generic_ = true;
      return fail("");
    }
    if (!eat_colons()) return fail(joined({"expected `::` at `", rest(), "`"}));
    emit_colons();
  }
}

bool PathReader::after_colons_is(char c) {
  std::size_t saved = pos_;
  pos_ += 2;
  skip_blanks();
  const bool yes = !at_end() && peek() == c;
  pos_ = saved;
  return yes;
}

void PathReader::skip_blanks() {
  while (!at_end()) {
    const std::optional<unicode::Decoded> d = unicode::decode_utf8(value_, pos_);
    if (!d || !is_blank(d->ch)) return;
    pos_ += d->len;
  }
}

bool PathReader::eat_colons() {
  if (!starts_with("::")) return false;
  pos_ += 2;
  return true;
}

void PathReader::emit_colons() {
  tokens_.emplace_back(Punct::with_span(':', Spacing::Joint, span_));
  tokens_.emplace_back(Punct::with_span(':', Spacing::Alone, span_));
}

// An identifier (its text without `r#`, and whether it was raw) at the
// position, or nothing (the position unchanged).
IdentText PathReader::identifier() {
  const std::size_t start = pos_;
  bool raw = false;
  if (starts_with("r#")) {
    raw = true;
    pos_ += 2;
  }
  const std::size_t text_start = pos_;
  bool first = true;
  while (!at_end()) {
    const std::optional<unicode::Decoded> d = unicode::decode_utf8(value_, pos_);
    if (!d) break;
    const char32_t c = d->ch;
    const bool fits = first ? (c == '_' || unicode::is_xid_start(c)) : unicode::is_xid_continue(c);
    if (!fits) break;
    pos_ += d->len;
    first = false;
  }
  IdentText id;
  if (pos_ == text_start) {
    pos_ = start;
    return id;
  }
  id.text = value_.substr(text_start, pos_ - text_start);
  id.raw = raw;
  return id;
}

bool PathReader::fail(std::string reason) {
  reason_ = std::move(reason);
  return false;
}

const char kExpected[] =
    "expects `crate = \"path\"`: the path to the runtime crate in a string literal, as in "
    "`#[zarn(crate = \"::zarn\")]`";

// The path of the attribute's `crate = "path"` element, which must be its
// only one.
Result<std::vector<TokenTree>> read_option(const std::vector<TokenTree>& args,
                                           const std::vector<uint32_t>& elements, std::size_t key) {
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (i == key) continue;
    const std::vector<TokenTree> other = unwrapped(trees_of(args, element_at(elements, i)));
    const bool manual = other.size() == 1 && other[0].is_ident("prove_covariance_manually");
    return DeriveError::over(
        trees_of(args, element_at(elements, i)), prefixed({
                         manual ? "reads `prove_covariance_manually` only in an attribute of its own: write "
                                   "`#[zarn(prove_covariance_manually)]` and `#[zarn(crate = \"...\")]` apart"
                                 : "expects nothing beside `crate = \"...\"` in its "
                                   "`#[zarn(...)]` attribute"}));
  }
  const Element element = element_at(elements, key);
  const TokenTree* at = args.data() + element.begin;
  const uint32_t size = element.end - element.begin;
  if (size < 2 || !at[1].is_punct('=') || at[1].punct().spacing() != Spacing::Alone) {
    return DeriveError::over(trees_of(args, element), prefixed({kExpected}));
  }
  const Element value_element{element.begin + 2, element.end};
  const std::vector<TokenTree> value = unwrapped(trees_of(args, value_element));
  if (value.size() != 1 || !value[0].is_literal()) {
    return DeriveError::over(trees_of(args, size == 2 ? element : value_element),
                             prefixed({kExpected}));
  }
  const Literal& lit = value[0].literal();
  std::string text;
  bool read = false;
  if (lit.suffix().empty()) {
    if (lit.kind() == LitKind::Str) read = unescape(lit.text(), text);
    if (lit.kind() == LitKind::StrRaw) {
      text = lit.text();
      read = true;
    }
  }
  if (!read) {
    return DeriveError::at(lit.span(), prefixed({"expects the path to the runtime crate in a string literal, as in "
                                                 "`crate = \"::zarn\"`, not `",
                                                 lit.to_string(), "`"}));
  }
  return parse_runtime_path(text, Span::call_site().located_at(lit.span()), lit.span());
}

}  // namespace

std::vector<TokenTree> default_runtime_path() {
  std::vector<TokenTree> path;
  path.emplace_back(Ident::known("zarn", Span::call_site()));
  return path;
}

Result<std::vector<TokenTree>> parse_runtime_path(std::string_view value, Span span, Span at) {
  PathReader reader(value, span);
  if (reader.read()) return std::move(reader.tokens());
  if (reader.generic()) {
    return DeriveError::at(
        at, prefixed({"takes no generic arguments in the path to the runtime crate `", value, "`"}));
  }
  return DeriveError::at(
      at, prefixed({"cannot read `", value, "` as the path to the runtime crate: ", reader.reason()}));
}

Result<DeriveOptions> derive_options(const DeriveItem& item, bool read_manual_proof) {
  DeriveOptions options;
  bool found = false;
  for (const ItemAttribute& attr : item.attrs) {
    if (attr.form != ItemAttribute::Form::List || !attr.list) continue;
    const bool named_zarn =
        !attr.leading_colon && attr.path.size() == 1 && attr.path[0].text() == "zarn";
    if (!named_zarn && (!read_manual_proof || options.manual_proof)) continue;
    const std::vector<TokenTree> args = unwrapped(attr.list->stream().trees());
    if (read_manual_proof && is_manual_covariance_arguments(args)) options.manual_proof = true;
    if (!named_zarn) continue;
    const std::vector<uint32_t> parts = elements(args);
    std::size_t key = parts.size();
    for (std::size_t i = 0; i < parts.size() && key == parts.size(); ++i) {
      if (names_crate_key(args, element_at(parts, i))) key = i;
    }
    if (key == parts.size()) continue;
    if (found) {
      return DeriveError::over(trees_of(args, element_at(parts, key)),
                               prefixed({"takes the runtime crate's path once"}));
    }
    Result<std::vector<TokenTree>> path = read_option(args, parts, key);
    if (!path.ok()) return path.error();
    options.runtime = std::move(path.value());
    found = true;
  }
  if (!found) options.runtime = default_runtime_path();
  return options;
}

}  // namespace zarn_derive::generate
