/*
 * Decides which texts may become identifiers or punctuation, and renders literals and quoted text.
 * Identifier text is settled by a byte scan when it is ASCII and by a backend's check otherwise,
 * and is interned only once accepted. Rejected input ends in a panic whose message shows it
 * through the same escaper that string literals use. Printing a literal escapes nothing: its text
 * must already be in source form, and a table indexed by kind supplies what goes around it.
 */
#include "host/token/rules.hpp"

#include <cstdio>

#include "host/client/client.hpp"
#include "host/local/local.hpp"
#include "unicode/unicode.hpp"

namespace zarn_derive {

namespace {

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// True is final, but false only means undecided for text with non-ASCII characters. `$crate` is
// matched whole because the scan below refuses `$`.
bool passes_fast(std::string_view text) {
  if (text == "$crate") return true;
  if (text.empty() || !(text[0] == '_' || ascii_letter(text[0]))) return false;
  for (char c : text.substr(1)) {
    if (!(c == '_' || ascii_letter(c) || ascii_digit(c))) return false;
  }
  return true;
}

bool all_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

void append_hex_escape(std::string& out, char32_t c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
  out += buf;
}

// escape_debug of one character; `quote` is the quotation mark that gets a
// backslash (the other one stays as it is).
void escape_char(std::string& out, char32_t c, char quote) {
  switch (c) {
    case U'\0': out += "\\0"; return;
    case U'\t': out += "\\t"; return;
    case U'\n': out += "\\n"; return;
    case U'\r': out += "\\r"; return;
    case U'\\': out += "\\\\"; return;
    case U'"':
    case U'\'':
      // With `"` as the quote, `it's "x"` becomes `it's \"x\"`.
      if (static_cast<char32_t>(quote) == c) out += '\\';
      out += static_cast<char>(c);
      return;
    default:
      break;
  }
  if (unicode::needs_unicode_escape(c)) {
    append_hex_escape(out, c);
  } else {
    unicode::append_utf8(out, c);
  }
}

// Escapes every character of `text`; bytes that are not UTF-8 count as U+FFFD.
std::string escape_text(std::string_view text, char quote) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto d = unicode::decode_utf8(text, pos);
    if (d) {
      escape_char(out, d->ch, quote);
      pos += d->len;
    } else {
      escape_char(out, 0xFFFD, quote);
      // Advancing a single byte lets decoding resume at the next valid character, and keeps the
      // loop moving on malformed input.
      pos += 1;
    }
  }
  return out;
}

// head + text + tail, raised as a panic.
[[noreturn, gnu::noinline]] void panic_quoting(std::string_view head, std::string_view text,
                                               std::string_view tail) {
  std::string message(head);
  message += text;
  message += tail;
  panic(std::move(message));
}

[[noreturn, gnu::noinline]] void not_valid(std::string_view text) {
  panic_quoting("`", debug_quoted(text), "` is not a valid identifier");
}

}  // namespace

Symbol new_ident(std::string_view text, bool raw) {
  if (passes_fast(text)) {
    if (raw) {
      // These words pass the ordinary check, so the raw form has to refuse them separately, before
      // anything is interned.
      static constexpr std::string_view kNeverRaw[] = {"_", "self", "Self", "super", "crate", "$crate"};
      for (std::string_view word : kNeverRaw) {
        if (text == word) panic_quoting("`", text, "` cannot be a raw identifier");
      }
    }
    return Symbol::intern(text);
  }
  // The scan above is complete for ASCII, so a failure such as `a-b` is final and needs no
  // backend. Empty text also counts as ASCII and is refused here.
  if (all_ascii(text)) not_valid(text);
#ifdef ZARN_ALWAYS_CONNECTED
  if (!client::connected()) panic(bridge::kOutside);
  Maybe<std::string> checked = client::check_ident(text);
#else
  Maybe<std::string> checked =
      client::connected() ? client::check_ident(text) : local::check_ident(text);
#endif
  if (!checked) not_valid(text);
  // Interns the text the check returned, not the argument, so the backend's spelling is the one
  // kept.
  return Symbol::intern(*checked);
}

bool is_punct_char(char32_t c) {
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case ',': case '-': case '.': case '/': case ':': case ';': case '<': case '=':
    case '>': case '?': case '@': case '^': case '|': case '~':
      return true;
    default:
      return false;
  }
}

void check_punct(char ch) {
  // The cast stops a signed char from being sign-extended: byte 0xE9 is tested and shown as
  // U+00E9, not as 0xFFFFFFE9.
  if (is_punct_char(static_cast<unsigned char>(ch))) return;
  std::string shown;
  escape_char(shown, static_cast<unsigned char>(ch), '\'');
  panic_quoting("unsupported character `'", shown, "'`");
}

std::string escape_bytes(std::string_view text) { return escape_text(text, '"'); }

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  out += escape_text(text, '"');
  out += '"';
  return out;
}

namespace {

// How a literal kind prints around its text: a prefix, the quotation mark (0:
// none) and whether the hashes of a raw form go around the quotes.
struct LiteralForm {
  // Room for two letters and the terminator, as in `br`.
  char prefix[3];
  char quote;
  bool raw;
};

// By LitKind, in its numbering.
constexpr LiteralForm kLiteralForms[] = {
    {"b", '\'', false},  // Byte
    {"", '\'', false},   // Char
    {"", 0, false},      // Integer
    {"", 0, false},      // Float
    {"", '"', false},    // Str
    {"r", '"', true},    // StrRaw
    {"b", '"', false},   // ByteStr
    {"br", '"', true},   // ByteStrRaw
    {"c", '"', false},   // CStr
    {"cr", '"', true},   // CStrRaw
    {"", 0, false},      // ErrWithGuar
};

}  // namespace

std::string with_stringify_parts(LitKind kind, uint8_t hashes, std::string_view text,
                                 std::string_view suffix) {
  const uint8_t k = static_cast<uint8_t>(kind);
  // A kind past the end of the table prints like entry 2, Integer: bare text and suffix.
  const LiteralForm& form = kLiteralForms[k < sizeof kLiteralForms / sizeof *kLiteralForms ? k : 2];
  // A hash count given with a form that is not raw is ignored.
  const size_t sharps = form.raw ? hashes : 0;
  std::string out;
  // The 4 covers a two-letter prefix and two quotes. ByteStrRaw with 1 hash and text `a` reserves
  // 1 + 0 + 2 + 4 = 7 bytes, exactly `br#"a"#`.
  out.reserve(text.size() + suffix.size() + 2 * sharps + 4);
  out += form.prefix;
  out.append(sharps, '#');
  if (form.quote != 0) out += form.quote;
  out += text;
  if (form.quote != 0) out += form.quote;
  out.append(sharps, '#');
  out += suffix;
  return out;
}

}  // namespace zarn_derive
