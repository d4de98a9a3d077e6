// Token trees as the bridge carries them, written in place: one capacity
// check per tree, then the bytes through a local cursor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "host/bridge/buffer.hpp"
#include "host/client/client.hpp"
#include "host/token/token.hpp"

namespace zarn_derive::client {

// Token-tree tags on the bridge.
enum class TreeTag : uint8_t { Group = 0, Punct = 1, Ident = 2, Literal = 3 };
constexpr uint8_t kTreeTags = 4;
constexpr uint8_t kDelimiters = 4;
constexpr uint8_t kLitKinds = static_cast<uint8_t>(LitKind::ErrWithGuar) + 1;
// An optional value's first byte.
constexpr uint8_t kSome = 0;
constexpr uint8_t kNone = 1;

// The raw-string kinds carry the number of `#`s.
inline bool has_count_byte(uint8_t kind) {
  return kind == static_cast<uint8_t>(LitKind::StrRaw) ||
         kind == static_cast<uint8_t>(LitKind::ByteStrRaw) ||
         kind == static_cast<uint8_t>(LitKind::CStrRaw);
}

// Writes one tree's bytes after a single capacity check: the spans are read
// (and checked) first, then the bytes go in place through a local cursor.
class TreeWriter {
 public:
  explicit TreeWriter(Buffer& b) : b_(b) {}

  void put(const TokenTree& tree, uint32_t group_handle) { put(tree, group_handle, SymbolTexts()); }
  void put(const TokenTree& tree, uint32_t group_handle, const SymbolTexts& texts) {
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
      ident(texts.text(i.symbol()), i.is_raw(), span);
    } else {
      const Literal& l = tree.literal();
      const uint32_t span = span_id(l.span());
      const Maybe<Symbol> suffix = l.suffix_symbol();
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
      p = bridge::store_u32(p, handle);
    }
    p = bridge::store_u32(p, open_span);
    p = bridge::store_u32(p, close_span);
    close(bridge::store_u32(p, span));
  }

  void punct(char ch, Spacing spacing, uint32_t span) {
    uint8_t* p = open(1 + 1 + 1 + 4);
    *p++ = static_cast<uint8_t>(TreeTag::Punct);
    *p++ = static_cast<uint8_t>(ch);
    *p++ = spacing == Spacing::Joint ? 1 : 0;
    close(bridge::store_u32(p, span));
  }

  void ident(std::string_view text, bool raw, uint32_t span) {
    uint8_t* p = open(1 + 8 + text.size() + 1 + 4);
    *p++ = static_cast<uint8_t>(TreeTag::Ident);
    p = str(p, text);
    *p++ = raw ? 1 : 0;
    close(bridge::store_u32(p, span));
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
    close(bridge::store_u32(p, span));
  }

 private:
  // Room for at most `most` bytes; the cursor at the buffer's end.
  uint8_t* open(size_t most) {
    bridge::reserve(b_, most);
    return b_.data + b_.len;
  }
  void close(uint8_t* p) { b_.len = static_cast<size_t>(p - b_.data); }
  static uint8_t* str(uint8_t* p, std::string_view text) {
    const uint64_t n = text.size();
    p = bridge::store_u64(p, n);
    if (n != 0) std::memcpy(p, text.data(), text.size());
    return p + text.size();
  }
  Buffer& b_;
};

}  // namespace zarn_derive::client
