// The template builder: generated code written as Rust source text with
// placeholders, made once into a recipe and instantiated per invocation. The
// recipes of the generator's templates are prepared ahead of time
// (quote/prepared.hpp); any other text is lexed.
//
// A placeholder is `$NAME`: a `$` followed by an identifier (`$` has no use in
// the code we generate, so the form cannot clash with it). Each placeholder is
// filled at instantiation with a `Fill`:
//   - one token tree,
//   - a token list,
//   - a list of entries with a separator between entries (none after the last),
//   - a list of entries with a terminator after every entry, the last included.
// Fixed text next to a placeholder is emitted even when its list is empty.
// A fill handed its trees as an rvalue is consumed by the expansion that uses
// it: its last use moves the trees into the output, so that a group handed in
// reaches the compiler without a copy request. Copies of a Fill copy the trees
// on every use, so each copy expands to the same tokens.
//
// Every token the template writes itself carries the call-site span (read once
// per instantiation) and follows these conventions:
//   - identifiers and keywords: one identifier (`r#x` stays raw, `_` is one
//     identifier);
//   - punctuation: one token per character, Alone, except that a run of
//     characters written together is split from the left into the longest
//     operators of the language (`::` `->` `=>` `==` `!=` `<=` `>=` `&&` `||`
//     `..` `...` `..=` `<<` `>>` `+=` `<<=` ...): every character of an
//     operator but the last is Joint. `>>::` is `>>` and `::`, `::<` is `::`
//     and `<`, `,>` is two single characters;
//   - a lifetime `'a`: the apostrophe Joint, then the identifier;
//   - `( )`, `[ ]`, `{ }`: one group, call-site open, close and whole span.
// Filled-in tokens are emitted exactly as given.
//
// A recipe holds no tokens of either backend: only kinds, texts and group
// structure, so a template may live in a function-local static and serve every
// invocation on every thread. Its texts are interned once per thread and
// symbol table (once per invocation inside the compiler):
//
//   static constinit const quote::StaticTemplate impl_head("unsafe impl<'a, $BOUNDS> Tr for $NAME {}");
//   auto trees = impl_head.expand({{"NAME", quote::Fill::tree(name)},
//                                  {"BOUNDS", quote::Fill::separated(std::move(bounds), ',')}});
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/token/token.hpp"
#include "quote/prepared_sources.hpp"

namespace zarn_derive::client {
class HandleStack;
class TreesRequest;
}  // namespace zarn_derive::client

namespace zarn_derive::quote {

// What one placeholder expands to: a view of trees that stay the caller's,
// with a kind and a punctuation character, so that a binding is a few stores
// and nothing to destroy. The trees must outlive every expansion that uses the
// fill: a temporary made in the expression that expands does. A fill stays on
// the thread that made it, as its trees do.
//
// Trees handed over as an rvalue (a temporary, or `std::move(local)`) may be
// moved from: the last use of such a fill moves the trees into the output (and
// leaves the caller's vectors empty), so that a group handed in reaches the
// compiler without a copy request. Trees given as an lvalue are copied by every
// use. A copy of a fill copies on every use, as the fill it was copied from
// does from then on, so that each copy expands to the same tokens (a vector of
// bindings made from a braced list copies them; one pushed to binding by
// binding moves them).
class Fill {
 public:
  enum class Kind : uint8_t { Tokens, Separated, Terminated, Tree, Ident };

  // One token tree.
  static Fill tree(TokenTree&& tree) { return Fill(Kind::Tree, ',', &tree, true); }
  static Fill tree(const TokenTree& tree) { return Fill(Kind::Tree, ',', const_cast<TokenTree*>(&tree), false); }
  static Fill tree(const Ident& ident) { return Fill(Kind::Ident, ',', const_cast<Ident*>(&ident), false); }
  // A token list, emitted as given.
  static Fill tokens(std::vector<TokenTree>&& tokens) { return Fill(Kind::Tokens, ',', &tokens, true); }
  static Fill tokens(const std::vector<TokenTree>& tokens) {
    return Fill(Kind::Tokens, ',', const_cast<std::vector<TokenTree>*>(&tokens), false);
  }
  // Entries with `sep` (one punctuation character, Alone) between them.
  static Fill separated(std::vector<std::vector<TokenTree>>&& entries, char sep);
  static Fill separated(const std::vector<std::vector<TokenTree>>& entries, char sep);
  // Entries each followed by `term` (one punctuation character, Alone).
  static Fill terminated(std::vector<std::vector<TokenTree>>&& entries, char term);
  static Fill terminated(const std::vector<std::vector<TokenTree>>& entries, char term);
  // The forms that copy on every use, whatever the argument is.
  static Fill borrowed_tokens(const std::vector<TokenTree>& list) {
    return Fill(Kind::Tokens, ',', const_cast<std::vector<TokenTree>*>(&list), false);
  }
  static Fill borrowed_separated(const std::vector<std::vector<TokenTree>>& entries, char sep) {
    return separated(entries, sep);
  }
  static Fill borrowed_terminated(const std::vector<std::vector<TokenTree>>& entries, char term) {
    return terminated(entries, term);
  }

  // An empty token list, as a moved-from fill is.
  Fill() : data_(nullptr), bits_(kEmpty) {}
  // A copy, and from then on the fill copied from, copy the trees on every use.
  Fill(const Fill& other) : data_(other.data_), bits_(other.bits_ & ~kMovable) { other.bits_ &= ~kMovable; }
  Fill(Fill&& other) noexcept : data_(other.data_), bits_(other.bits_) { other.clear(); }
  Fill& operator=(const Fill& other) {
    data_ = other.data_;
    bits_ = other.bits_ & ~kMovable;
    other.bits_ &= ~kMovable;
    return *this;
  }
  Fill& operator=(Fill&& other) noexcept {
    if (this == &other) return *this;
    data_ = other.data_;
    bits_ = other.bits_;
    other.clear();
    return *this;
  }
  ~Fill() = default;

  Kind kind() const { return static_cast<Kind>(bits_ & 0xff); }
  // The token list of a `Tokens` fill (empty for other kinds), the entries of
  // a `Separated` or `Terminated` one (empty for other kinds). Not in the
  // Cargo package's engine (ZARN_ALWAYS_CONNECTED), which reads no fill back.
  const std::vector<TokenTree>& tokens() const;
  const std::vector<std::vector<TokenTree>>& entries() const;
  char punct() const { return static_cast<char>((bits_ >> 8) & 0xff); }

  // Appends the fill to `out`. The last use (`last`) of a fill that may move
  // its trees moves them instead of copying.
  void emit(std::vector<TokenTree>& out, Span call_site, bool last) const;

  // Compiler-backed expansion, which writes the trees straight into a request:
  // how many trees the fill writes; the streams of its groups, taken in order
  // onto `held` (moved out on the last use of trees that may move, else
  // copied); and the trees themselves, the group streams read from `held`
  // from `at` on.
  std::size_t tree_count() const;
  void take_streams(client::HandleStack& held, bool last) const;
  void write(client::TreesRequest& request, const client::HandleStack& held, std::size_t& at,
             uint32_t call_site) const;

 private:
  // The kind, the punctuation and whether the trees may move, in one word so
  // that a binding stores it at once.
  static constexpr uint32_t kMovable = 1u << 16;
  static constexpr uint32_t kEmpty = static_cast<uint32_t>(Kind::Tokens) | static_cast<uint32_t>(',') << 8;
  Fill(Kind kind, char punct, void* data, bool movable)
      : data_(data),
        bits_(static_cast<uint32_t>(kind) | static_cast<uint32_t>(static_cast<uint8_t>(punct)) << 8 |
              (movable ? kMovable : 0)) {}
  bool movable() const { return (bits_ & kMovable) != 0; }
  void clear() const {
    data_ = nullptr;
    bits_ = kEmpty;
  }

  // The trees: a TokenTree, an Ident, a token list or a list of entries, by
  // kind; none for an empty fill. A fill that may move is emptied by its
  // moving use, which the bindings reach only through const references.
  mutable void* data_;
  mutable uint32_t bits_;  // kind, punctuation << 8, kMovable
};

// A placeholder name and what it expands to.
struct Binding {
  std::string_view name;
  Fill fill;
};

// A template made at run time (tests and tools; the Cargo package's engine,
// built with ZARN_ALWAYS_CONNECTED, has StaticTemplate only).
class Template {
 public:
  // Takes the prepared recipe of `source` (quote/prepared.hpp), or else lexes
  // `source` with the in-process lexer. A template that does not lex, or a `$`
  // not followed by an identifier, panics: templates are fixed text.
  explicit Template(std::string_view source);
  ~Template();
  Template(const Template&) = delete;
  Template& operator=(const Template&) = delete;

  // The template's tokens with every placeholder filled. A placeholder without
  // a binding panics.
  // The bindings are consumed (see Fill).
  std::vector<TokenTree> expand(std::initializer_list<Binding> bindings) const {
    return expand(bindings.begin(), bindings.end());
  }
  std::vector<TokenTree> expand(const std::vector<Binding>& bindings) const {
    return expand(bindings.data(), bindings.data() + bindings.size());
  }
  std::vector<TokenTree> expand(const Binding* begin, const Binding* end) const;
  // The same tokens appended to `out`.
  void expand_into(std::vector<TokenTree>& out, std::initializer_list<Binding> bindings) const {
    expand_into(out, bindings.begin(), bindings.end());
  }
  void expand_into(std::vector<TokenTree>& out, const Binding* begin, const Binding* end) const;
  // The same tokens as one stream (one extend).
  TokenStream expand_stream(std::initializer_list<Binding> bindings) const {
    return expand_stream(bindings.begin(), bindings.end());
  }
  TokenStream expand_stream(const std::vector<Binding>& bindings) const {
    return expand_stream(bindings.data(), bindings.data() + bindings.size());
  }
  TokenStream expand_stream(const Binding* begin, const Binding* end) const;

  // The placeholder names in order of first appearance.
  std::vector<std::string> placeholders() const;
  // The distinct identifier, literal and suffix texts of the recipe.
  std::vector<std::string> texts() const;

  // The recipe: its steps, texts and names, and how it is sent to the compiler.
  struct Recipe;

 private:
  Recipe* recipe_;
};

namespace prepared {
// The index of `source` among the prepared templates' texts, or kNotPrepared.
inline constexpr uint32_t kNotPrepared = ~0u;
constexpr uint32_t index_of(std::string_view source) {
  for (uint32_t i = 0; i < sizeof(kSources) / sizeof(kSources[0]); ++i) {
    if (kSources[i] == source) return i;
  }
  return kNotPrepared;
}
}  // namespace prepared

#ifdef ZARN_ALWAYS_CONNECTED
// Never constant: a StaticTemplate whose text has no prepared recipe is not a
// constant initializer, so that it does not compile in the Cargo package's
// engine, which lexes nothing.
[[noreturn]] void template_not_prepared_ahead_of_time();
#endif

// A template kept for the whole run, written as a function-local static:
// constant-initialized (`constinit`, without which g++ keeps the guard) and
// with nothing to destroy, so that the static needs no guard. Its prepared
// recipe is found while it is constant-initialized; the rest of its recipe is
// made on the first expansion (once, by whichever thread comes first) and kept
// until the process ends. Expands as `Template`.
//
//   static constinit const quote::StaticTemplate impl_head("unsafe impl<'a> Tr for $NAME {}");
class StaticTemplate {
 public:
#ifdef ZARN_ALWAYS_CONNECTED
  constexpr explicit StaticTemplate(std::string_view source) : prepared_(checked_index(source)), recipe_(nullptr) {}
#else
  constexpr explicit StaticTemplate(std::string_view source)
      : source_(source), prepared_(prepared::index_of(source)), recipe_(nullptr) {}
#endif
  StaticTemplate(const StaticTemplate&) = delete;
  StaticTemplate& operator=(const StaticTemplate&) = delete;

  std::vector<TokenTree> expand(std::initializer_list<Binding> bindings) const {
    return expand(bindings.begin(), bindings.end());
  }
  std::vector<TokenTree> expand(const Binding* begin, const Binding* end) const;
  void expand_into(std::vector<TokenTree>& out, std::initializer_list<Binding> bindings) const {
    expand_into(out, bindings.begin(), bindings.end());
  }
  void expand_into(std::vector<TokenTree>& out, const Binding* begin, const Binding* end) const;
  TokenStream expand_stream(std::initializer_list<Binding> bindings) const {
    return expand_stream(bindings.begin(), bindings.end());
  }
  TokenStream expand_stream(const Binding* begin, const Binding* end) const;

 private:
  const Template::Recipe& recipe() const;
#ifdef ZARN_ALWAYS_CONNECTED
  static constexpr uint32_t checked_index(std::string_view source) {
    const uint32_t index = prepared::index_of(source);
    if (index == prepared::kNotPrepared) template_not_prepared_ahead_of_time();
    return index;
  }
#else
  std::string_view source_;
#endif
  uint32_t prepared_;                 // the prepared recipe, or kNotPrepared
  mutable Template::Recipe* recipe_;  // made on first use, read and set atomically
};

#ifndef ZARN_ALWAYS_CONNECTED
// For the writer of the prepared recipes (quote/prepared.hpp): `source`
// lexed and planned, as a template made at run time from a text that is not
// prepared has it.
namespace prepared {
struct Plan;
}  // namespace prepared
void lexed_plan(std::string_view source, prepared::Plan& out);
#endif

}  // namespace zarn_derive::quote
