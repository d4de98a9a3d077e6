// Canonical composition (NFC), the form the compiler gives identifiers.
#include <algorithm>

#include "unicode/normalization_tables.hpp"
#include "unicode/unicode.hpp"

namespace zarn_derive::unicode {

namespace {

// Normalizes UTF-8 text to NFC in three passes: decompose every character fully, sort runs of
// combining marks by class, then recompose greedily onto the latest starter. Hangul syllables are
// handled by arithmetic on these constants, other characters by binary search in the generated
// tables, which must stay sorted.
constexpr char32_t kSBase = 0xAC00, kLBase = 0x1100, kVBase = 0x1161, kTBase = 0x11A7;
constexpr char32_t kLCount = 19, kVCount = 21, kTCount = 28;
constexpr char32_t kNCount = kVCount * kTCount, kSCount = kLCount * kNCount;

uint8_t combining_class(char32_t c) {
  const auto* begin = tables::kCombiningClasses;
  const auto* end = begin + tables::kCombiningClassCount;
  // Finds the first range starting after c, so the one before it is the only range that can hold
  // c.
  const auto* it = std::upper_bound(begin, end, c, [](char32_t v, const tables::CombiningClass& r) {
    return v < r.lo;
  });
  if (it == begin) return 0;
  --it;
  return c <= it->hi ? it->ccc : 0;
}

const tables::Decomposition* decomposition(char32_t c) {
  const auto* begin = tables::kDecompositions;
  const auto* end = begin + tables::kDecompositionCount;
  const auto* it = std::lower_bound(begin, end, c, [](const tables::Decomposition& d, char32_t v) {
    return d.ch < v;
  });
  return it != end && it->ch == c ? it : nullptr;
}

// The primary composite of a pair, or 0.
char32_t compose_pair(char32_t a, char32_t b) {
  // Hangul leading consonant plus vowel: U+1100 and U+1161 give U+AC00.
  if (a >= kLBase && a < kLBase + kLCount && b >= kVBase && b < kVBase + kVCount) {
    return kSBase + ((a - kLBase) * kVCount + (b - kVBase)) * kTCount;
  }
  // Only a syllable without a trailing consonant can take one, hence the remainder test. kTBase
  // itself stands for "none" and is excluded: U+AC00 and U+11A8 give U+AC01.
  if (a >= kSBase && a < kSBase + kSCount && (a - kSBase) % kTCount == 0 && b > kTBase &&
      b < kTBase + kTCount) {
    return a + (b - kTBase);
  }
  const auto* begin = tables::kCompositions;
  const auto* end = begin + tables::kCompositionCount;
  const auto* it = std::lower_bound(begin, end, std::pair{a, b},
                                    [](const tables::Composition& c, std::pair<char32_t, char32_t> v) {
                                      return c.first != v.first ? c.first < v.first
                                                                : c.second < v.second;
                                    });
  return it != end && it->first == a && it->second == b ? it->ch : 0;
}

// Appends the full decomposition of c, recursing because a part may itself decompose. For U+AC01,
// s is 1, which yields U+1100, U+1161 and U+11A8.
void decompose(std::u32string& out, char32_t c) {
  if (c >= kSBase && c < kSBase + kSCount) {
    char32_t s = c - kSBase;
    out += kLBase + s / kNCount;
    out += kVBase + (s % kNCount) / kTCount;
    if (s % kTCount != 0) out += kTBase + s % kTCount;
    return;
  }
  // Canonical decompositions nest only a few levels deep.
  if (const auto* d = decomposition(c)) {
    decompose(out, d->first);
    if (d->second != 0) decompose(out, d->second);
    return;
  }
  out += c;
}

}  // namespace

Maybe<std::string> nfc(std::string_view text) {
  bool simple = true;
  std::u32string chars;
  for (std::size_t pos = 0; pos < text.size();) {
    auto d = decode_utf8(text, pos);
    if (!d) return kNothing;
    if (d->ch >= 0x300) simple = false;
    decompose(chars, d->ch);
    pos += d->len;
  }
  // Below U+0300 every character is a starter already in composed form.
  if (simple) return std::string(text);
  // Canonical order: marks between two starters sorted by class, stably.
  for (std::size_t i = 1; i < chars.size(); ++i) {
    uint8_t cc = combining_class(chars[i]);
    if (cc == 0) continue;
    for (std::size_t j = i; j > 0; --j) {
      uint8_t prev = combining_class(chars[j - 1]);
      // Stopping at a starter keeps marks with their base, and stopping at an equal class keeps
      // the sort stable. Classes 230, 220 become 220, 230.
      if (prev == 0 || prev <= cc) break;
      std::swap(chars[j - 1], chars[j]);
    }
  }
  std::u32string out;
  // Until a starter is seen, leading marks are copied through uncomposed.
  std::size_t starter = std::u32string::npos;
  for (char32_t c : chars) {
    uint8_t cc = combining_class(c);
    if (starter != std::u32string::npos) {
      bool adjacent = starter + 1 == out.size();
      // A character reaches the starter only if nothing lies between, or if the last kept mark has
      // a lower class. After a kept mark of class 220, one of class 230 may still compose, but a
      // second 220 or a new starter may not.
      bool blocked = !adjacent && (combining_class(out.back()) == 0 ||
                                   combining_class(out.back()) >= cc);
      if (!blocked) {
        if (char32_t composite = compose_pair(out[starter], c)) {
          out[starter] = composite;
          // The composed character is not appended, so it cannot block the ones after it.
          continue;
        }
      }
    }
    if (cc == 0) starter = out.size();
    out += c;
  }
  std::string result;
  for (char32_t c : out) append_utf8(result, c);
  return result;
}

}  // namespace zarn_derive::unicode
