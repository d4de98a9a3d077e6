// The fake compiler: request decoding, the handle store, answers and faults.
#include "tests/host/fake_compiler.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "host/bridge/dialect.hpp"
#include "host/panic.hpp"

namespace zarn_derive::testing {

namespace {

// The buffer callbacks receive a Buffer and no environment pointer, so they find their fake here.
// The constructor sets it and the destructor clears it, hence one fake per thread at a time, and
// buffers must be grown and dropped on the thread that made the fake.
thread_local FakeCompiler* ACTIVE = nullptr;

// A request the fake cannot read: a plug-in fault. A content fault (text or a
// character the compiler would not make) can also be the plug-in passing on
// what a changed reply gave it.
struct Malformed : std::runtime_error {
  // `answer` replies with a failure in either case. The flag decides whether the test hears of it:
  // a content fault is forgiven once a reply or input has been changed, any other fault is
  // reported.
  explicit Malformed(const std::string& what, bool content_fault = false)
      : std::runtime_error(what), content(content_fault) {}
  bool content;
};

// A misuse report, delivered to the fake's `on_misuse` or to the running test
// when the report goes out of scope.
class Misuse {
 public:
  // Pass null when no fake can be asked for its handler; the report then goes to the running test.
  explicit Misuse(const FakeCompiler* fake) : fake_(fake) {}
  // A temporary dies at the end of its full statement, so `Misuse(f) << ...;` is delivered before
  // the next line runs, including an abort. Destructors are noexcept by default, so an `on_misuse`
  // handler that throws ends the process.
  ~Misuse() {
    if (fake_ != nullptr && fake_->on_misuse) {
      fake_->on_misuse(out_.str());
    } else {
      ADD_FAILURE() << out_.str();
    }
  }
  // A copy would deliver the same report twice.
  Misuse(const Misuse&) = delete;
  Misuse& operator=(const Misuse&) = delete;
  template <typename T>
  Misuse& operator<<(const T& value) {
    out_ << value;
    return *this;
  }

 private:
  const FakeCompiler* fake_;
  std::ostringstream out_;
};

// A failure on the fake's side, answered with a failure reply carrying `what`.
struct ServerPanic : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Reads a request or a run reply from front to back. It keeps pointers into the vector, which must
// outlive it and stay unchanged. Reads go through `take`, so running out of bytes throws Malformed
// and does not read past the end.
class In {
 public:
  explicit In(const std::vector<uint8_t>& bytes) : p_(bytes.data()), n_(bytes.size()) {}
  uint8_t u8() { return *take(1); }
  // Little-endian: the bytes 01 02 00 00 give 513. The loop starts at the highest byte and shifts
  // it up as the lower ones follow.
  uint32_t u32() {
    const uint8_t* p = take(4);
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
    return v;
  }
  uint64_t size() {
    const uint8_t* p = take(8);
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
  }
  bool flag() {
    uint8_t b = u8();
    if (b > 1) throw Malformed("flag byte " + std::to_string(b));
    return b == 1;
  }
  // Options use the opposite sense to `flag`: byte 0 means a value follows and byte 1 means none
  // does. Mixing the two up shifts every later field.
  bool present() {
    uint8_t b = u8();
    if (b > 1) throw Malformed("option byte " + std::to_string(b));
    return b == 0;
  }
  uint32_t span() {
    uint32_t s = u32();
    if (s == 0) throw Malformed("span 0");
    return s;
  }
  uint32_t handle() {
    uint32_t h = u32();
    if (h == 0) throw Malformed("handle 0");
    return h;
  }
  // The 64-bit length is compared before it is narrowed to size_t, so a huge length cannot wrap to
  // a small one where size_t has 32 bits.
  std::string text() {
    uint64_t n = size();
    if (n > n_) throw Malformed("text runs past the request");
    const uint8_t* p = take(static_cast<size_t>(n));
    return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
  }
  // Bounds the element counts in the concat requests before their loops start.
  size_t remaining() const { return n_; }

 private:
  const uint8_t* take(size_t n) {
    if (n > n_) throw Malformed("request ends early");
    const uint8_t* p = p_;
    p_ += n;
    n_ -= n;
    return p;
  }
  const uint8_t* p_;
  size_t n_;
};

// Writes the encoding that `In` reads: 513 becomes 01 02 00 00, and a text is an eight-byte length
// followed by its bytes. The bytes are public because `answer` splices them and replaces them
// whole.
class Out {
 public:
  void u8(uint8_t v) { b.push_back(v); }
  void u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  void size(uint64_t v) {
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  void text(const std::string& s) {
    size(s.size());
    b.insert(b.end(), s.begin(), s.end());
  }
  std::vector<uint8_t> b;
};

// Builds a failure reply: byte 1 where a success has 0, then an optional text. No text gives 01
// 01; the text "no" gives 01 00, the length 2 in eight bytes, then the two letters.
std::vector<uint8_t> failure(const std::optional<std::string>& text) {
  Out o;
  o.u8(1);
  if (text) {
    o.u8(0);
    o.text(*text);
  } else {
    o.u8(1);
  }
  return o.b;
}

// These are the raw string kinds, whose hash count needs a byte on the wire. `put_tree` and
// `get_tree` both ask here; if they disagreed, the text after the count would be read from the
// wrong place.
bool has_count_byte(uint8_t kind) { return kind == 5 || kind == 7 || kind == 9; }

// Consumes the operation's prefix and leaves `in` at the first argument. Flat uses one byte and
// grouped two: Drop is 5 in one and 1, 0 in the other. The tables must agree with those in
// `Bytes::prefix`. An unlisted prefix gives nullopt, which `answer` treats as malformed.
std::optional<Req> decode_prefix(Wire wire, In& in) {
  static const std::map<uint8_t, Req> flat = {
      {3, Req::LiteralFromStr}, {5, Req::Drop},          {6, Req::Clone},
      {9, Req::FromStr},        {10, Req::ToString},     {11, Req::FromTree},
      {12, Req::ConcatTrees},   {13, Req::ConcatStreams}, {14, Req::IntoTrees},
      {15, Req::SpanDebug},     {27, Req::ResolvedAt},   {31, Req::CheckIdent},
  };
  static const std::map<std::pair<uint8_t, uint8_t>, Req> grouped = {
      {{0, 4}, Req::LiteralFromStr}, {{1, 0}, Req::Drop},          {{1, 1}, Req::Clone},
      {{1, 4}, Req::FromStr},        {{1, 5}, Req::ToString},      {{1, 6}, Req::FromTree},
      {{1, 7}, Req::ConcatTrees},    {{1, 8}, Req::ConcatStreams}, {{1, 9}, Req::IntoTrees},
      {{2, 0}, Req::SpanDebug},      {{2, 12}, Req::ResolvedAt},   {{3, 0}, Req::CheckIdent},
  };
  if (wire == Wire::Flat) {
    uint8_t tag = in.u8();
    auto it = flat.find(tag);
    if (it == flat.end()) return std::nullopt;
    return it->second;
  }
  uint8_t group = in.u8();
  uint8_t method = in.u8();
  auto it = grouped.find({group, method});
  if (it == grouped.end()) return std::nullopt;
  return it->second;
}

bool is_punct_char(char c) {
  // strchr also finds the terminating NUL of its string, so a NUL character has to be excluded
  // separately.
  return std::strchr("!#$%&'*+,-./:;<=>?@^|~", c) != nullptr && c != '\0';
}
// Bytes from 0x80 up count as letters, which lets UTF-8 sequences through whole without decoding
// them. The cast is needed because char may be signed.
bool is_ident_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}
bool is_ident_char(char c) { return is_ident_start(c) || (c >= '0' && c <= '9'); }

// A small lexer for the fake's from_str: identifiers, numbers, strings,
// characters, punctuation and the three delimiters. Every token gets `span`.
struct LexFailure {
  // False for an unterminated string, which is answered by a failure reply without a text in both
  // wire formats.
  bool with_text;
  std::string text;
};

// Lexes until the delimiter `close`, or to the end of the text when `close` is 0. The position is
// shared by reference: for "a(b)" the outer call pushes `a`, the inner call returns `b` with the
// position already past the parenthesis, and the outer call wraps it in a group and goes on from
// there.
FStream lex(const std::string& s, size_t& i, uint32_t span, char close) {
  FStream out;
  while (i < s.size()) {
    char c = s[i];
    if (c == ' ' || c == '\n' || c == '\t') {
      ++i;
    } else if (c == ')' || c == ']' || c == '}') {
      // At the top level `close` is 0, so any closing delimiter is unexpected there.
      if (c != close) throw LexFailure{true, "unexpected closing delimiter: `" + std::string(1, c) + "`"};
      ++i;
      return out;
    } else if (c == '(' || c == '[' || c == '{') {
      ++i;
      char want = c == '(' ? ')' : c == '[' ? ']' : '}';
      // 0 is parentheses, 1 braces and 2 brackets, the order of the tables in `print_into`.
      uint8_t delim = c == '(' ? 0 : c == '{' ? 1 : 2;
      FStream inner = lex(s, i, span, want);
      out.push_back(FTree::group(delim, std::move(inner), span));
    } else if (c == '"') {
      size_t j = i + 1;
      while (j < s.size() && s[j] != '"') j += s[j] == '\\' ? 2 : 1;
      // An escape skips two characters, so an escaped quote does not end the string. A backslash
      // at the very end can carry `j` past the size, hence the comparison with >=.
      if (j >= s.size()) throw LexFailure{false, ""};
      out.push_back(FTree::literal(4, s.substr(i + 1, j - i - 1), span));
      i = j + 1;
    } else if (c == '\'' && i + 2 < s.size() && s[i + 2] == '\'') {
      // Accepts exactly one byte between the quotes. Any other quote falls through to the
      // punctuation branch, where it starts a lifetime.
      out.push_back(FTree::literal(1, s.substr(i + 1, 1), span));
      i += 3;
    } else if (c >= '0' && c <= '9') {
      size_t j = i;
      while (j < s.size() && is_ident_char(s[j])) ++j;
      // Digits and the letters after them stay one token, so "5u8" becomes an integer with the
      // text "5u8" and no separate suffix. "1.5" becomes three tokens, as the dot ends the number.
      out.push_back(FTree::literal(2, s.substr(i, j - i), span));
      i = j;
    } else if (is_ident_start(c)) {
      size_t j = i;
      while (j < s.size() && is_ident_char(s[j])) ++j;
      std::string word = s.substr(i, j - i);
      bool raw = false;
      // For "r#match" the first scan stops at the hash with the word "r". The second scan takes
      // "match" as the text and the prefix survives as the raw flag. "r #x" is not raw, because
      // the hash must follow directly.
      if (word == "r" && j + 1 < s.size() && s[j] == '#' && is_ident_start(s[j + 1])) {
        raw = true;
        i = j + 1;
        j = i;
        while (j < s.size() && is_ident_char(s[j])) ++j;
        word = s.substr(i, j - i);
      }
      out.push_back(FTree::ident(word, span, raw));
      i = j;
    } else if (is_punct_char(c)) {
      // Joint means another punctuation character follows with no space: in "+=" the plus is
      // joint, in "+ =" it is alone.
      bool joint = i + 1 < s.size() && is_punct_char(s[i + 1]);
      // A quote belongs to the name after it; being joint keeps `print_into` from putting a space
      // between them.
      if (c == '\'') joint = true;
      out.push_back(FTree::punct(c, joint, span));
      ++i;
    } else {
      throw LexFailure{true, "unknown start of token: " + std::string(1, c)};
    }
  }
  // Reached inside a nested call when the text ends before its delimiter is closed.
  if (close != 0) throw LexFailure{true, "this file contains an unclosed delimiter"};
  return out;
}

// Escapes were kept as written when lexing, so the text goes out unchanged between its quotes.
// Kind 5 with the text "raw" and two hashes prints as r##"raw"##; numbers and the remaining kinds
// print their bare text. The suffix comes last.
std::string printed_literal(const FTree& t) {
  std::string hashes(t.hashes, '#');
  std::string body;
  switch (t.lit_kind) {
    case 0: body = "b'" + t.text + "'"; break;
    case 1: body = "'" + t.text + "'"; break;
    case 4: body = "\"" + t.text + "\""; break;
    case 5: body = "r" + hashes + "\"" + t.text + "\"" + hashes; break;
    case 6: body = "b\"" + t.text + "\""; break;
    case 7: body = "br" + hashes + "\"" + t.text + "\"" + hashes; break;
    case 8: body = "c\"" + t.text + "\""; break;
    case 9: body = "cr" + hashes + "\"" + t.text + "\"" + hashes; break;
    default: body = t.text; break;
  }
  return body + t.suffix.value_or("");
}

// Puts one space between neighbours except after joint punctuation, so a group holding `x`
// followed by a semicolon prints as "(x) ;". Delimiter 3 prints no brackets at all.
void print_into(const FStream& trees, std::string& out) {
  for (size_t i = 0; i < trees.size(); ++i) {
    const FTree& t = trees[i];
    switch (t.kind) {
      case FTree::Kind::Group: {
        static const char* open[] = {"(", "{", "[", ""};
        static const char* close[] = {")", "}", "]", ""};
        out += open[t.delimiter];
        print_into(t.inner, out);
        out += close[t.delimiter];
        break;
      }
      case FTree::Kind::Punct: out += t.ch; break;
      case FTree::Kind::Ident: out += (t.raw ? "r#" : "") + t.text; break;
      case FTree::Kind::Literal: out += printed_literal(t); break;
    }
    bool joint = t.kind == FTree::Kind::Punct && t.joint;
    if (i + 1 < trees.size() && !joint) out += ' ';
  }
}

}  // namespace

// Both tables are indexed by the numeric value of `op`, so a change in the order of Req must be
// made here too, and in step with `decode_prefix`.
Bytes& Bytes::prefix(Wire wire, Req op) {
  static constexpr uint8_t flat[kReqCount] = {3, 5, 6, 9, 10, 11, 12, 13, 14, 15, 27, 31};
  static constexpr uint8_t grouped[kReqCount][2] = {{0, 4}, {1, 0}, {1, 1}, {1, 4},
                                                    {1, 5}, {1, 6}, {1, 7}, {1, 8},
                                                    {1, 9}, {2, 0}, {2, 12}, {3, 0}};
  auto i = static_cast<size_t>(op);
  if (wire == Wire::Flat) return u8(flat[i]);
  return u8(grouped[i][0]).u8(grouped[i][1]);
}

// ---- trees ----

FTree FTree::group(uint8_t delimiter, std::vector<FTree> inner, uint32_t span) {
  FTree t;
  t.kind = Kind::Group;
  t.delimiter = delimiter;
  t.inner = std::move(inner);
  // One span stands for all three; a test that needs them apart overwrites `open` and `close`
  // afterwards.
  t.open = t.close = t.span = span;
  return t;
}

FTree FTree::punct(char ch, bool joint, uint32_t span) {
  FTree t;
  t.kind = Kind::Punct;
  t.ch = ch;
  t.joint = joint;
  t.span = span;
  return t;
}

FTree FTree::ident(std::string text, uint32_t span, bool raw) {
  FTree t;
  t.kind = Kind::Ident;
  t.text = std::move(text);
  t.raw = raw;
  t.span = span;
  return t;
}

FTree FTree::literal(uint8_t kind, std::string text, uint32_t span,
                     std::optional<std::string> suffix, uint8_t hashes) {
  FTree t;
  t.kind = Kind::Literal;
  t.lit_kind = kind;
  t.text = std::move(text);
  t.span = span;
  t.suffix = std::move(suffix);
  t.hashes = hashes;
  return t;
}

std::string print(const FStream& trees) {
  std::string out;
  print_into(trees, out);
  return out;
}

// ---- buffers ----

extern "C" Buffer fake_reserve(Buffer buffer, size_t additional) {
  FakeCompiler* fake = ACTIVE;
  // A grown buffer must be returned and there is no fake to make one, so the process stops; the
  // drop callback can simply return.
  if (fake == nullptr) {
    Misuse(nullptr) << "fake buffer grown with no fake compiler alive";
    std::abort();
  }
  ++fake->reserve_calls;
  // Fires once and clears itself before throwing, so the reserve calls made while the panic is
  // handled work normally.
  if (fake->throw_in_next_reserve) {
    fake->throw_in_next_reserve = false;
    throw Panic(std::string("fake reserve refused"));
  }
  if (fake->refuse_reserve) return buffer;  // as a reserve that cannot grow does
  if (fake->buffers_.count(buffer.data) == 0) Misuse(fake) << "fake reserve of a foreign buffer";
  // Subtracting avoids an overflow in len + additional. With length 3 and capacity 10, a request
  // for 7 more bytes is met without touching the memory.
  if (additional <= buffer.capacity - buffer.len) return buffer;
  // Grows to the exact size with no slack: length 3 and 5 more bytes give capacity 8. The next
  // append beyond that has to call here again, which exercises growth often.
  size_t capacity = buffer.len + additional;
  // realloc may move the block and end the old address, so the old pointer leaves the set before
  // the call and the new one is recorded after it.
  fake->buffers_.erase(buffer.data);
  void* memory = std::realloc(buffer.data, capacity);
  if (memory == nullptr) std::abort();
  buffer.data = static_cast<uint8_t*>(memory);
  buffer.capacity = capacity;
  fake->buffers_.insert(buffer.data);
  return buffer;
}

extern "C" void fake_drop(Buffer buffer) {
  FakeCompiler* fake = ACTIVE;
  if (fake == nullptr) {
    Misuse(nullptr) << "fake buffer dropped with no fake compiler alive";
    return;
  }
  ++fake->drop_calls;
  // Memory is freed just when the set still lists it. A second drop of the same buffer, or a
  // buffer from elsewhere, is reported and left alone.
  if (fake->buffers_.erase(buffer.data) == 0) {
    Misuse(fake) << "fake drop of a buffer the fake does not own";
    return;
  }
  std::free(buffer.data);
}

// Copies the bytes into memory the fake tracks until fake_drop. The capacity is raised to the
// content's size and to at least 1, because malloc(0) may return null, which would look like a
// failed allocation.
Buffer FakeCompiler::make_buffer(const std::vector<uint8_t>& bytes, size_t capacity) {
  if (capacity < bytes.size()) capacity = bytes.size();
  if (capacity == 0) capacity = 1;
  auto* data = static_cast<uint8_t*>(std::malloc(capacity));
  if (data == nullptr) std::abort();
  if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
  buffers_.insert(data);
  return Buffer{data, bytes.size(), capacity, &fake_reserve, &fake_drop};
}

// ---- the fake ----

FakeCompiler::FakeCompiler(Wire wire) : wire_(wire), previous_dialect_(&bridge::dialect()) {
  if (ACTIVE != nullptr) Misuse(nullptr) << "two fake compilers alive on one thread";
  // Must be set before the first buffer can be grown or dropped.
  ACTIVE = this;
  // The plug-in's encoder has to speak the format this fake decodes. The dialect selected before
  // is kept and restored by the destructor.
  bridge::select_dialect(wire == Wire::Flat ? bridge::kFlatDialect : bridge::kGroupedDialect);
}

// Reports the leaks, then frees the leftover buffers and clears ACTIVE. Handles in
// `maybe_delivered_` are passed over, since the plug-in may not have seen them after a changed
// reply.
FakeCompiler::~FakeCompiler() {
  for (const auto& [h, trees] : store_) {
    if (maybe_delivered_.count(h) == 0) Misuse(this) << "handle " << h << " never given back";
  }
  if (!buffers_.empty()) Misuse(this) << buffers_.size() << " fake buffer(s) never dropped";
  for (uint8_t* p : buffers_) std::free(p);
  ACTIVE = nullptr;
  bridge::select_dialect(*previous_dialect_);
}

// Numbers go up by one, so the handles one request makes are those at or above the `next_handle_`
// value seen when it began. `answer` relies on this to find and discard them.
uint32_t FakeCompiler::new_handle(FStream trees) {
  uint32_t h = next_handle_++;
  store_.emplace(h, std::move(trees));
  return h;
}

uint32_t FakeCompiler::add_stream(FStream trees) { return new_handle(std::move(trees)); }

// After a change, any four neighbouring bytes may be read as a handle, so the value at every
// offset is allowed: five bytes add the values at offsets 0 and 1, and fewer than four add none.
// From here on, content faults are forgiven.
void FakeCompiler::note_changed_bytes(const std::vector<uint8_t>& bytes) {
  mutated_ = true;
  for (size_t k = 0; k + 4 <= bytes.size(); ++k) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | bytes[k + static_cast<size_t>(i)];
    allowed_.insert(v);
  }
}

// For a run whose input was changed: the plug-in may not recognise the input stream's handle, so
// its staying alive is not counted as a leak.
void FakeCompiler::changed_input(const std::vector<uint8_t>& bytes, uint32_t handle) {
  maybe_delivered_.insert(handle);
  note_changed_bytes(bytes);
}

// For texts written by a test. A text that cannot be lexed is the test's mistake, so it surfaces
// as an exception and not as a compiler reply.
FStream lex_text(const std::string& text, uint32_t span) {
  size_t i = 0;
  try {
    return lex(text, i, span, 0);
  } catch (const LexFailure& f) {
    throw std::invalid_argument("the fake cannot lex this text: " + f.text);
  }
}

namespace {
// `advance`: each token takes `span` and increments it; otherwise all share it.
FStream convert_trees(const std::vector<TokenTree>& trees, uint32_t& span, bool advance) {
  // Returns the span first and increments it afterwards.
  auto take = [&] { return advance ? span++ : span; };
  FStream out;
  for (const TokenTree& t : trees) {
    if (t.is_group()) {
      // The inner trees are numbered before their group. Starting at 10, "(x)" gives `x` 10, the
      // group 11, its opening 12 and its closing 13, and the next tree gets 14.
      FStream inner = convert_trees(t.group().stream().trees(), span, advance);
      FTree g = FTree::group(static_cast<uint8_t>(t.group().delimiter()), std::move(inner), take());
      if (advance) {
        g.open = span++;
        g.close = span++;
      }
      out.push_back(std::move(g));
    } else if (t.is_punct()) {
      out.push_back(FTree::punct(t.punct().as_char(), t.punct().spacing() == Spacing::Joint, take()));
    } else if (t.is_ident()) {
      out.push_back(FTree::ident(std::string(t.ident().text()), take(), t.ident().is_raw()));
    } else {
      const Literal& l = t.literal();
      std::optional<std::string> suffix;
      if (l.suffix_symbol()) suffix.emplace(l.suffix());
      out.push_back(FTree::literal(static_cast<uint8_t>(l.kind()), std::string(l.text()), take(),
                                   std::move(suffix), l.hashes()));
    }
  }
  return out;
}
}  // namespace

// On return `next_span` is the first unused number, so a second call can continue from it.
FStream fake_trees(const std::vector<TokenTree>& trees, uint32_t& next_span) {
  return convert_trees(trees, next_span, true);
}

// With advancing off, the group's open and close spans keep the shared value that `FTree::group`
// gave them.
FStream fake_trees_at(const std::vector<TokenTree>& trees, uint32_t span) {
  return convert_trees(trees, span, false);
}

// The reference points into the store and is good until the handle is consumed. An unknown handle
// is reported and yields a shared empty stream, so the caller still has something to refer to.
const FStream& FakeCompiler::stream(uint32_t handle) const {
  static const FStream none;
  auto it = store_.find(handle);
  if (it == store_.end()) {
    Misuse(this) << "no stream " << handle;
    return none;
  }
  return it->second;
}

// Moves a run's output out of the store, so the leak check in `finish` does not count it. An
// unknown number is excused if changed bytes could have contained it.
FStream FakeCompiler::take(uint32_t handle) {
  auto it = store_.find(handle);
  if (it == store_.end()) {
    if (allowed_.count(handle) == 0) Misuse(this) << "no stream " << handle;
    return {};
  }
  FStream trees = std::move(it->second);
  store_.erase(it);
  released_.insert(handle);
  return trees;
}

// Queues a failure for the next request of kind `op`, or for the next request of any kind when
// `op` is empty. Without a text the failure reply carries none.
void FakeCompiler::fail_next(std::optional<Req> op, std::optional<std::string> text) {
  faults_.push_back(Fault{op, false, std::move(text), {}});
}

// The bytes replace the whole reply, including its leading status byte.
void FakeCompiler::reply_next(std::optional<Req> op, std::vector<uint8_t> bytes) {
  faults_.push_back(Fault{op, true, std::nullopt, std::move(bytes)});
}

int FakeCompiler::total() const {
  int n = 0;
  for (int c : counts_) n += c;
  return n;
}

// Clearing the log also restarts the request index that `mutate_reply` receives at 0.
void FakeCompiler::reset_counts() {
  for (int& c : counts_) c = 0;
  requests_.clear();
}

// The plain function pointer the bridge calls; `env` is the fake that the session or the run
// passed along.
Buffer FakeCompiler::dispatch(void* env, Buffer request) {
  return static_cast<FakeCompiler*>(env)->answer(request);
}

// Carries out one request: log it, decode it, act on the store, then let a queued fault and after
// that `mutate_reply` replace the answer. Takes over the request buffer and returns the buffer
// holding the reply, often the same one, which is why the request is first copied out.
Buffer FakeCompiler::answer(Buffer request) {
  std::vector<uint8_t> bytes(request.data, request.data + request.len);
  requests_.push_back(bytes);
  std::vector<uint8_t> reply;
  std::optional<Fault> fault;
  // Marks where this request's own handles begin.
  const uint32_t first_new = next_handle_;

  // Looks a handle up for borrowing or consuming.
  auto lookup = [this](uint32_t h) -> FStream& {
    auto it = store_.find(h);
    if (it == store_.end()) {
      // A number that a changed reply carried may come back: the plug-in owns
      // what it was given.
      if (allowed_.count(h) != 0) {
      } else if (released_.count(h) != 0) {
        Misuse(this) << "handle " << h << " used after release";
      } else {
        Misuse(this) << "handle " << h << " was never given out";
      }
      // Thrown even for an excused number, since there is no stream to work on; it becomes a
      // failure reply.
      throw ServerPanic("use-after-free in `proc_macro` handle");
    }
    return it->second;
  };
  // Recording the number in `released_` lets a later use be reported as a use after release and
  // not as a handle nobody gave out.
  auto consume = [this, &lookup](uint32_t h) {
    FStream trees = std::move(lookup(h));
    store_.erase(h);
    released_.insert(h);
    return trees;
  };
  // Writes one tree as a tag, its fields and its span. A group's content goes out as a new handle
  // that the plug-in then owns, so a nested group gets its handle when the stream around it is
  // iterated, not before.
  auto put_tree = [this](Out& o, const FTree& t) {
    o.u8(static_cast<uint8_t>(t.kind));
    switch (t.kind) {
      case FTree::Kind::Group:
        o.u8(t.delimiter);
        if (t.inner.empty() && empty_groups_without_stream) {
          o.u8(1);
        } else {
          o.u8(0);
          o.u32(new_handle(t.inner));
        }
        o.u32(t.open);
        o.u32(t.close);
        o.u32(t.span);
        break;
      case FTree::Kind::Punct:
        o.u8(static_cast<uint8_t>(t.ch));
        o.u8(t.joint ? 1 : 0);
        o.u32(t.span);
        break;
      case FTree::Kind::Ident:
        o.text(t.text);
        o.u8(t.raw ? 1 : 0);
        o.u32(t.span);
        break;
      case FTree::Kind::Literal:
        o.u8(t.lit_kind);
        if (has_count_byte(t.lit_kind)) o.u8(t.hashes);
        o.text(t.text);
        if (t.suffix) {
          o.u8(0);
          o.text(*t.suffix);
        } else {
          o.u8(1);
        }
        o.u32(t.span);
        break;
    }
  };
  // Reads what `put_tree` writes. A group's stream is consumed, so a tree that was sent gives up
  // its inner handle.
  std::function<FTree(In&)> get_tree = [&](In& in) -> FTree {
    uint8_t tag = in.u8();
    switch (tag) {
      case 0: {
        uint8_t delimiter = in.u8();
        if (delimiter > 3) throw Malformed("delimiter " + std::to_string(delimiter));
        FStream inner;
        if (in.present()) inner = consume(in.handle());
        FTree t = FTree::group(delimiter, std::move(inner), 0);
        // Read in separate statements because their order on the wire is open, close, whole.
        t.open = in.span();
        t.close = in.span();
        t.span = in.span();
        return t;
      }
      case 1: {
        char ch = static_cast<char>(in.u8());
        if (!is_punct_char(ch)) throw Malformed("punctuation character " + std::to_string(ch), true);
        // Read into a local first: C++ leaves the order of argument evaluation open, and the span
        // must be read after the flag.
        bool joint = in.flag();
        return FTree::punct(ch, joint, in.span());
      }
      case 2: {
        std::string text = in.text();
        // The raw marker travels as a flag, so "r#match" must arrive as "match" with the flag set.
        if (text.empty() || text.rfind("r#", 0) == 0) throw Malformed("identifier text " + text, true);
        bool raw = in.flag();
        return FTree::ident(std::move(text), in.span(), raw);
      }
      case 3: {
        uint8_t kind = in.u8();
        if (kind > 10) throw Malformed("literal kind " + std::to_string(kind));
        uint8_t hashes = has_count_byte(kind) ? in.u8() : 0;
        std::string text = in.text();
        std::optional<std::string> suffix;
        if (in.present()) suffix = in.text();
        return FTree::literal(kind, std::move(text), in.span(), std::move(suffix), hashes);
      }
      default:
        throw Malformed("tree tag " + std::to_string(tag));
    }
  };

  try {
    In in(bytes);
    std::optional<Req> op = decode_prefix(wire_, in);
    if (!op) throw Malformed("a request the plug-in never sends");
    // Counted before faults are looked up, so a request made to fail still shows in the counts.
    ++counts_[static_cast<size_t>(*op)];
    // Takes the first queued fault that fits and leaves the others. With a ToString fault ahead of
    // one for any request, a Clone uses up the second and the first keeps waiting.
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
      if (!it->op || *it->op == *op) {
        fault = std::move(*it);
        faults_.erase(it);
        break;
      }
    }
    Out o;
    try {
      switch (*op) {
        case Req::LiteralFromStr: {
          std::string text = in.text();
          std::optional<FTree> lit;
          // A leading minus is skipped when looking for the first digit but stays in the number:
          // "-12" gives the text "-12". A minus alone has no digit and is refused.
          size_t start = text.size() > 0 && text[0] == '-' ? 1 : 0;
          // The size check keeps a single quote character from serving as both ends.
          if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
            lit = FTree::literal(4, text.substr(1, text.size() - 2), call_site);
          } else if (text.size() == 3 && text.front() == '\'' && text.back() == '\'') {
            lit = FTree::literal(1, text.substr(1, 1), call_site);
          } else if (start < text.size() && text[start] >= '0' && text[start] <= '9') {
            size_t j = start;
            // "1_000u8" splits into "1_000" and "u8", and "1.5" is kind 3 because of its dot. The
            // rest must consist of identifier characters, so "42-" is refused.
            while (j < text.size() && ((text[j] >= '0' && text[j] <= '9') || text[j] == '.' ||
                                       text[j] == '_'))
              ++j;
            std::string number = text.substr(0, j);
            std::optional<std::string> suffix;
            if (j < text.size()) suffix = text.substr(j);
            bool valid = !suffix || std::all_of(suffix->begin(), suffix->end(), is_ident_char);
            if (valid) {
              lit = FTree::literal(number.find('.') == std::string::npos ? 2 : 3, number,
                                   call_site, suffix);
            }
          }
          // The first 0 says the request itself worked; the next byte says whether there is a
          // literal. A refusal is therefore not a failure reply.
          o.u8(0);
          if (lit) {
            o.u8(0);
            Out fields;
            put_tree(fields, *lit);
            o.b.insert(o.b.end(), fields.b.begin() + 1, fields.b.end());  // without the tag
          } else {
            o.u8(1);
            if (wire_ == Wire::Flat) o.text("not a literal");
          }
          break;
        }
        case Req::Drop:
          consume(in.handle());
          o.u8(0);
          break;
        case Req::Clone: {
          FStream copy = lookup(in.handle());
          o.u8(0);
          o.u32(new_handle(std::move(copy)));
          break;
        }
        case Req::FromStr: {
          std::string text = in.text();
          size_t i = 0;
          try {
            FStream trees = lex(text, i, call_site, 0);
            o.u8(0);
            // Flat wraps the handle in a result of its own, so success is 0, 0, handle; grouped
            // sends 0, handle. For a bad text flat sends 0, 1, text and grouped the failure form
            // 1, 0, text.
            if (wire_ == Wire::Flat) o.u8(0);
            o.u32(new_handle(std::move(trees)));
          } catch (const LexFailure& f) {
            if (!f.with_text) {
              o.b = failure(std::nullopt);
            } else if (wire_ == Wire::Flat) {
              o.u8(0);
              o.u8(1);
              o.text(f.text);
            } else {
              o.b = failure(f.text);
            }
          }
          break;
        }
        case Req::ToString: {
          std::string text = print(lookup(in.handle()));
          o.u8(0);
          o.text(text);
          break;
        }
        case Req::FromTree: {
          FTree t = get_tree(in);
          o.u8(0);
          o.u32(new_handle(FStream{std::move(t)}));
          break;
        }
        case Req::ConcatTrees: {
          FStream trees;
          // The optional base stream comes first, so its trees stay ahead of the new ones. The
          // result gets a fresh handle and the base's number is retired.
          if (in.present()) trees = consume(in.handle());
          uint64_t n = in.size();
          // A tree takes at least one byte, so a count above the bytes left cannot be right.
          if (n > in.remaining()) throw Malformed("tree count past the request");
          for (uint64_t k = 0; k < n; ++k) trees.push_back(get_tree(in));
          o.u8(0);
          o.u32(new_handle(std::move(trees)));
          break;
        }
        case Req::ConcatStreams: {
          FStream trees;
          if (in.present()) trees = consume(in.handle());
          uint64_t n = in.size();
          if (n > in.remaining()) throw Malformed("stream count past the request");
          for (uint64_t k = 0; k < n; ++k) {
            FStream more = consume(in.handle());
            trees.insert(trees.end(), more.begin(), more.end());
          }
          o.u8(0);
          o.u32(new_handle(std::move(trees)));
          break;
        }
        case Req::IntoTrees: {
          FStream trees = consume(in.handle());
          o.u8(0);
          // The consumed stream's trees follow their count, and each non-empty group among them
          // brings a new handle for the plug-in to give back.
          o.size(trees.size());
          for (const FTree& t : trees) put_tree(o, t);
          break;
        }
        case Req::SpanDebug: {
          uint32_t s = in.span();
          o.u8(0);
          o.text("#" + std::to_string(s) + " bytes(0..0)");
          break;
        }
        case Req::ResolvedAt: {
          uint32_t location = in.span();
          uint32_t resolution = in.span();
          // Every answer is a new span, kept with both inputs so a test can match the result to
          // its request.
          uint32_t answer_span = new_span();
          resolved.push_back(Resolved{location, resolution, answer_span});
          o.u8(0);
          o.u32(answer_span);
          break;
        }
        case Req::CheckIdent: {
          std::string text = in.text();
          bool valid = !text.empty() && is_ident_start(text[0]);
          for (char c : text) valid = valid && is_ident_char(c);
          o.u8(0);
          if (valid) {
            // A decomposed "e" with a combining acute accent comes back composed.
            std::string nfc;
            for (size_t k = 0; k < text.size(); ++k) {
              // Near the end compare looks at fewer than three bytes and finds no match. For
              // "cafe" plus the accent, the match at index 3 writes two bytes, and the extra step
              // of 2 with the loop's own step passes all three.
              if (text.compare(k, 3, "e\xCC\x81") == 0) {
                nfc += "\xC3\xA9";
                k += 2;
              } else {
                nfc += text[k];
              }
            }
            o.u8(0);
            o.text(nfc);
          } else {
            o.u8(1);
          }
          break;
        }
      }
      reply = std::move(o.b);
    } catch (const ServerPanic& p) {
      reply = failure(std::string(p.what()));
      // A request that stops at a bad handle, which only a changed reply can
      // have given the plug-in, leaves the handles after it unconsumed, while
      // the plug-in counts them as given back.
      if (mutated_) {
        // Handles may sit at any offset in the request, so each four-byte window is tried. A
        // window naming a live stream takes that stream out of the leak reports.
        for (size_t k = 0; k + 4 <= bytes.size(); ++k) {
          uint32_t v = 0;
          for (int i = 3; i >= 0; --i) v = (v << 8) | bytes[k + static_cast<size_t>(i)];
          if (store_.count(v) != 0) maybe_delivered_.insert(v);
        }
      }
    }
  } catch (const Malformed& m) {
    // Once bytes have been changed, odd text may just be passed back by the plug-in; a broken
    // structure is reported even then.
    if (!(m.content && mutated_)) Misuse(this) << "malformed request: " << m.what();
    reply = failure(std::string("malformed request: ") + m.what());
  }
  if (fault) {
    // The request was carried out; what it made is dropped with its answer.
    for (auto it = store_.lower_bound(first_new); it != store_.end();) it = store_.erase(it);
    reply = fault->raw ? fault->bytes : failure(fault->text);
  }
  // Runs after the faults and so sees the reply they left. It returns whether it changed
  // something; the index counts requests since the last reset, from 0.
  if (mutate_reply && mutate_reply(requests_.size() - 1, reply)) {
    // What the request made may or may not have reached the plug-in.
    for (auto it = store_.lower_bound(first_new); it != store_.end(); ++it) maybe_delivered_.insert(it->first);
    note_changed_bytes(reply);
  }

  // Models a compiler that answers in a new buffer: the request goes back through its own drop
  // function first, and the new buffer has no spare room.
  if (fresh_reply_buffers) {
    request.drop(request);
    return make_buffer(reply, reply.size());
  }
  // The answer goes into the request's own buffer, grown by its own function.
  request.len = 0;
  // With the length at 0, the reserve asks for the reply's size and no more: capacity 4 and a
  // 13-byte reply give 13.
  if (request.capacity < reply.size()) {
    request = request.reserve(request, reply.size());
  }
  if (!reply.empty()) std::memcpy(request.data, reply.data(), reply.size());
  request.len = reply.size();
  return request;
}

// ---- runs ----

// The run's input as the compiler writes it: the three spans, then the
// handle of the input stream.
std::vector<uint8_t> FakeCompiler::run_input(const FStream& input) {
  uint32_t h = new_handle(input);
  Out o;
  o.u32(def_site);
  o.u32(call_site);
  o.u32(mixed_site);
  o.u32(h);
  return o.b;
}

Outcome FakeCompiler::run(DeriveFn derive, const FStream& input, bool force_show) {
  return run_raw(derive, run_input(input), force_show);
}

// Takes the input bytes as they are, so a test can pass changed or cut-off input. The input buffer
// goes to the client, and `finish` takes charge of the reply buffer.
Outcome FakeCompiler::run_raw(DeriveFn derive, const std::vector<uint8_t>& input,
                              bool force_show) {
  BridgeConfig config{};
  config.input = make_buffer(input);
  config.dispatch = &FakeCompiler::dispatch;
  config.env = this;
  config.force_show_panics = force_show ? 1 : 0;
  Buffer reply = run_client(config, derive);
  return finish(reply);
}

// The entry receives the config alone, without a derive function, and the force-show setting stays
// 0.
Outcome FakeCompiler::run_entry(EntryFn entry, const FStream& input) {
  BridgeConfig config{};
  config.input = make_buffer(run_input(input));
  config.dispatch = &FakeCompiler::dispatch;
  config.env = this;
  return finish(entry(config));
}

Outcome FakeCompiler::finish(Buffer reply) {
  Outcome out;
  // Copied before the probes and the drop, because they may move or free the memory; the decoding
  // below reads the copy.
  out.reply.assign(reply.data, reply.data + reply.len);
  out.reply_in_fake_buffer = reply.drop == &fake_drop;
  // Grows the reply as a compiler that reuses it would, through its own
  // function; a refusal must hand back the same buffer untouched.
  for (size_t additional : reserve_probes) {
    Buffer before = reply;
    reply = reply.reserve(reply, additional);
    // The first comparison keeps the subtraction from wrapping. Room that was already there counts
    // as grown: length 10 and capacity 16 satisfy a probe of 4 unchanged.
    bool grown = reply.len <= reply.capacity && reply.capacity - reply.len >= additional;
    bool intact = reply.len == out.reply.size() &&
                  std::equal(out.reply.begin(), out.reply.end(), reply.data);
    bool unchanged = reply.data == before.data && reply.len == before.len &&
                     reply.capacity == before.capacity && reply.reserve == before.reserve &&
                     reply.drop == before.drop;
    out.probes.push_back(grown ? ReserveProbe::Grown : unchanged ? ReserveProbe::Refused
                                                                 : ReserveProbe::Broken);
    // Lost or altered content overrides either verdict.
    if (!intact) out.probes.back() = ReserveProbe::Broken;
  }
  // The reply may not be the fake's memory, so it goes back through the function it carries.
  reply.drop(reply);
  try {
    In in(out.reply);
    // Four shapes are possible: 0, 0, handle is a success with output; 0, 1 a success without; 1,
    // 0, text a failure with a message; 1, 1 a failure without one.
    if (in.present()) {
      out.ok = true;
      if (in.present()) {
        out.output = in.handle();
        // Must come before the leak check below, which would otherwise report the output as left
        // behind.
        out.output_trees = take(out.output);
      }
    } else if (in.present()) {
      out.has_message = true;
      out.message = in.text();
    }
  } catch (const Malformed& m) {
    Misuse(this) << "malformed run reply: " << m.what();
  }
  // The compiler frees what an invocation left behind; the plug-in must have
  // given everything back.
  for (const auto& [h, trees] : store_) {
    if (maybe_delivered_.count(h) == 0) {
      Misuse(this) << "handle " << h << " never given back (" << print(trees) << ")";
    }
    released_.insert(h);
  }
  // Empties the store so the destructor does not report the same handles again. A test reads the
  // result from `output_trees`, since the handle no longer names a stream.
  store_.clear();
  return out;
}

// Opens a connection without a run, so a test can call the token model directly. `connect_` takes
// the address of `bridge_`, which must therefore be built first and outlive it. The buffer starts
// empty with capacity 4, less than the five bytes of a flat Drop request (one tag, four of
// handle), so writing even that into it needs a reserve.
FakeCompiler::Session::Session(FakeCompiler& fake)
    : bridge_(fake.make_buffer({}, 4), &FakeCompiler::dispatch, &fake,
              bridge::ExpnGlobals{fake.def_site, fake.call_site, fake.mixed_site}),
      connect_(&bridge_) {}

FakeCompiler::Session::~Session() = default;

}  // namespace zarn_derive::testing
