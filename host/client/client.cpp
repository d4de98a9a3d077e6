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

void span_missing() {
  panic("token span was not made by the compiler of this invocation");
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

void put_span(Buffer& b, Span span) { bridge::put_u32(b, span_id(span)); }

void put_optional_handle(Buffer& b, uint32_t h) {
  if (h == 0) {
    bridge::put_u8(b, kNone);
  } else {
    bridge::put_u8(b, kSome);
    bridge::put_u32(b, h);
  }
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

uint32_t TreesRequest::send() {
  if (left_ != 0) panic("a tree request was sent with a tree count other than its trees");
  return request_.send().handle();
}

namespace {

// Frees a plug-in buffer on the way out.
struct OwnedBuffer {
  Buffer b = bridge::empty_buffer();
  OwnedBuffer() = default;
  OwnedBuffer(const OwnedBuffer&) = delete;
  OwnedBuffer& operator=(const OwnedBuffer&) = delete;
  ~OwnedBuffer() { bridge::release(b); }
};

}  // namespace

void EncodedTrees::add(const Buffer& b) {
  bytes_.insert(bytes_.end(), b.data, b.data + b.len);
  span_ends_.push_back(static_cast<uint32_t>(bytes_.size()));
}

void EncodedTrees::ident(std::string_view text, bool raw) {
  OwnedBuffer o;
  TreeWriter(o.b).ident(text, raw, 0);
  add(o.b);
}

void EncodedTrees::punct(char ch, Spacing spacing) {
  OwnedBuffer o;
  TreeWriter(o.b).punct(ch, spacing, 0);
  add(o.b);
}

void EncodedTrees::literal(LitKind kind, uint8_t hashes, std::string_view text,
                           const std::string_view* suffix) {
  OwnedBuffer o;
  TreeWriter(o.b).literal(static_cast<uint8_t>(kind), hashes, text, suffix, 0);
  add(o.b);
}

}  // namespace zarn_derive::client
