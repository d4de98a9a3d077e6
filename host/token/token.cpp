// The token API's face: each operation picks the compiler-backed backend while
// an invocation runs on this thread, the in-process one otherwise.
//
// Built with ZARN_ALWAYS_CONNECTED (the Cargo package's engine, whose only
// entry runs the derive inside an invocation), the in-process printer is left
// out: printing outside an invocation panics as the compiler's own client
// does there.
#include "host/token/token.hpp"

#include <new>
#include <utility>

#include "core/decimal.hpp"
#include "host/bridge/bridge.hpp"
#include "host/client/client.hpp"
#include "host/local/local.hpp"
#include "host/pod_array.hpp"
#include "host/token/rules.hpp"

namespace zarn_derive {

namespace {

// The trees of an empty stream (constant-initialized: no guard).
const std::vector<TokenTree> kNoTrees;

[[noreturn]] void mixed_backends() {
  panic("token stream used with a backend other than the one that made it");
}

}  // namespace

bool is_available() { return client::connected(); }

LexError::LexError(std::string reason) : reason_(std::move(reason)), detail_(reason_) {}

LexError::~LexError() = default;

std::string LexError::to_string() const { return what(); }

const char* LexError::what() const noexcept { return "cannot parse string into token stream"; }

// ---- Span ----

namespace {

using SpanData = Span::Location;

// The in-process mark alone: no location, resolving at the call site.
constexpr uint32_t kLocalCallSite = Span::kLocal;

[[noreturn]] void stale_span() {
  panic("span read on a thread other than its own, or after the span table was emptied");
}

#ifdef ZARN_ALWAYS_CONNECTED
// Spans with a source location come only from the in-process lexer, which
// this build leaves out: the only in-process spans are the two without a
// location, and the span table would stay empty, so it is left out too.
Span local_span(const SpanData&) {
  panic("in-process spans with a location are left out of this build");
}
#else
// This thread's in-process spans: the span numbered kLocal | n is
// `spans[n - base]`. Emptied with the symbol table; later spans are numbered
// above every earlier one, so that a span made before is refused, not misread.
struct SpanTable {
  PodArray<SpanData> spans;
  uint32_t base = 1;  // number 0 is the span with no location
};

thread_local SpanTable SPANS;

Span local_span(const SpanData& data) {
  SpanTable& t = SPANS;
  if (t.base + t.spans.size() >= Span::kLocal) panic("too many spans in one invocation");
  uint32_t id = Span::kLocal | static_cast<uint32_t>(t.base + t.spans.size());
  t.spans.push(data);
  return Span::from_compiler(id);
}
#endif

SpanData span_data(uint32_t id) {
  if (id == 0) return SpanData{0, 0, 0, 0, false, false};
  if (!(id & Span::kLocal)) panic("a compiler span read as an in-process one");
  if (id == kLocalCallSite) return SpanData{0, 0, 0, 0, false, true};
#ifdef ZARN_ALWAYS_CONNECTED
  stale_span();
#else
  uint32_t n = id & ~Span::kLocal;
  SpanTable& t = SPANS;
  if (n < t.base || n - t.base >= t.spans.size()) stale_span();
  return t.spans[n - t.base];
#endif
}

}  // namespace

void invalidate_spans() {
#ifndef ZARN_ALWAYS_CONNECTED
  SpanTable& t = SPANS;
  t.base += static_cast<uint32_t>(t.spans.size());
  t.spans.clear();
#endif
}

Span Span::call_site() {
  if (client::connected()) return client::call_site();
  Span s;
  s.id_ = kLocalCallSite;
  return s;
}

Span Span::in_source(uint32_t lo, uint32_t hi, uint32_t line, uint32_t column) {
  return local_span(SpanData{lo, hi, line, column, true, false});
}

Span Span::located_at(Span other) const {
  if (!is_local() || !other.is_local()) {
    if (is_local() || other.is_local()) mixed_backends();
    return client::resolved_at(other, *this);
  }
  SpanData data = span_data(other.id_);
  data.call_site_resolution = span_data(id_).call_site_resolution;
  if (!data.has_location) {
    Span s;
    s.id_ = data.call_site_resolution ? kLocalCallSite : 0;
    return s;
  }
  return local_span(data);
}

Span::Location Span::location() const { return span_data(id_); }

bool Span::same_local(const Span& other) const {
  if (!is_local() || !other.is_local()) return false;
  SpanData a = span_data(id_), b = span_data(other.id_);
  return a.lo == b.lo && a.hi == b.hi && a.line == b.line && a.column == b.column &&
         a.has_location == b.has_location && a.call_site_resolution == b.call_site_resolution;
}

// ---- TokenStream ----

// A stream's contents: a compiler handle or in-process trees, never both.
struct TokenStream::Rep {
  uint32_t refs = 1;
  uint32_t handle = 0;  // 0 once given away, or for in-process trees
  std::vector<TokenTree> trees;
  Rep* next_dying = nullptr;  // the teardown's stack of contents still to free
};

namespace {

// The trees of a stream's contents that is going away: moved out when no
// other stream shares them, else copied.
std::vector<TokenTree> moved_or_copied(std::vector<TokenTree>& trees, uint32_t refs) {
  if (refs == 1) return std::move(trees);
  return trees;
}

// Appends `more` to `trees`, moving them.
void append_moved(std::vector<TokenTree>& trees, std::vector<TokenTree>& more) {
  trees.reserve(trees.size() + more.size());
  for (TokenTree& t : more) trees.push_back(std::move(t));
}

// Appends copies of `more` to `trees`.
void append_copies(std::vector<TokenTree>& trees, const std::vector<TokenTree>& more) {
  trees.reserve(trees.size() + more.size());
  for (const TokenTree& t : more) trees.push_back(t);
}

}  // namespace

TokenStream::TokenStream(const TokenStream& other) : rep_(other.rep_) {
  if (rep_) ++rep_->refs;
}

TokenStream& TokenStream::operator=(const TokenStream& other) {
  if (other.rep_) ++other.rep_->refs;
  TokenStream old(std::move(*this));
  rep_ = other.rep_;
  return *this;
}

TokenStream& TokenStream::operator=(TokenStream&& other) noexcept {
  if (this != &other) {
    TokenStream old(std::move(*this));
    rep_ = other.rep_;
    other.rep_ = nullptr;
  }
  return *this;
}

// The last copy gives the handle back; nested in-process streams that die
// with this one are torn down one at a time, not by recursion: each group's
// stream is detached from its tree, its handle given back in tree order, and
// its trees stacked (through the contents themselves, so that the teardown
// allocates nothing) when it has any.
TokenStream::~TokenStream() {
  if (!rep_ || --rep_->refs != 0) return;
  Rep* r = rep_;
  rep_ = nullptr;
  if (r->handle != 0) client::drop(r->handle);
  Rep* dying = nullptr;
  for (;;) {
    for (TokenTree& t : r->trees) {
      if (!t.is_group()) continue;
      Rep*& inner = t.group().stream_mut().rep_;
      if (inner && --inner->refs == 0) {
        if (inner->handle != 0) client::drop(inner->handle);
        if (inner->trees.empty()) {
          delete inner;
        } else {
          inner->next_dying = dying;
          dying = inner;
        }
      }
      inner = nullptr;
    }
    delete r;
    if (dying == nullptr) return;
    r = dying;
    dying = r->next_dying;
  }
}

TokenStream::Rep& TokenStream::unshared() {
  if (!rep_) {
    rep_ = new Rep;
  } else if (rep_->refs > 1) {
    Rep* copy = new Rep;
    append_copies(copy->trees, rep_->trees);
    --rep_->refs;
    rep_ = copy;
  }
  return *rep_;
}

bool TokenStream::is_compiler_backed() const { return rep_ && rep_->handle != 0; }

TokenStream::TokenStream(TokenTree tree) {
  if (client::connected()) {
    *this = from_handle(client::from_tree(tree));
  } else {
    unshared().trees.push_back(std::move(tree));
  }
}

TokenStream TokenStream::from_str(std::string_view text) {
  if (client::connected()) return from_handle(client::from_str(text));
#ifdef ZARN_ALWAYS_CONNECTED
  panic(bridge::kOutside);
#else
  return from_trees(local::lex(text));
#endif
}

TokenStream TokenStream::from_handle(uint32_t handle) {
  TokenStream s;
  if (handle != 0) {
    s.rep_ = new Rep;
    s.rep_->handle = handle;
  }
  return s;
}

TokenStream TokenStream::from_trees(std::vector<TokenTree> trees) {
  TokenStream s;
  if (!trees.empty()) s.unshared().trees = std::move(trees);
  return s;
}

bool TokenStream::is_empty() const {
  return !rep_ || (rep_->handle == 0 && rep_->trees.empty());
}

uint32_t TokenStream::take_handle() {
  if (!rep_) return 0;
  TokenStream taken(std::move(*this));
  Rep& rep = *taken.rep_;
  if (rep.handle == 0) {
    // An in-process stream made during an invocation (`from_trees`) reaches
    // the compiler as its trees, in one request.
    if (!client::connected()) mixed_backends();
    if (rep.trees.empty()) return 0;
    if (rep.refs == 1) return client::concat_trees(0, rep.trees);
    std::vector<TokenTree> copy(rep.trees);
    return client::concat_trees(0, copy);
  }
  if (rep.refs == 1) {
    uint32_t h = rep.handle;
    rep.handle = 0;
    return h;
  }
  return client::clone(rep.handle);
}

uint32_t TokenStream::borrow_handle() const {
  if (!rep_) return 0;
  if (rep_->handle == 0 && !rep_->trees.empty()) mixed_backends();
  return rep_->handle;
}

const std::vector<TokenTree>& TokenStream::local_trees() const {
  if (!rep_) return kNoTrees;
  if (rep_->handle != 0) mixed_backends();
  return rep_->trees;
}

void TokenStream::extend(TokenTree tree) {
  ConcatTreesHelper helper;
  helper.push(std::move(tree));
  helper.append_to(*this);
}

void TokenStream::extend(std::vector<TokenTree> trees) {
  ConcatTreesHelper(std::move(trees)).append_to(*this);
}

void ConcatTreesHelper::append_to(TokenStream& stream) {
  if (trees_.empty()) return;
  if (client::connected()) {
    if (stream.rep_ && stream.rep_->handle == 0) {
      // In-process trees ahead of the new ones: one request for both.
      TokenStream taken(std::move(stream));
      std::vector<TokenTree> all = moved_or_copied(taken.rep_->trees, taken.rep_->refs);
      append_moved(all, trees_);
      trees_ = std::move(all);
    }
    uint32_t base = stream.take_handle();
    stream = TokenStream::from_handle(client::concat_trees(base, trees_));
    return;
  }
  if (stream.is_compiler_backed()) mixed_backends();
  if (!stream.rep_) {
    stream.unshared().trees = std::move(trees_);
    return;
  }
  append_moved(stream.unshared().trees, trees_);
}

void TokenStream::extend(TokenStream stream) {
  ConcatStreamsHelper helper;
  helper.push(std::move(stream));
  helper.append_to(*this);
}

void TokenStream::extend_streams(std::vector<TokenStream> streams) {
  ConcatStreamsHelper helper;
  for (TokenStream& s : streams) helper.push(std::move(s));
  helper.append_to(*this);
}

ConcatStreamsHelper::~ConcatStreamsHelper() {
  for (size_t i = 0; i < streams_.size(); ++i) TokenStream::adopt(streams_[i]);
}

void ConcatStreamsHelper::push(TokenStream stream) {
  if (stream.is_empty()) return;
  streams_.push(nullptr);
  streams_.back() = stream.rep_;
  stream.rep_ = nullptr;
}

TokenStream TokenStream::adopt(Rep*& rep) {
  TokenStream s;
  s.rep_ = rep;
  rep = nullptr;
  return s;
}

uint32_t TokenStream::take_handle_of(Rep*& rep) { return adopt(rep).take_handle(); }

void TokenStream::append_local(Rep*& rep) {
  if (!rep_) {
    rep_ = rep;
    rep = nullptr;
    return;
  }
  const TokenStream s = adopt(rep);
  const std::vector<TokenTree>& more = s.local_trees();
  append_copies(unshared().trees, more);
}

void ConcatStreamsHelper::append_to(TokenStream& stream) {
  if (client::connected() || stream.is_compiler_backed()) {
    PodArray<uint32_t> handles;
    for (size_t i = 0; i < streams_.size(); ++i) {
      uint32_t h = TokenStream::take_handle_of(streams_[i]);
      if (h != 0) handles.push(h);
    }
    streams_.clear();
    if (handles.empty()) return;
    if (!stream.rep_ && handles.size() == 1) {
      stream = TokenStream::from_handle(handles[0]);
      return;
    }
    uint32_t base = stream.take_handle();
    stream = TokenStream::from_handle(client::concat_streams(base, handles.data(), handles.size()));
    return;
  }
  for (size_t i = 0; i < streams_.size(); ++i) stream.append_local(streams_[i]);
  streams_.clear();
}

std::vector<TokenTree> TokenStream::trees() const {
  if (is_compiler_backed()) {
    TokenStream copy = *this;
    return client::into_trees(copy.take_handle());
  }
  return rep_ ? rep_->trees : std::vector<TokenTree>{};
}

std::vector<TokenTree> TokenStream::into_trees() {
  if (is_compiler_backed()) return client::into_trees(take_handle());
  if (!rep_) return std::vector<TokenTree>();
  TokenStream taken(std::move(*this));
  return moved_or_copied(taken.rep_->trees, taken.rep_->refs);
}

std::string TokenStream::to_string() const {
  if (is_compiler_backed()) return client::to_string(rep_->handle);
  if (client::connected()) {
    if (is_empty()) return std::string();
    // In-process trees made during an invocation print as the compiler prints them.
    TokenStream copy = *this;
    return TokenStream::from_handle(copy.take_handle()).to_string();
  }
#ifdef ZARN_ALWAYS_CONNECTED
  panic(bridge::kOutside);
#else
  return local::print(local_trees());
#endif
}

// ---- Group ----

Group::Group(Delimiter delimiter, TokenStream stream)
    : stream_(std::move(stream)), delimiter_(delimiter) {
  set_span(Span::call_site());
}

std::string Group::to_string() const { return TokenStream(TokenTree(*this)).to_string(); }

// ---- Ident ----

Ident::Ident(std::string_view text, Span span) : sym_(new_ident(text, false)), span_(span) {}

Ident Ident::new_raw(std::string_view text, Span span) {
  return from_symbol(new_ident(text, true), true, span);
}

std::string Ident::to_string() const {
  std::string out = raw_ ? "r#" : "";
  out += text();
  return out;
}

// ---- Punct ----

Punct::Punct(char ch, Spacing spacing) : Punct(ch, spacing, 0) { span_ = Span::call_site(); }

std::string Punct::to_string() const { return std::string(1, ch_); }

Punct::Punct(char ch, Spacing spacing, int) : ch_(ch), spacing_(spacing) { check_punct(ch); }

// ---- Literal ----

Literal Literal::string(std::string_view text) {
  return Literal(LitKind::Str, 0, Symbol::intern(escape_bytes(text)), kNothing,
                 Span::call_site());
}

Literal Literal::i64_unsuffixed(int64_t n) {
  // The magnitude in decimal, after a '-' for a negative number.
  const Decimal digits(n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n));
  char text[21];
  const std::string_view d = digits.view();
  size_t len = 0;
  if (n < 0) text[len++] = '-';
  for (char c : d) text[len++] = c;
  return Literal(LitKind::Integer, 0, Symbol::intern(std::string_view(text, len)), kNothing,
                 Span::call_site());
}

Literal Literal::from_str(std::string_view text) {
  if (client::connected()) return client::literal_from_str(text);
#ifdef ZARN_ALWAYS_CONNECTED
  panic(bridge::kOutside);
#else
  return local::literal_from_str(text);
#endif
}

std::string Literal::to_string() const {
  return with_stringify_parts(kind_, hashes_, text(), suffix());
}

// ---- TokenTree ----

TokenTree::TokenTree(const Group& g) : kind_(Kind::Group), group_(g) {}
TokenTree::TokenTree(Group&& g) : kind_(Kind::Group), group_(std::move(g)) {}

TokenTree::TokenTree(const TokenTree& other) : kind_(other.kind_) {
  switch (kind_) {
    case Kind::Group: new (&group_) Group(other.group_); break;
    case Kind::Ident: new (&ident_) Ident(other.ident_); break;
    case Kind::Punct: new (&punct_) Punct(other.punct_); break;
    case Kind::Literal: new (&literal_) Literal(other.literal_); break;
  }
}

TokenTree::TokenTree(TokenTree&& other) noexcept : kind_(other.kind_) {
  switch (kind_) {
    case Kind::Group: new (&group_) Group(std::move(other.group_)); break;
    case Kind::Ident: new (&ident_) Ident(other.ident_); break;
    case Kind::Punct: new (&punct_) Punct(other.punct_); break;
    case Kind::Literal: new (&literal_) Literal(other.literal_); break;
  }
}

TokenTree& TokenTree::operator=(const TokenTree& other) {
  if (this != &other) {
    TokenTree copy(other);
    *this = std::move(copy);
  }
  return *this;
}

TokenTree& TokenTree::operator=(TokenTree&& other) noexcept {
  if (this != &other) {
    destroy();
    new (this) TokenTree(std::move(other));
  }
  return *this;
}

TokenTree::~TokenTree() { destroy(); }

void TokenTree::destroy() noexcept {
  if (kind_ == Kind::Group) group_.~Group();
}

TokenTree& TokenTree::wrong_kind() { panic("token tree read as a kind it is not"); }

Span TokenTree::span() const {
  switch (kind_) {
    case Kind::Group: return group_.span();
    case Kind::Ident: return ident_.span();
    case Kind::Punct: return punct_.span();
    case Kind::Literal: break;
  }
  return literal_.span();
}

void TokenTree::set_span(Span span) {
  switch (kind_) {
    case Kind::Group: group_.set_span(span); break;
    case Kind::Ident: ident_.set_span(span); break;
    case Kind::Punct: punct_.set_span(span); break;
    case Kind::Literal: literal_.set_span(span); break;
  }
}

std::string TokenTree::to_string() const {
  if (is_ident()) return ident().to_string();
  if (is_punct()) return punct().to_string();
  if (is_literal()) return literal().to_string();
  return group().to_string();
}

}  // namespace zarn_derive
