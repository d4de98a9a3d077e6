// The compiler-backed backend: token operations as bridge requests.
//
// Handles that a request consumes are held by a `HandleStack` from the moment
// this code owns them until the request is dispatched, so that a panic before
// the dispatch (a bad span, a busy bridge) still gives them back. Trees in a
// reply are decoded straight into token values while the request holds the
// bridge (making them reads no call-site span and sends nothing); the streams
// of their groups are attached only after it is released, so that an owned
// stream can send its release request if a later tree of the same reply fails
// to decode.
#include "host/client/client.hpp"

#include <cstring>
#include <utility>

#include "host/bridge/bridge.hpp"
#include "host/client/tree_writer.hpp"
#include "host/pod_array.hpp"
#include "host/token/rules.hpp"

namespace zarn_derive::client {

using bridge::Op;
using bridge::Reader;
using bridge::Request;

uint32_t span_id(Span span) {
  if (span.compiler_id() == 0) panic("token span was not made by the compiler of this invocation");
  return span.compiler_id();
}

namespace {

void put_span(Buffer& b, Span span) { bridge::put_u32(b, span_id(span)); }

void put_optional_handle(Buffer& b, uint32_t h) {
  if (h == 0) {
    bridge::put_u8(b, kNone);
  } else {
    bridge::put_u8(b, kSome);
    bridge::put_u32(b, h);
  }
}

// A literal as it arrives: texts point into the reply buffer.
struct RawLiteral {
  uint8_t kind = 0;
  uint8_t hashes = 0;
  std::string_view text;
  Maybe<std::string_view> suffix;
  uint32_t span = 0;
};

void read_literal(Reader& r, RawLiteral& l) {
  l.kind = r.tag(kLitKinds);
  l.hashes = has_count_byte(l.kind) ? r.u8() : 0;
  l.text = r.text();
  l.suffix = r.optional_text();
  l.span = r.span();
}

Literal make_literal(const RawLiteral& l) {
  Maybe<Symbol> suffix;
  if (l.suffix) suffix = Symbol::intern(*l.suffix);
  return Literal(static_cast<LitKind>(l.kind), l.hashes, Symbol::intern(l.text), suffix,
                 Span::from_compiler(l.span));
}

// The group streams of one reply, by the index of their tree, while the
// request that brought them holds the bridge: given back on the way out
// unless `attach` made them the groups' own streams.
class GroupHandles {
 public:
  GroupHandles() = default;
  GroupHandles(const GroupHandles&) = delete;
  GroupHandles& operator=(const GroupHandles&) = delete;
  ~GroupHandles() {
    for (size_t i = 0; i < entries_.size(); ++i) drop(entries_[i].handle);
  }
  void add(size_t tree, uint32_t handle) { entries_.push(Entry{tree, handle}); }
  // Each handle leaves the list as its group takes it over.
  void attach(std::vector<TokenTree>& trees) {
    for (size_t i = 0; i < entries_.size(); ++i) {
      Entry& e = entries_[i];
      trees[e.tree].group().stream_mut() = TokenStream::from_handle(e.handle);
      e.handle = 0;
    }
    entries_.clear();
  }

 private:
  struct Entry {
    size_t tree;
    uint32_t handle;
  };
  PodArray<Entry> entries_;
};

constexpr size_t kNoTree = static_cast<size_t>(-1);

// Little-endian numbers in place (the caller checked that the bytes are there).
uint32_t le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
uint64_t le64(const uint8_t* p) { return uint64_t{le32(p)} | uint64_t{le32(p + 4)} << 32; }

// The checks of Reader's tag, handle and text, for bytes read in place.
uint8_t checked_tag(uint8_t t, uint8_t count) {
  if (t >= count) panic(bridge::kUnreachable);
  return t;
}
uint32_t checked_handle(const uint8_t* p) {
  const uint32_t h = le32(p);
  if (h == 0) panic(bridge::kUnwrapNone);
  return h;
}
void check_text(std::string_view text) {
  for (char ch : text) {
    if (static_cast<uint8_t>(ch) >= 0x80) return bridge::check_utf8(text);
  }
}

// One tree of a reply as it arrives, before it becomes a value: the tag, the
// punctuation character or the delimiter, the spacing or raw flag, the text
// (pointing into the reply), the spans (a group's three, else `span`) and the
// literal's parts.
struct RawTree {
  TreeTag tag = TreeTag::Punct;
  uint8_t byte = 0;  // punctuation character, delimiter
  bool flag = false;  // joint spacing, raw identifier
  std::string_view text;
  uint32_t span = 0, open = 0, close = 0;
  RawLiteral literal;
};

// Decodes one tree of a reply into `t`; the stream of a group is recorded
// (tree `index`) in `groups`. A tree whose fixed-size parts are all in the
// reply is read in place after one length check, with the Reader's checks in
// the Reader's order; near the end of the reply every value is read through
// the Reader, which reports where it ends.
void decode_tree(Reader& r, size_t index, GroupHandles& groups, RawTree& t) {
  const uint8_t* p = r.unread();
  const size_t n = r.remaining();
  if (n >= 7 && p[0] == static_cast<uint8_t>(TreeTag::Punct)) {
    t.tag = TreeTag::Punct;
    t.byte = p[1];
    t.flag = checked_tag(p[2], 2) == 1;
    t.span = checked_handle(p + 3);
    r.skip(7);
    return;
  }
  if (n >= 9 && p[0] == static_cast<uint8_t>(TreeTag::Ident)) {
    const uint64_t len = le64(p + 1);
    if (len <= n - 9 && n - 9 - len >= 5) {
      t.tag = TreeTag::Ident;
      t.text = std::string_view(reinterpret_cast<const char*>(p + 9), static_cast<size_t>(len));
      check_text(t.text);
      const uint8_t* q = p + 9 + len;
      t.flag = checked_tag(q[0], 2) == 1;
      t.span = checked_handle(q + 1);
      r.skip(9 + static_cast<size_t>(len) + 5);
      return;
    }
  }
  if (n >= 19 && p[0] == static_cast<uint8_t>(TreeTag::Group)) {
    t.tag = TreeTag::Group;
    t.byte = checked_tag(p[1], kDelimiters);
    const uint8_t* q = p + 3;
    if (checked_tag(p[2], 2) == kSome) {
      groups.add(index, checked_handle(q));
      q += 4;
    }
    t.open = checked_handle(q);
    t.close = checked_handle(q + 4);
    t.span = checked_handle(q + 8);
    r.skip(static_cast<size_t>(q + 12 - p));
    return;
  }
  t.tag = static_cast<TreeTag>(r.tag(kTreeTags));
  switch (t.tag) {
    case TreeTag::Group:
      t.byte = r.tag(kDelimiters);
      if (Maybe<uint32_t> h = r.optional_handle()) groups.add(index, *h);
      t.open = r.span();
      t.close = r.span();
      t.span = r.span();
      return;
    case TreeTag::Punct:
      t.byte = r.u8();
      t.flag = r.flag();
      t.span = r.span();
      return;
    case TreeTag::Ident:
      t.text = r.text();
      t.flag = r.flag();
      t.span = r.span();
      return;
    case TreeTag::Literal:
      read_literal(r, t.literal);
      return;
  }
}

// The value of a decoded tree (a group with an empty stream).
TokenTree make_tree(const RawTree& t) {
  switch (t.tag) {
    case TreeTag::Group: {
      Group g(static_cast<Delimiter>(t.byte), TokenStream(), Span());
      g.set_spans(Span::from_compiler(t.open), Span::from_compiler(t.close),
                  Span::from_compiler(t.span));
      return g;
    }
    case TreeTag::Punct:
      return Punct::from_checked(static_cast<char>(t.byte), t.flag ? Spacing::Joint : Spacing::Alone,
                                 Span::from_compiler(t.span));
    case TreeTag::Ident:
      return Ident::from_symbol(Symbol::intern(t.text), t.flag, Span::from_compiler(t.span));
    case TreeTag::Literal:
      break;
  }
  return make_literal(t.literal);
}

// The LexError of a refused text.
[[noreturn, gnu::noinline]] void refused(std::string_view reason) { throw LexError(std::string(reason)); }

}  // namespace

bool connected() { return bridge::connected(); }

Span call_site() { return Span::from_compiler(bridge::usable_bridge().globals().call_site); }

uint32_t from_str(std::string_view text) {
  Request r(Op::FromStr);
  bridge::put_text(r.args(), text);
  Reader reply = r.send();
  if (!bridge::dialect().from_str_result) return reply.handle();
  if (reply.present()) return reply.handle();
  refused(reply.text());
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

uint32_t from_tree(TokenTree& tree) {
  // A group's stream is taken before the request opens (a shared stream costs
  // a copy request), and given back if a panic passes before it is sent.
  HandleStack held;
  const uint32_t group = tree.is_group() ? tree.group().stream_mut().take_handle() : 0;
  held.push(group);
  Request r(Op::FromTree);
  TreeWriter(r.args()).put(tree, group);
  held.forget_from(0);
  return r.send().handle();
}

uint32_t concat_trees(uint32_t base, std::vector<TokenTree>& trees) {
  // The base, then the groups' streams in order; given back if a panic passes
  // before the request is sent.
  HandleStack held;
  held.push(base);
  for (TokenTree& tree : trees) {
    if (tree.is_group()) held.push(tree.group().stream_mut().take_handle());
  }
  Request r(Op::ConcatTrees);
  put_optional_handle(r.args(), base);
  bridge::put_size(r.args(), trees.size());
  TreeWriter writer(r.args());
  const SymbolTexts texts;
  std::size_t next = 1;
  for (const TokenTree& tree : trees) writer.put(tree, tree.is_group() ? held.at(next++) : 0, texts);
  held.forget_from(0);
  return r.send().handle();
}

uint32_t concat_streams(uint32_t base, const uint32_t* streams, size_t count) {
  HandleStack held;
  held.push(base);
  for (size_t i = 0; i < count; ++i) held.push(streams[i]);
  Request r(Op::ConcatStreams);
  put_optional_handle(r.args(), base);
  bridge::put_size(r.args(), count);
  for (size_t i = 0; i < count; ++i) bridge::put_u32(r.args(), streams[i]);
  held.forget_from(0);
  return r.send().handle();
}

std::vector<TokenTree> into_trees(uint32_t handle) {
  GroupHandles groups;  // the trees' group streams until they are owned by values
  std::vector<TokenTree> out;
  size_t bad_punct = kNoTree;
  {
    HandleStack held;
    held.push(handle);
    Request r(Op::IntoTrees);
    bridge::put_u32(r.args(), handle);
    held.forget_from(0);
    Reader reply = r.send();
    uint64_t count = reply.size();
    // Every tree takes at least one byte: a count past the reply is malformed.
    if (count > reply.remaining()) panic(bridge::kTruncated);
    out.reserve(static_cast<size_t>(count));
    RawTree t;
    for (uint64_t i = 0; i < count; ++i) {
      decode_tree(reply, out.size(), groups, t);
      if (bad_punct == kNoTree && t.tag == TreeTag::Punct && !is_punct_char(t.byte)) {
        bad_punct = out.size();
      }
      out.push_back(make_tree(t));
    }
  }
  // The request is over: the streams can be owned (and given back on a panic).
  groups.attach(out);
  // A character the token model refuses panics once every tree decoded, as
  // making the values one by one after the decoding would.
  if (bad_punct != kNoTree) check_punct(out[bad_punct].punct().as_char());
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

Maybe<std::string> check_ident(std::string_view text) {
  Request r(Op::CheckIdent);
  bridge::put_text(r.args(), text);
  Reader reply = r.send();
  if (!reply.present()) return kNothing;
  return std::string(reply.text());
}

Literal literal_from_str(std::string_view text) {
  RawLiteral raw;
  {
    Request r(Op::LiteralFromStr);
    bridge::put_text(r.args(), text);
    Reader reply = r.send();
    if (!reply.present()) {
      refused(bridge::dialect().literal_error_text ? reply.text() : std::string_view("not a literal"));
    }
    read_literal(reply, raw);
  }
  return make_literal(raw);
}

HandleStack::~HandleStack() {
  for (std::size_t i = 0; i < size_; ++i) drop(handles_[i]);
  if (handles_ != in_place_) pod_free(handles_);
}

void HandleStack::grow() {
  std::size_t room = 0;
  auto* more = static_cast<uint32_t*>(pod_grow(nullptr, 0, &room, sizeof(uint32_t), capacity_ * 2));
  std::memcpy(more, handles_, size_ * sizeof(uint32_t));
  if (handles_ != in_place_) pod_free(handles_);
  handles_ = more;
  capacity_ = room;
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

void TreesRequest::tree(const TokenTree& tree, uint32_t group_stream, const SymbolTexts& texts) {
  TreeWriter(request_.args()).put(tree, group_stream, texts);
  --left_;
}

void TreesRequest::encoded(const EncodedTrees& encoded, std::size_t begin, std::size_t end,
                           std::size_t first, std::size_t last, uint32_t span) {
  Buffer& b = request_.args();
  bridge::reserve(b, end - begin);
  uint8_t* at = b.data + b.len;
  std::memcpy(at, encoded.bytes().data() + begin, end - begin);
  const uint32_t* ends = encoded.span_ends().data();
  for (std::size_t i = first; i < last; ++i) bridge::store_u32(at + (ends[i] - begin) - 4, span);
  b.len += end - begin;
  left_ -= last - first;
}

TreesRequest::TreesRequest(std::size_t count) : request_(Op::ConcatTrees), left_(count) {
  // No base, then the count, after one capacity check.
  Buffer& b = request_.args();
  bridge::reserve(b, 9);
  uint8_t* p = b.data + b.len;
  *p++ = kNone;
  bridge::store_u64(p, count);
  b.len += 9;
}

uint32_t TreesRequest::send() {
  if (left_ != 0) panic("a tree request was sent with a tree count other than its trees");
  return request_.send().handle();
}

namespace {

// A plug-in buffer with room for `n` bytes, made out of line: where GCC sees
// the empty buffer's dangling data, it takes the writes after the growth for
// writes past a zero-sized object.
[[gnu::noinline]] Buffer buffer_with_room(std::size_t n) {
  Buffer b = bridge::empty_buffer();
  bridge::reserve(b, n);
  return b;
}

// Frees a plug-in buffer on the way out.
struct OwnedBuffer {
  Buffer b;
  explicit OwnedBuffer(std::size_t room) : b(buffer_with_room(room)) {}
  OwnedBuffer(const OwnedBuffer&) = delete;
  OwnedBuffer& operator=(const OwnedBuffer&) = delete;
  ~OwnedBuffer() { bridge::release(b); }
};

}  // namespace

void EncodedTrees::add(const Buffer& b) {
  if (b.len != 0) std::memcpy(bytes_.extend(b.len), b.data, b.len);
  span_ends_.push(static_cast<uint32_t>(bytes_.size()));
}

void EncodedTrees::ident(std::string_view text, bool raw) {
  OwnedBuffer o(1 + 8 + text.size() + 1 + 4);
  TreeWriter(o.b).ident(text, raw, 0);
  add(o.b);
}

void EncodedTrees::punct(char ch, Spacing spacing) {
  OwnedBuffer o(1 + 1 + 1 + 4);
  TreeWriter(o.b).punct(ch, spacing, 0);
  add(o.b);
}

void EncodedTrees::literal(LitKind kind, uint8_t hashes, std::string_view text,
                           const std::string_view* suffix) {
  OwnedBuffer o(1 + 1 + 1 + 8 + text.size() + 1 + 8 + (suffix ? suffix->size() : 0) + 4);
  TreeWriter(o.b).literal(static_cast<uint8_t>(kind), hashes, text, suffix, 0);
  add(o.b);
}

}  // namespace zarn_derive::client
