// The compiler-backed backend: token operations as bridge requests.
//
// Handles that a request consumes are held by a `Held` guard from the moment
// this code owns them until the request is dispatched, so that a panic before
// the dispatch (a bad span, a busy bridge) still gives them back. Trees in a
// reply are decoded into plain records while the request holds the bridge and
// turned into token values only after it is released: making a value reads the
// call-site span, and an owned stream must be able to send its release request
// if a later tree of the same reply fails to decode.
#include "host/client/client.hpp"

#include <cstring>
#include <utility>

#include "host/bridge/bridge.hpp"

namespace zarn_derive::client {

using bridge::Op;
using bridge::Reader;
using bridge::Request;

uint32_t span_id(Span span) {
  if (span.compiler_id() == 0) panic("token span was not made by the compiler of this invocation");
  return span.compiler_id();
}

namespace {

// Handles owned here and not yet given to the compiler; released on the way
// out unless `forget` was called.
class Held {
 public:
  Held() = default;
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held() {
    for (uint32_t h : handles_) drop(h);
  }
  void add(uint32_t h) {
    if (h != 0) handles_.push_back(h);
  }
  void forget() { handles_.clear(); }

 private:
  std::vector<uint32_t> handles_;
};

// Token-tree tags on the bridge.
enum class TreeTag : uint8_t { Group = 0, Punct = 1, Ident = 2, Literal = 3 };
constexpr uint8_t kTreeTags = 4;
constexpr uint8_t kDelimiters = 4;
constexpr uint8_t kLitKinds = static_cast<uint8_t>(LitKind::ErrWithGuar) + 1;
// An optional value's first byte.
constexpr uint8_t kSome = 0;
constexpr uint8_t kNone = 1;

void put_span(Buffer& b, Span span) { bridge::put_u32(b, span_id(span)); }

void put_optional_handle(Buffer& b, uint32_t h) {
  if (h == 0) {
    bridge::put_u8(b, kNone);
  } else {
    bridge::put_u8(b, kSome);
    bridge::put_u32(b, h);
  }
}

// The raw-string kinds carry the number of `#`s.
bool has_count_byte(uint8_t kind) {
  return kind == static_cast<uint8_t>(LitKind::StrRaw) ||
         kind == static_cast<uint8_t>(LitKind::ByteStrRaw) ||
         kind == static_cast<uint8_t>(LitKind::CStrRaw);
}

// Takes the stream handles out of the groups among `trees` (a shared stream
// costs a copy request, so this happens before the tree request opens). The
// handle of tree i is at index i; no group among the trees: empty.
std::vector<uint32_t> take_group_handles(std::vector<TokenTree>& trees, Held& held) {
  std::vector<uint32_t> handles;
  for (size_t i = 0; i < trees.size(); ++i) {
    if (!trees[i].is_group()) continue;
    if (handles.empty()) handles.assign(trees.size(), 0);
    handles[i] = trees[i].group().stream_mut().take_handle();
    held.add(handles[i]);
  }
  return handles;
}

uint32_t handle_at(const std::vector<uint32_t>& handles, size_t i) {
  return handles.empty() ? 0 : handles[i];
}

// Writes one tree's bytes after a single capacity check: the spans are read
// (and checked) first, then the bytes go in place through a local cursor.
class TreeWriter {
 public:
  explicit TreeWriter(Buffer& b) : b_(b) {}

  void put(const TokenTree& tree, uint32_t group_handle) {
    if (tree.is_group()) {
      const Group& g = tree.group();
      group(g.delimiter(), group_handle, span_id(g.span_open()), span_id(g.span_close()),
            span_id(g.span()));
    } else if (tree.is_punct()) {
      const Punct& pt = tree.punct();
      punct(pt.as_char(), pt.spacing(), span_id(pt.span()));
    } else if (tree.is_ident()) {
      const Ident& i = tree.ident();
      const uint32_t span = span_id(i.span());
      ident(i.text(), i.is_raw(), span);
    } else {
      const Literal& l = tree.literal();
      const uint32_t span = span_id(l.span());
      const std::optional<Symbol> suffix = l.suffix_symbol();
      const std::string_view suffix_text = suffix ? suffix->text() : std::string_view();
      literal(static_cast<uint8_t>(l.kind()), l.hashes(), l.text(), suffix ? &suffix_text : nullptr,
              span);
    }
  }

  void group(Delimiter delimiter, uint32_t handle, uint32_t open_span, uint32_t close_span,
             uint32_t span) {
    uint8_t* p = open(1 + 1 + 5 + 12);
    *p++ = static_cast<uint8_t>(TreeTag::Group);
    *p++ = static_cast<uint8_t>(delimiter);
    if (handle == 0) {
      *p++ = kNone;
    } else {
      *p++ = kSome;
      p = u32(p, handle);
    }
    p = u32(p, open_span);
    p = u32(p, close_span);
    close(u32(p, span));
  }

  void punct(char ch, Spacing spacing, uint32_t span) {
    uint8_t* p = open(1 + 1 + 1 + 4);
    *p++ = static_cast<uint8_t>(TreeTag::Punct);
    *p++ = static_cast<uint8_t>(ch);
    *p++ = spacing == Spacing::Joint ? 1 : 0;
    close(u32(p, span));
  }

  void ident(std::string_view text, bool raw, uint32_t span) {
    uint8_t* p = open(1 + 8 + text.size() + 1 + 4);
    *p++ = static_cast<uint8_t>(TreeTag::Ident);
    p = str(p, text);
    *p++ = raw ? 1 : 0;
    close(u32(p, span));
  }

  void literal(uint8_t kind, uint8_t hashes, std::string_view text, const std::string_view* suffix,
               uint32_t span) {
    const size_t suffix_size = suffix ? suffix->size() : 0;
    uint8_t* p = open(1 + 1 + 1 + 8 + text.size() + 1 + 8 + suffix_size + 4);
    *p++ = static_cast<uint8_t>(TreeTag::Literal);
    *p++ = kind;
    if (has_count_byte(kind)) *p++ = hashes;
    p = str(p, text);
    if (suffix) {
      *p++ = kSome;
      p = str(p, *suffix);
    } else {
      *p++ = kNone;
    }
    close(u32(p, span));
  }

 private:
  // Room for at most `most` bytes; the cursor at the buffer's end.
  uint8_t* open(size_t most) {
    bridge::reserve(b_, most);
    return b_.data + b_.len;
  }
  void close(uint8_t* p) { b_.len = static_cast<size_t>(p - b_.data); }
  static uint8_t* u32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) *p++ = static_cast<uint8_t>(v >> (8 * i));
    return p;
  }
  static uint8_t* str(uint8_t* p, std::string_view text) {
    const uint64_t n = text.size();
    for (int i = 0; i < 8; ++i) *p++ = static_cast<uint8_t>(n >> (8 * i));
    if (n != 0) std::memcpy(p, text.data(), text.size());
    return p + text.size();
  }
  Buffer& b_;
};

// A literal as it arrives: texts point into the reply buffer.
struct RawLiteral {
  uint8_t kind = 0;
  uint8_t hashes = 0;
  std::string_view text;
  std::optional<std::string_view> suffix;
  uint32_t span = 0;
};

// A tree as it arrives.
struct RawTree {
  uint8_t tag = 0;
  uint8_t delimiter = 0;   // group
  uint32_t handle = 0;     // group stream, 0 when absent
  uint32_t spans[3] = {};  // group: open, close, whole; others: [0]
  uint8_t ch = 0;          // punctuation
  bool flag = false;       // punctuation: joint; identifier: raw
  std::string_view text;   // identifier
  RawLiteral literal;
};

RawLiteral read_literal(Reader& r) {
  RawLiteral l;
  l.kind = r.tag(kLitKinds);
  if (has_count_byte(l.kind)) l.hashes = r.u8();
  l.text = r.text();
  l.suffix = r.optional_text();
  l.span = r.span();
  return l;
}

RawTree read_tree(Reader& r, Held& held) {
  RawTree t;
  t.tag = r.tag(kTreeTags);
  switch (static_cast<TreeTag>(t.tag)) {
    case TreeTag::Group: {
      t.delimiter = r.tag(kDelimiters);
      std::optional<uint32_t> h = r.optional_handle();
      if (h) {
        t.handle = *h;
        held.add(*h);
      }
      for (uint32_t& s : t.spans) s = r.span();
      break;
    }
    case TreeTag::Punct:
      t.ch = r.u8();
      t.flag = r.flag();
      t.spans[0] = r.span();
      break;
    case TreeTag::Ident:
      t.text = r.text();
      t.flag = r.flag();
      t.spans[0] = r.span();
      break;
    case TreeTag::Literal:
      t.literal = read_literal(r);
      break;
  }
  return t;
}

Literal make_literal(const RawLiteral& l) {
  std::optional<Symbol> suffix;
  if (l.suffix) suffix = Symbol::intern(*l.suffix);
  return Literal(static_cast<LitKind>(l.kind), l.hashes, Symbol::intern(l.text), suffix,
                 Span::from_compiler(l.span));
}

TokenTree make_tree(const RawTree& t, TokenStream stream) {
  switch (static_cast<TreeTag>(t.tag)) {
    case TreeTag::Group: {
      Group g(static_cast<Delimiter>(t.delimiter), std::move(stream), Span());
      g.set_spans(Span::from_compiler(t.spans[0]), Span::from_compiler(t.spans[1]),
                  Span::from_compiler(t.spans[2]));
      return g;
    }
    case TreeTag::Punct:
      return Punct::with_span(static_cast<char>(t.ch), t.flag ? Spacing::Joint : Spacing::Alone,
                              Span::from_compiler(t.spans[0]));
    case TreeTag::Ident:
      return Ident::from_symbol(Symbol::intern(t.text), t.flag, Span::from_compiler(t.spans[0]));
    case TreeTag::Literal:
      break;
  }
  return make_literal(t.literal);
}

}  // namespace

bool connected() { return bridge::connected(); }

Span call_site() { return Span::from_compiler(bridge::usable_bridge().globals().call_site); }

uint32_t from_str(std::string_view text) {
  Request r(Op::FromStr);
  bridge::put_text(r.args(), text);
  Reader reply = r.send();
  if (!bridge::dialect().from_str_result) return reply.handle();
  if (reply.present()) return reply.handle();
  throw LexError(std::string(reply.text()));
}

std::string to_string(uint32_t handle) {
  Request r(Op::ToString);
  bridge::put_u32(r.args(), handle);
  Reader reply = r.send();
  return std::string(reply.text());
}

uint32_t clone(uint32_t handle) {
  Request r(Op::Clone);
  bridge::put_u32(r.args(), handle);
  Reader reply = r.send();
  return reply.handle();
}

void drop(uint32_t handle) noexcept {
  // Without a usable bridge the handle cannot be given back: the invocation it
  // belonged to is over (the compiler frees its streams then), or a request is
  // in flight. Dropping must never fail, also while a panic unwinds.
  if (handle == 0 || bridge::state() != bridge::State::Connected) return;
  try {
    Request r(Op::Drop);
    bridge::put_u32(r.args(), handle);
    r.send();
  } catch (...) {
  }
}

uint32_t from_tree(TokenTree tree) {
  Held held;
  std::vector<TokenTree> one;
  one.push_back(std::move(tree));
  std::vector<uint32_t> group_handles = take_group_handles(one, held);
  Request r(Op::FromTree);
  TreeWriter(r.args()).put(one[0], handle_at(group_handles, 0));
  held.forget();
  return r.send().handle();
}

uint32_t concat_trees(uint32_t base, std::vector<TokenTree> trees) {
  Held held;
  held.add(base);
  std::vector<uint32_t> group_handles = take_group_handles(trees, held);
  Request r(Op::ConcatTrees);
  put_optional_handle(r.args(), base);
  bridge::put_size(r.args(), trees.size());
  TreeWriter writer(r.args());
  for (size_t i = 0; i < trees.size(); ++i) writer.put(trees[i], handle_at(group_handles, i));
  held.forget();
  return r.send().handle();
}

uint32_t concat_streams(uint32_t base, const std::vector<uint32_t>& streams) {
  Held held;
  held.add(base);
  for (uint32_t h : streams) held.add(h);
  Request r(Op::ConcatStreams);
  put_optional_handle(r.args(), base);
  bridge::put_size(r.args(), streams.size());
  for (uint32_t h : streams) bridge::put_u32(r.args(), h);
  held.forget();
  return r.send().handle();
}

std::vector<TokenTree> into_trees(uint32_t handle) {
  Held held;  // the trees' group streams until they are owned by values
  held.add(handle);
  std::vector<RawTree> raw;
  {
    Request r(Op::IntoTrees);
    bridge::put_u32(r.args(), handle);
    held.forget();
    Reader reply = r.send();
    uint64_t count = reply.size();
    // Every tree takes at least one byte: a count past the reply is malformed.
    if (count > reply.remaining()) panic(std::string(bridge::kTruncated));
    raw.reserve(static_cast<size_t>(count));
    for (uint64_t i = 0; i < count; ++i) raw.push_back(read_tree(reply, held));
  }
  // The texts still point into the reply, which stays in the cached buffer
  // until the next request; making the values sends none.
  std::vector<TokenStream> streams;
  streams.reserve(raw.size());
  for (const RawTree& t : raw) streams.push_back(TokenStream::from_handle(t.handle));
  held.forget();
  std::vector<TokenTree> out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) out.push_back(make_tree(raw[i], std::move(streams[i])));
  return out;
}

Span resolved_at(Span location, Span resolution) {
  Request r(Op::ResolvedAt);
  put_span(r.args(), location);
  put_span(r.args(), resolution);
  return Span::from_compiler(r.send().span());
}

std::string span_debug(Span span) {
  Request r(Op::SpanDebug);
  put_span(r.args(), span);
  return std::string(r.send().text());
}

std::optional<std::string> check_ident(std::string_view text) {
  Request r(Op::CheckIdent);
  bridge::put_text(r.args(), text);
  Reader reply = r.send();
  if (!reply.present()) return std::nullopt;
  return std::string(reply.text());
}

Literal literal_from_str(std::string_view text) {
  RawLiteral raw;
  {
    Request r(Op::LiteralFromStr);
    bridge::put_text(r.args(), text);
    Reader reply = r.send();
    if (!reply.present()) {
      std::string detail = "not a literal";
      if (bridge::dialect().literal_error_text) detail = std::string(reply.text());
      throw LexError(std::move(detail));
    }
    raw = read_literal(reply);
  }
  return make_literal(raw);
}

HandleStack::~HandleStack() {
  for (uint32_t h : handles_) drop(h);
}

TreesRequest::TreesRequest(std::size_t count) : request_(Op::ConcatTrees), left_(count) {
  put_optional_handle(request_.args(), 0);
  bridge::put_size(request_.args(), count);
}

void TreesRequest::ident(std::string_view text, bool raw, uint32_t span) {
  TreeWriter(request_.args()).ident(text, raw, span);
  --left_;
}

void TreesRequest::punct(char ch, Spacing spacing, uint32_t span) {
  TreeWriter(request_.args()).punct(ch, spacing, span);
  --left_;
}

void TreesRequest::literal(LitKind kind, uint8_t hashes, std::string_view text,
                           const std::string_view* suffix, uint32_t span) {
  TreeWriter(request_.args()).literal(static_cast<uint8_t>(kind), hashes, text, suffix, span);
  --left_;
}

void TreesRequest::group(Delimiter delimiter, uint32_t stream, uint32_t span) {
  TreeWriter(request_.args()).group(delimiter, stream, span, span, span);
  --left_;
}

void TreesRequest::tree(const TokenTree& tree, uint32_t group_stream) {
  TreeWriter(request_.args()).put(tree, group_stream);
  --left_;
}

uint32_t TreesRequest::send() {
  if (left_ != 0) panic("a tree request was sent with a tree count other than its trees");
  return request_.send().handle();
}

}  // namespace zarn_derive::client
