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
// A fill is consumed by the expansion that uses it: its last use moves the
// trees into the output, so that a group handed in reaches the compiler
// without a copy request. Copies of a Fill share its trees; while they do,
// every use copies, so each copy expands to the same tokens.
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
//   static const quote::Template impl_head("unsafe impl<'a, $BOUNDS> Tr for $NAME {}");
//   auto trees = impl_head.expand({{"NAME", quote::Fill::tree(name)},
//                                  {"BOUNDS", quote::Fill::separated(bounds, ',')}});
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/token/token.hpp"

namespace zarn_derive::client {
class HandleStack;
class TreesRequest;
}  // namespace zarn_derive::client

namespace zarn_derive::quote {

// What one placeholder expands to. A fill and its copies stay on the thread
// that made them, as their trees do.
class Fill {
 public:
  enum class Kind : uint8_t { Tokens, Separated, Terminated };

  // One token tree.
  static Fill tree(TokenTree tree);
  // A token list, emitted as given.
  static Fill tokens(std::vector<TokenTree> tokens);
  // Entries with `sep` (one punctuation character, Alone) between them.
  static Fill separated(std::vector<std::vector<TokenTree>> entries, char sep);
  // Entries each followed by `term` (one punctuation character, Alone).
  static Fill terminated(std::vector<std::vector<TokenTree>> entries, char term);
  // The same forms over trees that stay the caller's: they must outlive every
  // expansion that uses the fill, and every use copies them (as with a fill
  // whose copies share its trees).
  static Fill borrowed_tokens(const std::vector<TokenTree>& tokens);
  static Fill borrowed_separated(const std::vector<std::vector<TokenTree>>& entries, char sep);
  static Fill borrowed_terminated(const std::vector<std::vector<TokenTree>>& entries, char term);

  // An empty token list, as a moved-from fill is. A copy shares the trees
  // (the fills holding them are counted).
  Fill();
  Fill(const Fill& other);
  Fill(Fill&& other) noexcept;
  Fill& operator=(const Fill& other);
  Fill& operator=(Fill&& other) noexcept;
  ~Fill();

  Kind kind() const { return kind_; }
  const std::vector<TokenTree>& tokens() const { return *tokens_; }
  const std::vector<std::vector<TokenTree>>& entries() const { return *entries_; }
  char punct() const { return punct_; }

  // Appends the fill to `out`. The last use (`last`) of a fill whose trees no
  // copy shares moves them instead of copying.
  void emit(std::vector<TokenTree>& out, Span call_site, bool last) const;

  // Compiler-backed expansion, which writes the trees straight into a request:
  // how many trees the fill writes; the streams of its groups, taken in order
  // onto `held` (moved out on the last use of trees no copy shares, else
  // copied); and the trees themselves, the group streams read from `held`
  // from `at` on.
  std::size_t tree_count() const;
  void take_streams(client::HandleStack& held, bool last) const;
  void write(client::TreesRequest& request, const client::HandleStack& held, std::size_t& at,
             uint32_t call_site) const;

  // Trees a fill owns, with the number of fills that hold them.
  struct Owned;

 private:
  Fill(Kind kind, char punct, Owned* owned, const std::vector<TokenTree>* tokens,
       const std::vector<std::vector<TokenTree>>* entries);
  void release();
  // Takes over `other`'s fields, leaving it an empty borrowed fill.
  void take(Fill& other) noexcept;

  Owned* owned_;  // none when borrowed
  const std::vector<TokenTree>* tokens_;
  const std::vector<std::vector<TokenTree>>* entries_;
  Kind kind_;
  char punct_;
};

// A placeholder name and what it expands to.
struct Binding {
  // One constructor for every name, where a pair would make one per length
  // of the name's literal.
  Binding(std::string_view name_, Fill fill_);
  std::string_view name;
  Fill fill;
};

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
  std::vector<TokenTree> expand(std::initializer_list<Binding> bindings) const;
  std::vector<TokenTree> expand(std::vector<Binding>&& bindings) const;
  // The same tokens as one stream (one extend).
  TokenStream expand_stream(std::initializer_list<Binding> bindings) const;
  TokenStream expand_stream(std::vector<Binding>&& bindings) const;

  // The placeholder names in order of first appearance.
  std::vector<std::string> placeholders() const;
  // The distinct identifier, literal and suffix texts of the recipe.
  std::vector<std::string> texts() const;

  // The recipe: its steps, texts and names, and how it is sent to the compiler.
  struct Recipe;

 private:
  Recipe* recipe_;
};

// A template whose source is in quote/prepared.hpp is made from its prepared
// recipe, without lexing. What that recipe must hold: `source` lexed into
// the steps of that file, with its texts and placeholder names in order.
namespace prepared {
struct Step;
}  // namespace prepared
std::vector<prepared::Step> lexed_steps(std::string_view source, std::vector<std::string>& texts,
                                        std::vector<std::string>& names);

}  // namespace zarn_derive::quote
