// The option `#[zarn(crate = "path")]`: finding it among the definition's
// attributes, reading its string and making the path's tokens.
//
// Error texts are kept as string views into the input and into constants
// until the one place that builds the message; the argument list is read in
// place, element by element, without copies of its trees.
#include "generator/options.hpp"

#include "generator/generate.hpp"

#include <cstdint>
#include <string>
#include <string_view>

#include "syntax/keywords.hpp"
#include "unicode/unicode.hpp"

namespace zarn_derive::generate {

// The helpers have a namespace of their own: the engine's sources are also
// compiled as one unit.
namespace crate_option {
namespace {


// Sets `error` to one entry at `at` with the text of `count` parts; returns
// false.
bool fail_with(DeriveError& error, Span at, const std::string_view* parts, uint32_t count) {
  error = DeriveError::at(at, derive_message(parts, count));
  return false;
}


// An element of an attribute's argument list: the trees [begin, end) of the
// list.
struct Element {
  uint32_t begin;
  uint32_t end;
};

// The attribute's arguments as read here.
struct Args {
  const TokenTree* trees;
  uint32_t count;
};

// Sets `error` to one entry over `element` of `args`, from its first tree to
// its last (at the call site when it is empty); returns false.
bool fail_over(DeriveError& error, Args args, Element element, std::string_view text) {
  if (element.begin == element.end) return fail_with(error, Span::call_site(), &text, 1);
  // Two tokens at the element's first and last tree's spans stand for it.
  std::vector<TokenTree> ends;
  for (const uint32_t at : {element.begin, element.end - 1}) {
    ends.push_back(Punct::from_checked(',', Spacing::Alone, args.trees[at].span()));
  }
  error = DeriveError::over(ends, derive_message(&text, 1));
  return false;
}

// The element that starts at `begin`: up to the next comma or the end. The
// next element starts after that comma; a trailing comma starts none.
Element element_from(Args args, uint32_t begin) {
  uint32_t end = begin;
  while (end < args.count && !args.trees[end].is_punct(',')) ++end;
  return Element{begin, end};
}

// The one tree that [begin, end) holds, looking into a group without
// delimiters (how a fragment passed through a macro arrives) while it is the
// only tree; null when there is not exactly one. The trees of such groups are
// kept in `inner`.
const TokenTree* sole_tree(const TokenTree* begin, const TokenTree* end, std::vector<TokenTree>& inner) {
  if (end - begin != 1) return nullptr;
  const TokenTree* tree = begin;
  while (tree->is_group() && tree->group().delimiter() == Delimiter::None) {
    inner = tree->group().stream_ref().trees();
    if (inner.size() != 1) return nullptr;
    tree = inner.data();
  }
  return tree;
}

// Is `element` one tree that is the identifier `text`, once unwrapped?
bool element_is_ident(Args args, Element element, std::string_view text, std::vector<TokenTree>& inner) {
  const TokenTree* tree = sole_tree(args.trees + element.begin, args.trees + element.end, inner);
  return tree && tree->is_ident(text);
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
    // The escapes of one character: the character after the backslash, and
    // the one it stands for.
    static constexpr char kEscaped[] = {'n', 'r', 't', '\\', '0', '\'', '"'};
    static constexpr char kMeant[] = {'\n', '\r', '\t', '\\', '\0', '\'', '"'};
    std::size_t simple = 0;
    while (simple < sizeof kEscaped && kEscaped[simple] != c) ++simple;
    if (simple < sizeof kEscaped) {
      out += kMeant[simple];
    } else if (c == 'x') {
      if (i + 2 > text.size()) return false;
      const uint32_t hi = hex_digit(text[i]), lo = hex_digit(text[i + 1]);
      if (hi > 7 || lo > 15) return false;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else if (c == 'u') {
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
    } else if (c == '\n') {
      // A line continuation: the line break and the blanks after it go.
      while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
    } else {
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

// What a path segment's identifier is to the path.
enum class Word : uint8_t { Other, Crate, Self, Super, SelfType, Underscore, Keyword };

// The words of `Word` from `Crate` on, in its order; then the keywords of
// later editions that `keyword_class` does not know.
constexpr std::string_view kPathWords[] = {"crate", "self", "super", "Self", "_"};
constexpr std::string_view kLaterKeywords[] = {"async", "await", "dyn", "try"};

Word word_of(std::string_view text) {
  for (uint8_t i = 0; i < 5; ++i) {
    if (text == kPathWords[i]) return static_cast<Word>(i + 1);
  }
  if (syntax::keyword_class(text) != syntax::KeywordClass::None) return Word::Keyword;
  for (const std::string_view keyword : kLaterKeywords) {
    if (text == keyword) return Word::Keyword;
  }
  return Word::Other;
}

void push_colons(std::vector<TokenTree>& out, Span span) {
  for (const Spacing spacing : {Spacing::Joint, Spacing::Alone}) out.push_back(Punct::from_checked(':', spacing, span));
}

// Why a text is not a path: the reason's text is `before`, the word the
// reader recorded, `after`, and with `again` the word once more and `again`.
enum class Reason : uint8_t {
  Empty,
  EndsInColons,
  ExpectedIdentifier,
  RawKeyword,
  OnlyAtStart,
  SuperPlacement,
  NotACrate,
  Keyword,
  ExpectedColons,
};

struct ReasonText {
  std::string_view before;
  std::string_view after;
  std::string_view again;  // empty: the word comes once
};

constexpr ReasonText kReasons[] = {
    {"it is empty", "", ""},
    {"it ends in `::`", "", ""},
    {"expected an identifier at `", "`", ""},
    {"`r#", "` cannot be a raw identifier", ""},
    {"`", "` can only start the path", ""},
    {"`super` can only start the path or follow `self` or `super`", "", ""},
    {"`", "` cannot name a crate", ""},
    {"`", "` is a keyword (a crate of that name is written `r#", "`)"},
    {"expected `::` at `", "`", ""},
};

// Reads the path of `value` into `tokens_`; on failure, `reason` and `word`
// say why (`generic` for generic arguments, which have an error of their
// own).
class PathReader {
 public:
  PathReader(std::string_view value, Span span, std::vector<TokenTree>& tokens)
      : value_(value), span_(span), tokens_(tokens) {}

  // The path's tokens, or false.
  bool read();

  Reason reason = Reason::Empty;
  std::string_view reason_word;
  bool generic = false;

 private:
  bool at_end() const { return pos_ >= value_.size(); }
  char peek() const { return value_[pos_]; }
  bool starts_with(std::string_view s) const { return value_.substr(pos_, s.size()) == s; }
  std::string_view rest() const { return value_.substr(pos_); }

  bool after_colons_is(char c);
  void skip_blanks();
  bool eat_colons();
  IdentText identifier();
  // Records the reason; returns false.
  bool fail(Reason why, std::string_view at = {});

  std::string_view value_;
  Span span_;
  std::size_t pos_ = 0;
  std::vector<TokenTree>& tokens_;
};

bool PathReader::read() {
  skip_blanks();
  if (at_end()) return fail(Reason::Empty);
  bool leading = false;
  if (eat_colons()) {
    leading = true;
    push_colons(tokens_, span_);
  }
  std::size_t segment = 0;
  bool only_path_starts = true;  // every segment so far is `self` or `super`
  while (true) {
    skip_blanks();
    const IdentText id = identifier();
    if (id.text.empty()) {
      if (at_end()) return fail(segment == 0 && !leading ? Reason::Empty : Reason::EndsInColons);
      return fail(Reason::ExpectedIdentifier, rest());
    }
    const std::string_view text = id.text;
    const Word word = word_of(text);
    if (id.raw) {
      if (word != Word::Other && word != Word::Keyword) return fail(Reason::RawKeyword, text);
      only_path_starts = false;
    } else {
      switch (word) {
        case Word::Crate:
        case Word::Self:
          if (segment != 0 || leading) return fail(Reason::OnlyAtStart, text);
          break;
        case Word::Super:
          if (leading || !only_path_starts) return fail(Reason::SuperPlacement);
          break;
        case Word::SelfType:
        case Word::Underscore:
          return fail(Reason::NotACrate, text);
        case Word::Keyword:
          return fail(Reason::Keyword, text);
        case Word::Other:
          break;
      }
      if (word != Word::Self && word != Word::Super) only_path_starts = false;
    }
    tokens_.push_back(id.raw ? Ident::new_raw(text, span_) : Ident(text, span_));
    ++segment;
    skip_blanks();
    if (at_end()) return true;
    if (peek() == '<' || (starts_with("::") && after_colons_is('<'))) {
      generic = true;
      return false;
    }
    if (!eat_colons()) return fail(Reason::ExpectedColons, rest());
    push_colons(tokens_, span_);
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
    const Maybe<unicode::Decoded> d = unicode::decode_utf8(value_, pos_);
    if (!d || !is_blank(d->ch)) return;
    pos_ += d->len;
  }
}

bool PathReader::eat_colons() {
  if (!starts_with("::")) return false;
  pos_ += 2;
  return true;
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
    const Maybe<unicode::Decoded> d = unicode::decode_utf8(value_, pos_);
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

bool PathReader::fail(Reason why, std::string_view at) {
  reason = why;
  reason_word = at;
  return false;
}

// Reads the path `value` into `out` (emptied first), located at `span`; on
// failure, sets `error` (located at `at`) and returns false.
bool read_path(std::string_view value, Span span, Span at, std::vector<TokenTree>& out, DeriveError& error) {
  out.clear();
  PathReader reader(value, span, out);
  if (reader.read()) return true;
  if (reader.generic) {
    const std::string_view parts[] = {"takes no generic arguments in the path to the runtime crate `", value, "`"};
    return fail_with(error, at, parts, 3);
  }
  const ReasonText& why = kReasons[static_cast<uint8_t>(reader.reason)];
  const std::string_view parts[] = {"cannot read `", value, "` as the path to the runtime crate: ", why.before,
                                    reader.reason_word, why.after, reader.reason_word, why.again};
  return fail_with(error, at, parts, why.again.empty() ? 6 : 8);
}

const char kExpected[] =
    "expects `crate = \"path\"`: the path to the runtime crate in a string literal, as in "
    "`#[zarn(crate = \"::zarn\")]`";

// Sets `error` for a value that is not a plain or raw string literal without
// a suffix; returns false.
bool fail_literal(DeriveError& error, const Literal& lit) {
  const std::string printed = lit.to_string();
  const std::string_view parts[] = {
      "expects the path to the runtime crate in a string literal, as in `crate = \"::zarn\"`, not `", printed, "`"};
  return fail_with(error, lit.span(), parts, 3);
}

// What reading the option needs beside the item: the result and room that
// its steps reuse.
struct Reading {
  DeriveOptions& options;
  DeriveError& error;
  std::vector<TokenTree> list;   // an attribute's arguments
  std::vector<TokenTree> inner;  // the trees of an unwrapped group in them
  std::string unescaped;         // the string literal's value
};

// Reads the attribute's `crate = "path"` element `key`, which must be its only
// one, into `r.options.runtime`; on failure sets `r.error` and returns false.
bool read_option(Args args, Element key, Reading& r) {
  // The first element other than the key, if there is one.
  if (key.begin != 0 || key.end + 1 < args.count) {
    const Element other = element_from(args, key.begin != 0 ? 0 : key.end + 1);
    const bool manual = element_is_ident(args, other, "prove_covariance_manually", r.inner);
    return fail_over(r.error, args, other,
                     manual ? "reads `prove_covariance_manually` only in an attribute of its own: write "
                              "`#[zarn(prove_covariance_manually)]` and `#[zarn(crate = \"...\")]` apart"
                            : "expects nothing beside `crate = \"...\"` in its `#[zarn(...)]` attribute");
  }
  const TokenTree* at = args.trees + key.begin;
  const uint32_t size = key.end - key.begin;
  if (size < 2 || !at[1].is_punct('=') || at[1].punct().spacing() != Spacing::Alone) {
    return fail_over(r.error, args, key, kExpected);
  }
  const Element value_element{key.begin + 2, key.end};
  const TokenTree* value = sole_tree(args.trees + value_element.begin, args.trees + value_element.end, r.inner);
  if (!value || !value->is_literal()) return fail_over(r.error, args, size == 2 ? key : value_element, kExpected);
  const Literal lit = value->literal();
  std::string_view text;
  bool read = false;
  if (lit.suffix().empty()) {
    if (lit.kind() == LitKind::Str) {
      read = unescape(lit.text(), r.unescaped);
      text = r.unescaped;
    }
    if (lit.kind() == LitKind::StrRaw) {
      text = lit.text();
      read = true;
    }
  }
  if (!read) return fail_literal(r.error, lit);
  return read_path(text, Span::call_site().located_at(lit.span()), lit.span(), r.options.runtime, r.error);
}

// The options of `item` into `r.options`; on failure sets `r.error` and
// returns false.
bool read_options(const DeriveItem& item, bool read_manual_proof, Reading& r) {
  bool found = false;
  for (const ItemAttribute& attr : item.attrs) {
    if (attr.form != ItemAttribute::Form::List || !attr.list) continue;
    const bool named_zarn =
        !attr.leading_colon && attr.path.size() == 1 && attr.path[0].text() == "zarn";
    if (!named_zarn && (!read_manual_proof || r.options.manual_proof)) continue;
    // The trees inside while they are one group without delimiters, which is
    // how a fragment passed through a macro arrives.
    r.list = attr.list->stream_ref().trees();
    while (r.list.size() == 1 && r.list[0].is_group() && r.list[0].group().delimiter() == Delimiter::None) {
      r.list = r.list[0].group().stream_ref().trees();
    }
    if (read_manual_proof && is_manual_covariance_arguments(r.list)) r.options.manual_proof = true;
    if (!named_zarn) continue;
    const Args args{r.list.data(), static_cast<uint32_t>(r.list.size())};
    // The first element that names the key `crate`.
    Element key{0, 0};
    bool has_key = false;
    for (uint32_t begin = 0; begin < args.count && !has_key; begin = key.end + 1) {
      key = element_from(args, begin);
      has_key = key.begin != key.end && element_is_ident(args, Element{key.begin, key.begin + 1}, "crate", r.inner);
    }
    if (!has_key) continue;
    if (found) return fail_over(r.error, args, key, "takes the runtime crate's path once");
    if (!read_option(args, key, r)) return false;
    found = true;
  }
  if (!found) r.options.runtime.push_back(Ident::known("zarn", Span::call_site()));
  return true;
}

}  // namespace
}  // namespace crate_option

std::string derive_message(const std::string_view* parts, uint32_t count) {
  std::string out = "derive(Viradedi) ";
  for (uint32_t i = 0; i < count; ++i) out += parts[i];
  return out;
}

std::vector<TokenTree> default_runtime_path() {
  std::vector<TokenTree> path;
  path.push_back(Ident::known("zarn", Span::call_site()));
  return path;
}

Result<std::vector<TokenTree>> parse_runtime_path(std::string_view value, Span span, Span at) {
  std::vector<TokenTree> path;
  DeriveError error;
  if (!crate_option::read_path(value, span, at, path, error)) return error;
  return path;
}

bool derive_options(const DeriveItem& item, bool read_manual_proof, DeriveOptions& options, DeriveError& error) {
  crate_option::Reading r{options, error, {}, {}, {}};
  return crate_option::read_options(item, read_manual_proof, r);
}

}  // namespace zarn_derive::generate
