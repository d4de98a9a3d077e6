// The token API: what the generator reads and makes tokens with.
//
// One face, two backends. While this thread runs a compiler invocation
// (`is_available()`), streams are compiler handles and every operation that
// needs the compiler travels over the bridge (host/client). Otherwise streams
// are in-process vectors of trees, made by the in-process lexer and printed by
// the in-process printer (host/local). Trees themselves are plain values on the
// plug-in's side in both backends: identifier and literal texts are symbols of
// the per-thread symbol table (host/symbol).
#pragma once

#include <cstdint>
#include <exception>
#include "core/maybe.hpp"
#include <string>
#include <string_view>
#include <vector>

#include "host/panic.hpp"
#include "host/pod_array.hpp"
#include "host/symbol/symbol.hpp"

namespace zarn_derive {

// True only while this thread runs a compiler invocation.
bool is_available();

// Empties this thread's table of in-process spans (with the symbol table:
// `invalidate_all`); a span made before then panics when read.
void invalidate_spans();

enum class Delimiter : uint8_t { Parenthesis = 0, Brace = 1, Bracket = 2, None = 3 };
enum class Spacing : uint8_t { Joint, Alone };

// Literal kinds, numbered as they travel on the bridge.
enum class LitKind : uint8_t {
  Byte = 0,
  Char = 1,
  Integer = 2,
  Float = 3,
  Str = 4,
  StrRaw = 5,
  ByteStr = 6,
  ByteStrRaw = 7,
  CStr = 8,
  CStrRaw = 9,
  ErrWithGuar = 10,
};

// A span: one 32-bit number. Compiler-backed spans are the compiler's own
// numbers (never 0). In-process spans locate a token in its source text, and
// resolve either at the call site or where they were written; their data sits
// in this thread's span table and the number (top bit set) indexes it. 0 is
// the in-process span with no location that resolves where it was written.
class Span {
 public:
  Span() = default;

  // The invocation's call-site span (in-process: a span with no location that
  // resolves at the call site).
  static Span call_site();
  // A span with `other`'s source location and this span's name resolution.
  Span located_at(Span other) const;

  // The bit that marks an in-process span's number.
  static constexpr uint32_t kLocal = 0x8000'0000u;

  // Compiler-backed.
  static Span from_compiler(uint32_t id) {
    Span s;
    s.id_ = id;
    return s;
  }
  uint32_t compiler_id() const { return id_ & kLocal ? 0 : id_; }

  // In-process: a span written in the source at byte range [lo, hi), starting at
  // 1-based `line` and 0-based `column` (in characters).
  static Span in_source(uint32_t lo, uint32_t hi, uint32_t line, uint32_t column);
  // An in-process span's data, read by the accessors below (panics for a
  // compiler-backed span and for one made before the span table was emptied).
  struct Location {
    uint32_t lo, hi, line, column;
    bool has_location;
    bool call_site_resolution;
  };
  Location location() const;
  bool has_location() const { return location().has_location; }
  bool resolves_at_call_site() const { return location().call_site_resolution; }
  uint32_t lo() const { return location().lo; }
  uint32_t hi() const { return location().hi; }
  uint32_t line() const { return location().line; }
  uint32_t column() const { return location().column; }

  // Compiler-backed spans are equal when their numbers are; in-process ones
  // when their locations and resolutions are.
  bool operator==(const Span& other) const { return id_ == other.id_ || same_local(other); }

 private:
  // An in-process span (0 included), not the compiler's.
  bool is_local() const { return id_ == 0 || (id_ & kLocal) != 0; }
  bool same_local(const Span& other) const;
  uint32_t id_ = 0;
};

// The error of `TokenStream::from_str` and `Literal::from_str`. It prints as
// "cannot parse string into token stream"; `reason()` says why and, for the
// in-process lexer, `line()` and `column()` where.
class LexError : public std::exception {
 public:
  // A reason without a position (the compiler's text).
  explicit LexError(std::string reason);
  // A reason at a 1-based line and a 0-based column counted in characters.
  LexError(uint32_t line, uint32_t column, std::string reason);
  ~LexError() override;

  const std::string& reason() const noexcept { return reason_; }
  bool has_position() const noexcept { return has_position_; }
  uint32_t line() const noexcept { return line_; }
  uint32_t column() const noexcept { return column_; }
  // "line:column: reason" with a position, else the reason.
  const std::string& detail() const noexcept { return detail_; }
  std::string to_string() const;
  const char* what() const noexcept override;

 private:
  std::string reason_;
  std::string detail_;
  uint32_t line_ = 0;
  uint32_t column_ = 0;
  bool has_position_ = false;
};

class TokenTree;
class Group;
class ConcatTreesHelper;
class ConcatStreamsHelper;

// An ordered sequence of token trees. Copying is cheap (shared, immutable
// contents); appending copies the in-process contents only when shared.
class TokenStream {
 public:
  TokenStream() = default;
  TokenStream(const TokenStream& other);
  TokenStream(TokenStream&& other) noexcept : rep_(other.rep_) { other.rep_ = nullptr; }
  TokenStream& operator=(const TokenStream& other);
  TokenStream& operator=(TokenStream&& other) noexcept;
  // Tears nested in-process groups down one level at a time, so that a deeply
  // nested stream does not exhaust the stack.
  ~TokenStream();
  TokenStream(TokenTree tree);  // NOLINT: one tree converts into a one-tree stream
  static TokenStream from_str(std::string_view text);  // throws LexError

  // True when the stream has no trees (compiler-backed: has no handle).
  bool is_empty() const;

  void extend(TokenTree tree);
  void extend(std::vector<TokenTree> trees);
  void extend(TokenStream stream);
  void extend_streams(std::vector<TokenStream> streams);

  // The trees in order (iteration). `into_trees` consumes the stream, which
  // saves a copy request when nobody else shares it.
  std::vector<TokenTree> trees() const;
  std::vector<TokenTree> into_trees();

  std::string to_string() const;

  // Backend access (host/client, host/local, tests).
  static TokenStream from_handle(uint32_t handle);
  static TokenStream from_trees(std::vector<TokenTree> trees);
  // Compiler-backed: the handle to send in a consuming argument, or 0 when the
  // stream is empty. Takes this stream's own handle when nobody else shares it,
  // else sends a copy request. Leaves this stream empty.
  uint32_t take_handle();
  // Compiler-backed: the handle, still owned by this stream (0 when empty).
  uint32_t borrow_handle() const;
  bool is_compiler_backed() const;
  // In-process: the trees (empty when the stream is empty).
  const std::vector<TokenTree>& local_trees() const;

 private:
  friend class ConcatTreesHelper;
  friend class ConcatStreamsHelper;
  // The contents, shared by copies: a compiler handle (given back exactly
  // once, when the last copy goes away) or in-process trees. Null: empty.
  struct Rep;
  Rep* rep_ = nullptr;
  // A stream that owns `rep` (taken out of the caller's slot, left null).
  static TokenStream adopt(Rep*& rep);
  // `take_handle` of the stream that owns `rep` (adopted as above).
  static uint32_t take_handle_of(Rep*& rep);
  // Appends the in-process trees of the stream that owns `rep` (adopted as
  // above): taken over when this stream is empty.
  void append_local(Rep*& rep);
  // This stream's own contents, copied first when another stream shares them.
  Rep& unshared();
};

class Group {
 public:
  Group() = default;
  // All three spans are the call-site span.
  Group(Delimiter delimiter, TokenStream stream);
  // All three spans are `span`.
  Group(Delimiter delimiter, TokenStream stream, Span span)
      : stream_(static_cast<TokenStream&&>(stream)), open_(span), close_(span), span_(span),
        delimiter_(delimiter) {}

  Delimiter delimiter() const { return delimiter_; }
  // A copy of the inner stream.
  TokenStream stream() const { return stream_; }
  const TokenStream& stream_ref() const { return stream_; }
  TokenStream& stream_mut() { return stream_; }
  Span span() const { return span_; }
  Span span_open() const { return open_; }
  Span span_close() const { return close_; }
  // Sets all three spans.
  void set_span(Span span) { open_ = close_ = span_ = span; }
  void set_spans(Span open, Span close, Span whole) {
    open_ = open;
    close_ = close;
    span_ = whole;
  }
  std::string to_string() const;

 private:
  TokenStream stream_;
  Span open_, close_, span_;
  Delimiter delimiter_ = Delimiter::None;
};

class Ident {
 public:
  Ident() = default;
  // `text` must be an identifier (panics otherwise).
  Ident(std::string_view text, Span span);
  static Ident new_raw(std::string_view text, Span span);
  // An identifier the plug-in writes itself, known to be one (not raw):
  // interned without the check.
  static Ident known(std::string_view text, Span span) {
    return from_symbol(Symbol::intern(text), false, span);
  }
  // Without validation, for backends that decode a checked identifier.
  static Ident from_symbol(Symbol sym, bool raw, Span span) {
    Ident i;
    i.sym_ = sym;
    i.raw_ = raw;
    i.span_ = span;
    return i;
  }

  // The text as printed: with "r#" ahead when raw.
  std::string to_string() const;
  // The text without "r#".
  std::string_view text() const { return sym_.text(); }
  bool is_raw() const { return raw_; }
  Symbol symbol() const { return sym_; }
  Span span() const { return span_; }
  void set_span(Span span) { span_ = span; }

 private:
  Symbol sym_;
  bool raw_ = false;
  Span span_;
};

class Punct {
 public:
  Punct() = default;
  // The character must be one of the 22 punctuation characters (panics
  // otherwise); the span is the call-site span.
  Punct(char ch, Spacing spacing);
  static Punct with_span(char ch, Spacing spacing, Span span) {
    Punct p(ch, spacing, 0);
    p.span_ = span;
    return p;
  }
  // Without the check, for a character checked before (a template's).
  static Punct from_checked(char ch, Spacing spacing, Span span) {
    Punct p;
    p.ch_ = ch;
    p.spacing_ = spacing;
    p.span_ = span;
    return p;
  }

  char as_char() const { return ch_; }
  Spacing spacing() const { return spacing_; }
  Span span() const { return span_; }
  void set_span(Span span) { span_ = span; }
  std::string to_string() const;

 private:
  Punct(char ch, Spacing spacing, int);  // checked, no span
  char ch_ = '!';
  Spacing spacing_ = Spacing::Alone;
  Span span_;
};

class Literal {
 public:
  Literal() = default;
  Literal(LitKind kind, uint8_t hashes, Symbol text, Maybe<Symbol> suffix, Span span)
      : kind_(kind), hashes_(hashes), text_(text), suffix_(suffix), span_(span) {}

  // A string literal of `text`, escaped; call-site span.
  static Literal string(std::string_view text);
  // An integer literal, `n` in decimal; call-site span.
  static Literal i64_unsuffixed(int64_t n);
  // One literal (a number may carry a leading '-'); throws LexError.
  static Literal from_str(std::string_view text);

  LitKind kind() const { return kind_; }
  uint8_t hashes() const { return hashes_; }
  std::string_view text() const { return text_.text(); }
  Maybe<Symbol> suffix_symbol() const { return suffix_; }
  std::string_view suffix() const { return suffix_ ? suffix_->text() : std::string_view(); }
  Span span() const { return span_; }
  void set_span(Span span) { span_ = span; }
  // The printed form by the kind table, followed by the suffix.
  std::string to_string() const;

 private:
  LitKind kind_ = LitKind::Integer;
  uint8_t hashes_ = 0;
  Symbol text_;
  Maybe<Symbol> suffix_;
  Span span_;
};

class TokenTree {
 public:
  enum class Kind : uint8_t { Group, Ident, Punct, Literal };

  TokenTree(const Group& g);    // NOLINT
  TokenTree(Group&& g);         // NOLINT
  TokenTree(const Ident& i) : kind_(Kind::Ident), ident_(i) {}      // NOLINT
  TokenTree(const Punct& p) : kind_(Kind::Punct), punct_(p) {}      // NOLINT
  TokenTree(const Literal& l) : kind_(Kind::Literal), literal_(l) {}  // NOLINT
  TokenTree(const TokenTree& other);
  TokenTree(TokenTree&& other) noexcept;
  TokenTree& operator=(const TokenTree& other);
  TokenTree& operator=(TokenTree&& other) noexcept;
  ~TokenTree();

  Kind kind() const { return kind_; }
  bool is_group() const { return kind_ == Kind::Group; }
  bool is_ident() const { return kind_ == Kind::Ident; }
  bool is_punct() const { return kind_ == Kind::Punct; }
  bool is_literal() const { return kind_ == Kind::Literal; }
  // The tree as that kind; any other kind panics.
  const Group& group() const { return kind_ == Kind::Group ? group_ : wrong_kind().group_; }
  const Ident& ident() const { return kind_ == Kind::Ident ? ident_ : wrong_kind().ident_; }
  const Punct& punct() const { return kind_ == Kind::Punct ? punct_ : wrong_kind().punct_; }
  const Literal& literal() const {
    return kind_ == Kind::Literal ? literal_ : wrong_kind().literal_;
  }
  Group& group() { return kind_ == Kind::Group ? group_ : wrong_kind().group_; }
  Ident& ident() { return kind_ == Kind::Ident ? ident_ : wrong_kind().ident_; }
  Punct& punct() { return kind_ == Kind::Punct ? punct_ : wrong_kind().punct_; }
  Literal& literal() { return kind_ == Kind::Literal ? literal_ : wrong_kind().literal_; }

  // Punctuation `ch`? Identifier with this text (not raw)?
  bool is_punct(char ch) const { return kind_ == Kind::Punct && punct_.as_char() == ch; }
  bool is_ident(std::string_view text) const {
    return kind_ == Kind::Ident && !ident_.is_raw() && ident_.text() == text;
  }

  Span span() const;
  void set_span(Span span);
  std::string to_string() const;

 private:
  [[noreturn]] static TokenTree& wrong_kind();
  void destroy() noexcept;

  Kind kind_;
  union {
    Group group_;
    Ident ident_;
    Punct punct_;
    Literal literal_;
  };
};

// Appending to a stream collects everything of one append and sends it in one
// request: trees (concat_trees), or the streams that have a handle
// (concat_streams; a single stream into an empty one is taken over as it is).
class ConcatTreesHelper {
 public:
  ConcatTreesHelper() = default;
  explicit ConcatTreesHelper(std::vector<TokenTree> trees) : trees_(std::move(trees)) {}
  void push(TokenTree tree) { trees_.push_back(std::move(tree)); }
  void append_to(TokenStream& stream);

 private:
  std::vector<TokenTree> trees_;
};

class ConcatStreamsHelper {
 public:
  ConcatStreamsHelper() = default;
  ConcatStreamsHelper(const ConcatStreamsHelper&) = delete;
  ConcatStreamsHelper& operator=(const ConcatStreamsHelper&) = delete;
  ~ConcatStreamsHelper();
  void push(TokenStream stream);
  void append_to(TokenStream& stream);

 private:
  // The contents of the streams pushed, owned here until appended.
  PodArray<TokenStream::Rep*> streams_;
};

}  // namespace zarn_derive
