// Unicode character properties and a checked UTF-8 decoder.
#pragma once

#include <cstddef>
#include "core/maybe.hpp"
#include <string>
#include <string_view>

namespace zarn_derive::unicode {

bool is_xid_start(char32_t c);
bool is_xid_continue(char32_t c);
// True when escape_debug writes `c` as \u{..} (not printable, or a grapheme
// extender above U+02FF). The simple escapes (\n, \t, ...) are the caller's.
bool needs_unicode_escape(char32_t c);

// A decoded character and the number of bytes it took.
struct Decoded {
  char32_t ch;
  std::size_t len;
};

// Decodes the UTF-8 character at `pos` (which must be < text.size()); nothing
// when the bytes there are not well-formed UTF-8 (overlong forms, surrogates
// and truncated sequences included).
Maybe<Decoded> decode_utf8(std::string_view text, std::size_t pos);

// The canonical composition (NFC) of UTF-8 text; nothing when the text is not
// UTF-8.
Maybe<std::string> nfc(std::string_view text);

// Appends `c` in UTF-8.
void append_utf8(std::string& out, char32_t c);

}  // namespace zarn_derive::unicode
