// The impl generator: classification by lifetime parameters and attribute,
// the two plain impl forms and the refusal of several lifetime parameters.
#include <cstdint>
#include "core/maybe.hpp"
#include <string>
#include <string_view>
#include <vector>

#include "core/decimal.hpp"
#include "host/panic.hpp"
#include "host/pod_array.hpp"
#include "quote/quote.hpp"
#include "generator/generate.hpp"
#include "generator/lib.hpp"
#include "generator/lifetime.hpp"
#include "generator/options.hpp"
#include "generator/visitor.hpp"
#include "syntax/parser.hpp"

namespace zarn_derive {

namespace generate {

using quote::Binding;
using quote::Fill;
using quote::StaticTemplate;

namespace {

bool is_relaxed(const syntax::Node& bound);

// The comma (or other punctuation) that the impl writes between or after the
// entries of a list, at the call site. Every punctuation and identifier the
// generator appends goes through these two, each compiled once.
void push_punct(char ch, std::vector<TokenTree>& out, Spacing spacing = Spacing::Alone) {
  out.push_back(TokenTree(Punct::with_span(ch, spacing, Span::call_site())));
}

void push_ident(const Ident& ident, std::vector<TokenTree>& out) { out.push_back(TokenTree(ident)); }


// `: B1 + B2 ...` for the bounds `bounds[i]` (one per bound of `param`), all
// of them or, with `unrelaxed`, those whose bound in the source is not
// relaxed; each `+` the one that followed the bound before it in the source;
// nothing when no bound is taken. `bounds` stand for the parameter's bounds,
// possibly rewritten.
void append_bounds(const GenericParamDecl& param, const syntax::NodePtr* bounds, bool unrelaxed,
                   std::vector<TokenTree>& out) {
  const std::size_t count = param.bounds.size();
  std::size_t previous = count;  // the bound written before, none yet
  for (std::size_t i = 0; i < count; ++i) {
    if (unrelaxed && is_relaxed(*param.bounds[i])) continue;
    if (previous == count) {
      if (param.colon) {
        syntax::print_to(syntax::Child(*param.colon), out);
      } else {
        push_punct(':', out);
      }
    } else if (previous < param.plus.size()) {
      syntax::print_to(syntax::Child(param.plus[previous]), out);
    } else {
      push_punct('+', out);
    }
    syntax::print_to(*bounds[i], out);
    previous = i;
  }
}

// The declaration of a type parameter with the bounds `bounds` (see
// `append_bounds`).
void declaration(const GenericParamDecl& param, const syntax::NodePtr* bounds,
                 std::vector<TokenTree>& out) {
  for (const ItemAttribute& attr : param.attrs) syntax::print_to(*attr.node, out);
  push_ident(param.name, out);
  append_bounds(param, bounds, false, out);
}

}  // namespace

void type_param_declaration(const GenericParamDecl& param, std::vector<TokenTree>& out) {
  declaration(param, param.bounds.data(), out);
}

void const_param_declaration(const GenericParamDecl& param, std::vector<TokenTree>& out) {
  for (const syntax::Child& child : param.node->children) {
    if (child.is_op("=")) break;
    syntax::print_to(child, out);
  }
}

void where_predicate(std::vector<TokenTree>&& tokens, std::vector<TokenTree>& out) {
  ParseResult<syntax::NodePtr> parsed =
      syntax::parse_where_predicate(TokenStream::from_trees(std::move(tokens)));
  if (!parsed.ok()) panic(parsed.error().display());
  syntax::print_to(*parsed.value(), out);
}

void static_predicate(const Ident& name, std::vector<TokenTree>& out) {
  push_ident(name, out);
  push_punct(':', out);
  push_punct('\'', out, Spacing::Joint);
  push_ident(Ident::known("static", Span::call_site()), out);
  // Already as the parser prints `NAME: 'static`: no parse and print again.
}

namespace {

// The one-character operator `op` at the call site, as a child.
syntax::Child call_site_op(const char* op) {
  const Span call_site = Span::call_site();
  return syntax::OpLeaf(std::string_view(op, 1), &call_site, 1);
}

// The definition's lifetime parameter when it has exactly one, else null.
const syntax::Node* single_lifetime(const DeriveItem& item) {
  const syntax::Node* found = nullptr;
  for (const GenericParamDecl& param : item.generics.params) {
    if (param.kind != GenericParamDecl::Kind::Lifetime) continue;
    if (found) return nullptr;
    found = param.lifetime;
  }
  return found;
}

// Is the lifetime node `lifetime` written raw (`'r#fn`)?
bool is_raw_lifetime(const syntax::Node& lifetime) {
  for (const syntax::Child& c : lifetime.children) {
    if (c.is_ident()) return c.ident().is_raw();
  }
  return false;
}

std::vector<TokenTree> printed(const syntax::Node& node) {
  std::vector<TokenTree> out;
  syntax::print_to(node, out);
  return out;
}

// `node` printed, then the comma that ends it in a where clause.
void push_predicate(const syntax::Node& node, std::vector<TokenTree>& out) {
  syntax::print_to(node, out);
  push_punct(',', out);
}

// Would the `'static` and the `'a` copy of the type predicate `predicate`
// differ in a trait bound: does it bound a type naming `lifetime` by a trait,
// or name `lifetime` in one of its trait bounds?
bool differs_in_a_trait(const syntax::Node& predicate, std::string_view lifetime) {
  if (predicate.kind != syntax::NodeKind::TypePredicate) return false;
  const syntax::Node* bounds = predicate.find(syntax::NodeKind::Bounds);
  if (!bounds) return false;
  bool traits = false;
  for (const syntax::Child& b : bounds->children) {
    if (!b.is_node(syntax::NodeKind::TraitBound)) continue;
    if (mentions_lifetime(*b.node(), lifetime)) return true;
    traits = true;
  }
  if (!traits) return false;
  for (const syntax::Child& child : predicate.children) {
    if (child.is_node() && child.node() != bounds && mentions_lifetime(*child.node(), lifetime)) {
      return true;
    }
  }
  return false;
}

// `binder` (a `for<...>`, or null for none) declaring `lifetime` as well,
// after its own parameters.
syntax::NodePtr binder_with(const syntax::Node* binder, syntax::NodePtr lifetime) {
  const syntax::Child lifetime_child(lifetime);
  const syntax::Child param = syntax::make_node(syntax::NodeKind::LifetimeParam, nullptr, &lifetime_child, 1);
  // The binder's children, and above them those of its new parameter list
  // while it is made.
  PodArray<syntax::Child> children;
  if (!binder) {
    children.push(Ident("for", Span::call_site()));
    children.push(call_site_op("<"));
    children.push(param);
    children.push(call_site_op(">"));
    children[1] = syntax::make_node(syntax::NodeKind::Generics, nullptr, children.data() + 1, 3);
    return syntax::make_node(syntax::NodeKind::ForBinder, nullptr, children.data(), 2);
  }
  for (const syntax::Child& child : binder->children) {
    if (!child.is_node(syntax::NodeKind::Generics)) {
      children.push(child);
      continue;
    }
    const syntax::Slice<syntax::Child> old = child.node()->children;
    if (old.size() < 2) panic("a `for<...>` binder without its brackets");
    const std::size_t close = old.size() - 1;
    const std::size_t params = children.size();
    for (std::size_t i = 0; i < close; ++i) children.push(old[i]);
    if (close > 1 && !old[close - 1].is_op(",")) children.push(call_site_op(","));
    children.push(param);
    children.push(old[close]);
    const syntax::NodePtr generics =
        syntax::make_node(syntax::NodeKind::Generics, nullptr, children.data() + params, children.size() - params);
    children.truncate(params);
    children.push(generics);
  }
  return syntax::make_node(syntax::NodeKind::ForBinder, nullptr, children.data(), children.size());
}

// `node` with its child `for<...>` binder declaring `lifetime` too, or with a
// new binder when it has none: at the front, or, with `has_before`, in front
// of the first child of kind `before` (at the front when there is none).
syntax::NodePtr bind_in(const syntax::Node& node, syntax::NodePtr lifetime, bool has_before,
                        syntax::NodeKind before) {
  const syntax::Slice<syntax::Child> old = node.children;
  std::size_t binder = old.size();  // the child binder, none yet
  for (std::size_t i = 0; i < old.size() && binder == old.size(); ++i) {
    if (old[i].is_node(syntax::NodeKind::ForBinder)) binder = i;
  }
  std::size_t at = old.size();  // where a new binder goes
  if (binder == old.size()) {
    at = 0;
    if (has_before) {
      while (at < old.size() && !old[at].is_node(before)) ++at;
      if (at == old.size()) at = 0;
    }
  }
  PodArray<syntax::Child> children;
  for (std::size_t i = 0; i < old.size(); ++i) {
    if (i == at) children.push(binder_with(nullptr, lifetime));
    children.push(i == binder ? syntax::Child(binder_with(old[i].node(), lifetime)) : old[i]);
  }
  if (at == old.size() && binder == old.size()) children.push(binder_with(nullptr, lifetime));
  return syntax::make_node(node.kind, node.group, children.data(), children.size());
}

// A relaxed bound: `?Sized`, also in parentheses.
bool is_relaxed(const syntax::Node& bound) {
  if (bound.kind != syntax::NodeKind::TraitBound) return false;
  for (const syntax::Child& child : bound.children) {
    if (child.is_op("?")) return true;
    if (child.is_node(syntax::NodeKind::TraitBound) && is_relaxed(*child.node())) return true;
  }
  return false;
}

// Does the trait bound `bound` name the lifetime `name` in an associated-type
// binding (`Item = &'x u8`, the `-> &'x u8` of `Fn(..)`) and nowhere among the
// trait's inputs (its generic arguments, the parenthesized inputs)? Such a
// bound fixes the associated type by the lifetime.
bool fixed_by_binding(const syntax::Node& bound, std::string_view name) {
  const syntax::Node* path = bound.find(syntax::NodeKind::Path);
  if (!path) {
    const syntax::Node* inner = bound.find(syntax::NodeKind::TraitBound);
    return inner && fixed_by_binding(*inner, name);
  }
  bool binding = false, input = false;
  for (const syntax::Node* segment : path->find_all(syntax::NodeKind::PathSegment)) {
    for (const syntax::Child& args : segment->children) {
      if (!args.is_node()) continue;
      const syntax::Node& a = *args.node();
      if (a.kind != syntax::NodeKind::AngleArgs && a.kind != syntax::NodeKind::ParenArgs) continue;
      for (const syntax::Child& arg : a.children) {
        if (!arg.is_node()) continue;
        const syntax::Node& n = *arg.node();
        const bool is_binding = a.kind == syntax::NodeKind::AngleArgs
                                    ? n.kind == syntax::NodeKind::AssocBinding
                                    : n.kind != syntax::NodeKind::ParenInputs;
        if (mentions_lifetime(n, name)) (is_binding ? binding : input) = true;
      }
    }
  }
  return binding && !input;
}

// Tokens as a reader writes them, for a message: `Iterator<Item = &'x u8>`.
// A blank goes between two words, after `,` `;` and a `:` that is no `::`,
// around `=` `+` `->`, and between a closing `>` and a word.
// Groups nest as deep as the input's macro arguments: the open ones are kept on
// a stack, each written as a text of its own would be.
enum class Prev : uint8_t { None, Word, Lifetime, Open, Close, Spaced, Joint, Other };

// One open group: where its trees end, the next one to write, and its
// delimiter (that of a `None` group for the outermost list, which ends in
// nothing).
struct OpenGroup {
  uint32_t end, next;
  Delimiter delimiter;
};

struct CompactText {
  std::string out;
  Prev prev = Prev::None;

  void put(std::string_view text) { out.append(text.data(), text.size()); }
  void put(char c) { out.push_back(c); }
  // A blank when the token before asks for one before a word.
  void blank_before_word() {
    if (prev == Prev::Word || prev == Prev::Close || prev == Prev::Spaced) out.push_back(' ');
  }
  // A word; right after a lifetime's apostrophe, its name.
  void word(const std::string& text) {
    if (prev != Prev::Lifetime) blank_before_word();
    put(text);
    prev = Prev::Word;
  }
  void punct(const std::vector<TokenTree>& trees, OpenGroup& group, uint32_t i);
};

// The punctuation `trees[i]`, the last tree of `group` to write so far; an
// arrow takes the `>` after it too.
void CompactText::punct(const std::vector<TokenTree>& trees, OpenGroup& group, uint32_t i) {
  const Punct& p = trees[i].punct();
  const char c = p.as_char();
  const bool joint = p.spacing() == Spacing::Joint;
  const bool arrow = c == '-' && joint && i + 1 < group.end && trees[i + 1].is_punct('>');
  const bool colons =
      c == ':' && ((joint && i + 1 < group.end && trees[i + 1].is_punct(':')) || prev == Prev::Joint);
  if (c == '\'') {
    blank_before_word();
    put(c);
    prev = Prev::Lifetime;
  } else if (c == '=' || c == '+' || arrow) {
    put(' ');
    if (arrow) {
      put("->");
      ++group.next;
    } else {
      put(c);
    }
    prev = Prev::Spaced;
  } else if ((c == ',' || c == ';' || c == ':') && !colons) {
    put(c);
    prev = Prev::Spaced;
  } else {
    if (prev == Prev::Spaced && c != '>') put(' ');
    put(c);
    prev = c == '>' ? Prev::Close : (joint ? Prev::Joint : Prev::Other);
  }
}

// The texts a delimiter opens and closes a group with.
std::string_view open_text(Delimiter delimiter) {
  return delimiter == Delimiter::Parenthesis ? "(" : delimiter == Delimiter::Bracket ? "[" : delimiter == Delimiter::Brace ? "{ " : "";
}

std::string_view close_text(Delimiter delimiter) {
  return delimiter == Delimiter::Parenthesis ? ")" : delimiter == Delimiter::Bracket ? "]" : delimiter == Delimiter::Brace ? " }" : "";
}

std::string compact_text(const std::vector<TokenTree>& top) {
  CompactText text;
  // The trees of the open groups, each group's after its parent's.
  std::vector<TokenTree> trees(top);
  PodArray<OpenGroup> open;
  open.push(OpenGroup{static_cast<uint32_t>(trees.size()), 0, Delimiter::None});
  while (!open.empty()) {
    OpenGroup& group = open.back();
    if (group.next >= group.end) {
      text.put(close_text(group.delimiter));
      open.pop();
      text.prev = Prev::Word;
      continue;
    }
    const uint32_t i = group.next++;
    const TokenTree& t = trees[i];
    if (t.is_ident()) {
      text.word(t.ident().to_string());
    } else if (t.is_literal()) {
      text.word(t.literal().to_string());
    } else if (t.is_group()) {
      const Delimiter delimiter = t.group().delimiter();
      if (text.prev == Prev::Spaced || (text.prev == Prev::Word && delimiter == Delimiter::Brace)) text.put(' ');
      text.put(open_text(delimiter));
      // `t` may move when the trees grow.
      std::vector<TokenTree> inner = t.group().stream_ref().trees();
      const uint32_t begin = static_cast<uint32_t>(trees.size());
      for (TokenTree& tree : inner) trees.push_back(static_cast<TokenTree&&>(tree));
      open.push(OpenGroup{static_cast<uint32_t>(trees.size()), begin, delimiter});
      text.prev = Prev::None;
    } else if (t.is_punct()) {
      text.punct(trees, group, i);
    }
  }
  return std::move(text.out);
}

// The definition's lifetime (its name, and whether it is written raw), the
// impl's own, and the refusals found while the definition's bounds are
// carried over.
struct Carry {
  std::string_view item;
  bool item_raw;
  syntax::NodePtr impl_lt;  // the impl's lifetime as a node
  DeriveError& refusal;

  // The definition's lifetime as it declares it, for a binder that declares it
  // again.
  syntax::NodePtr item_lt() const { return lifetime_named(item, item_raw); }

  // A trait bound that fixes an associated type by the lifetime cannot hold for
  // `'static` and for `'a` at once: rustc finds the two equations ambiguous,
  // and one type cannot meet both. The derive is refused at the bound.
  void check(const syntax::Node& bound);
};

void Carry::check(const syntax::Node& bound) {
  if (!fixed_by_binding(bound, item)) return;
  const std::vector<TokenTree> tokens = printed(bound);
  const std::string text = compact_text(tokens);
  const std::string_view apostrophe = item_raw ? "'r#" : "'";
  const std::string_view parts[] = {"cannot erase `", apostrophe, item, "` from the bound `", text,
                                    "`: it fixes an associated type by `", apostrophe, item,
                                    "`, and no type meets it both for `'static` and for a shorter lifetime"};
  refusal.combine(DeriveError::over(tokens, derive_message(parts, 9)));
}

// A bound of the definition that names its lifetime, made to hold for every
// lifetime: a trait bound declares it in its own `for<...>` binder, a
// lifetime bound (`'x`) becomes `'static`.
syntax::NodePtr bound_for_every_lifetime(syntax::NodePtr bound, Carry& carry) {
  if (!mentions_lifetime(*bound, carry.item)) return bound;
  if (bound->kind != syntax::NodeKind::TraitBound) {
    return rename_lifetime(*bound, carry.item, static_lt());
  }
  carry.check(*bound);
  return bind_in(*bound, carry.item_lt(), true, syntax::NodeKind::Path);
}

// `node` with its child node `old` (not looked for in Invisible children)
// replaced by `replacement`.
syntax::NodePtr with_child(const syntax::Node& node, const syntax::Node* old, syntax::NodePtr replacement) {
  PodArray<syntax::Child> children;
  for (const syntax::Child& child : node.children) {
    children.push(child.is_node() && child.node() == old ? syntax::Child(replacement) : child);
  }
  return syntax::make_node(node.kind, nullptr, children.data(), children.size());
}

// The predicate `predicate` (one with a trait bound) of the definition made to
// hold for every lifetime in place of the definition's: when its bounded type
// names the lifetime, or it has a binder of its own, the predicate declares the
// lifetime in its binder; otherwise each of its bounds is made to hold (see
// `bound_for_every_lifetime`).
syntax::NodePtr higher_ranked(const syntax::Node& predicate, Carry& carry) {
  const syntax::Node* bounds = predicate.find(syntax::NodeKind::Bounds);
  bool whole = predicate.find(syntax::NodeKind::ForBinder) != nullptr;
  bool bounded_names_it = false;
  for (const syntax::Child& child : predicate.children) {
    if (child.is_node() && child.node()->kind != syntax::NodeKind::ForBinder &&
        child.node() != bounds && mentions_lifetime(*child.node(), carry.item)) {
      whole = bounded_names_it = true;
    }
  }
  if (whole) {
    // The bounded type is an input of every bound: naming the lifetime there
    // ties it to the trait.
    if (!bounded_names_it && bounds) {
      for (const syntax::Child& b : bounds->children) {
        if (b.is_node(syntax::NodeKind::TraitBound)) carry.check(*b.node());
      }
    }
    return bind_in(predicate, carry.item_lt(), false, syntax::NodeKind::Path);
  }
  // The bounds are made again only where they are a child of the predicate.
  bool direct = false;
  for (const syntax::Child& child : predicate.children) direct = direct || (child.is_node() && child.node() == bounds);
  if (!direct) return with_child(predicate, bounds, nullptr);
  PodArray<syntax::Child> list;
  for (const syntax::Child& b : bounds->children) {
    list.push(b.is_node() ? syntax::Child(bound_for_every_lifetime(b.node(), carry)) : b);
  }
  return with_child(predicate, bounds, syntax::make_node(syntax::NodeKind::Bounds, nullptr, list.data(), list.size()));
}

// The type predicate `predicate` without its relaxed bounds (`?Sized`), which
// rustc accepts once per parameter; null when no bound is left.
syntax::NodePtr without_relaxed(syntax::NodePtr predicate) {
  const syntax::Node* bounds = predicate->find(syntax::NodeKind::Bounds);
  if (!bounds) return predicate;
  PodArray<syntax::Child> kept;
  bool dropped = false;
  for (const syntax::Child& b : bounds->children) {
    if (b.is_node() && is_relaxed(*b.node())) {
      dropped = true;
      continue;
    }
    if (b.is_op("+") && (kept.empty() || kept.back().is_op("+"))) continue;
    kept.push(b);
  }
  if (!dropped) return predicate;
  while (!kept.empty() && kept.back().is_op("+")) kept.pop();
  if (kept.empty()) return nullptr;
  return with_child(*predicate, bounds, syntax::make_node(syntax::NodeKind::Bounds, nullptr, kept.data(), kept.size()));
}

// Appends the definition's predicate `node` to `out` (each copy followed by
// its comma) so that it holds for the self type (its lifetime as `'static`)
// and for `Output` (as the impl's lifetime). A predicate that does not name
// the lifetime is copied. One that names it is copied twice, once for each
// lifetime (a relaxed bound only in the first copy), unless the copies would
// differ in a trait bound: two trait predicates that differ in lifetimes only
// leave the compiler unable to choose between them, so such a predicate is
// required for every lifetime instead. `carry` is null without a lifetime.
void push_for_both_lifetimes(const syntax::Node& node, Carry* carry, std::vector<TokenTree>& out) {
  if (!carry || !mentions_lifetime(node, carry->item)) {
    push_predicate(node, out);
  } else if (differs_in_a_trait(node, carry->item)) {
    push_predicate(*higher_ranked(node, *carry), out);
  } else {
    push_predicate(*rename_lifetime(node, carry->item, static_lt()), out);
    syntax::NodePtr shorter = without_relaxed(rename_lifetime(node, carry->item, carry->impl_lt));
    if (shorter) push_predicate(*shorter, out);
  }
}

// Appends to `out` the declaration of the type parameter `param` in an impl
// for the item with its lifetime as `'static`, when its bounds name that
// lifetime.
// Lifetime bounds alone: the declaration has them with `'static`, and a
// predicate appended to `predicates` (with its comma) requires them (without
// a relaxed bound) with the impl's lifetime. With a trait bound among them,
// the bounds are declared for every lifetime instead (see
// `push_for_both_lifetimes`).
void declaration_for_both_lifetimes(const GenericParamDecl& param, Carry& carry,
                                    std::vector<TokenTree>& predicates, std::vector<TokenTree>& out) {
  bool named = false, traits = false;
  for (const syntax::NodePtr& bound : param.bounds) {
    if (!mentions_lifetime(*bound, carry.item)) continue;
    named = true;
    if (bound->kind != syntax::NodeKind::Lifetime) traits = true;
  }
  if (!named) return type_param_declaration(param, out);

  PodArray<syntax::NodePtr> renamed;
  if (traits) {
    for (const syntax::NodePtr& bound : param.bounds) renamed.push(bound_for_every_lifetime(bound, carry));
    return declaration(param, renamed.data(), out);
  }
  for (const syntax::NodePtr& bound : param.bounds) renamed.push(rename_lifetime(*bound, carry.item, carry.impl_lt));
  std::vector<TokenTree> predicate;
  push_ident(param.name, predicate);
  append_bounds(param, renamed.data(), true, predicate);
  where_predicate(std::move(predicate), predicates);
  push_punct(',', predicates);
  renamed.clear();
  for (const syntax::NodePtr& bound : param.bounds) renamed.push(rename_lifetime(*bound, carry.item, static_lt()));
  declaration(param, renamed.data(), out);
}

// `stem`, or the first of `stem1`, `stem2`, ... that no generic parameter of the
// definition is named (see `free_param_name`).
Ident free_name(const DeriveItem& item, const char* stem, bool types) {
  return Ident::known(free_param_name(item, stem, "", types), Span::call_site());
}

// Does the definition write the lifetime `name` anywhere the impl copies from:
// its generic parameters, where clause and fields?
bool item_writes_lifetime(const DeriveItem& item, std::string_view name) {
  if (item.generics.node && writes_lifetime(*item.generics.node, name)) return true;
  if (item.where_clause && writes_lifetime(*item.where_clause, name)) return true;
  for (const FieldDecl& field : item.fields.fields) {
    if (writes_lifetime(*field.node, name)) return true;
  }
  for (const VariantDecl& variant : item.variants) {
    if (writes_lifetime(*variant.node, name)) return true;
  }
  return false;
}

// A one-letter name followed by a number (none for 0), written into a
// buffer with room for the letter and every digit of an unsigned.
struct Numbered {
  char chars[16];
  uint8_t size;
  Numbered(char stem, unsigned n) {
    chars[0] = stem;
    size = 1;
    if (n == 0) return;
    const Decimal digits(n);
    for (char d : digits.view()) chars[size++] = d;
  }
  std::string_view view() const { return std::string_view(chars, size); }
};

// The impl's lifetime: `a`, or the first of `a1`, `a2`, ... the definition
// does not write, so that no binder or parameter of the definition shadows or
// captures it.
Symbol impl_lifetime(const DeriveItem& item) {
  unsigned n = 0;
  while (item_writes_lifetime(item, Numbered('a', n).view())) ++n;
  return Symbol::intern(Numbered('a', n).view());
}

// The names of the type parameters that the definition relaxes (`T: ?Sized`,
// in the parameter list or its where clause).
visitor::TypeParamSet relaxed_params(const DeriveItem& item) {
  visitor::TypeParamSet out;
  for (const GenericParamDecl& param : item.generics.params) {
    if (param.kind != GenericParamDecl::Kind::Type) continue;
    for (const syntax::NodePtr& bound : param.bounds) {
      if (is_relaxed(*bound)) out.insert(param.name);
    }
  }
  if (!item.where_clause) return out;
  for (const syntax::Child& child : item.where_clause->children) {
    if (!child.is_node(syntax::NodeKind::TypePredicate)) continue;
    const syntax::Node& predicate = *child.node();
    const syntax::Node* bounds = predicate.find(syntax::NodeKind::Bounds);
    if (!bounds) continue;
    bool relaxed = false;
    for (const syntax::Child& b : bounds->children) {
      if (b.is_node() && is_relaxed(*b.node())) relaxed = true;
    }
    if (!relaxed) continue;
    for (const syntax::Child& c : predicate.children) {
      if (!c.is_node() || c.node()->kind == syntax::NodeKind::ForBinder ||
          c.node() == bounds) {
        continue;
      }
      const std::vector<TokenTree> bounded = printed(*c.node());
      if (bounded.size() == 1 && bounded[0].is_ident()) out.insert(bounded[0].ident());
      break;
    }
  }
  return out;
}

// `predicate` with `: Sized` after it, parsed and printed back into `out`,
// then its comma.
void push_sized(std::vector<TokenTree>&& predicate, std::vector<TokenTree>& out) {
  push_punct(':', predicate);
  push_ident(Ident::known("Sized", Span::call_site()), predicate);
  where_predicate(std::move(predicate), out);
  push_punct(',', out);
}

// A struct's last field may be unsized when its type names a relaxed type
// parameter (`T`, `Wrapper<'x, T>`), and then so may the struct; but
// `Output`, the struct with a shorter lifetime, must be sized, and so must the
// fields that the manual proof moves. These are the where-predicates that
// require them sized, appended to `out`; none when the last field's size does
// not depend on the parameters (no relaxed parameter in it; a reference, raw
// pointer, function pointer or array, always sized; a slice or trait object,
// never sized):
// - a field type without the definition's lifetime: `T: Sized`, which makes
//   the struct sized with any lifetime;
// - one with it: the field type and the struct sized for every lifetime,
//   `for<'b> Wrapper<'b, T>: Sized, for<'b> NAME<'b, T>: Sized`. A predicate
//   for `'static` and another for the impl's lifetime would leave rustc unable
//   to choose between them, and rustc proves the struct sized from its field
//   only where the field's predicate is not higher-ranked.
void push_last_field_sized(const DeriveItem& item, const ImplParts& parts, const Carry& carry,
                           std::vector<TokenTree>& out) {
  if (item.kind != DeriveItem::Kind::Struct || item.fields.fields.empty()) return;
  const syntax::NodePtr& ty = item.fields.fields.back().type;
  switch (ty->kind) {
    // Sized whatever the parameters are.
    case syntax::NodeKind::TypeRef:
    case syntax::NodeKind::TypePtr:
    case syntax::NodeKind::TypeBareFn:
    case syntax::NodeKind::TypeArray:
    // Never sized: no bound makes an impl, and rustc says so at the derive.
    case syntax::NodeKind::TypeSlice:
    case syntax::NodeKind::TypeTraitObject:
      return;
    default:
      break;
  }
  const visitor::TypeParamSet relaxed = relaxed_params(item);
  if (relaxed.empty() || !visitor::check_type_for_parameters(*ty, relaxed).type_param) return;
  if (!mentions_lifetime(*ty, carry.item)) {
    push_sized(printed(*ty), out);
    return;
  }
  unsigned n = 0;
  while (writes_lifetime(*ty, Numbered('b', n).view())) ++n;
  const syntax::NodePtr binder_lt = lifetime_named(Numbered('b', n).view(), false);
  const std::vector<TokenTree> binder = printed(*binder_with(nullptr, binder_lt));
  std::vector<TokenTree> field = binder;
  syntax::print_to(*rename_lifetime(*ty, carry.item, binder_lt), field);
  push_sized(std::move(field), out);
  static constinit const StaticTemplate whole("$BINDER $NAME<$LT, $TYPARAMS>");
  push_sized(whole.expand({{"BINDER", Fill::borrowed_tokens(binder)},
                           {"NAME", Fill::tree(parts.name)},
                           {"LT", Fill::tokens(printed(*binder_lt))},
                           {"TYPARAMS", Fill::borrowed_tokens(parts.args)}}),
             out);
}

// The associated type as the impl's methods name it: `Self::Output`, or, for
// an enum with a variant named `Output` (which `Self::Output` names as well),
// `<Self as zarn::Viradedi<'a>>::Output`; into `parts.output`.
void output_type(const DeriveItem& item, ImplParts& parts) {
  static constinit const StaticTemplate plain("Self::Output");
  static constinit const StaticTemplate qualified("<Self as $ZARN::Viradedi<$LT>>::Output");
  for (const VariantDecl& variant : item.variants) {
    if (variant.name.text() == "Output") {
      return qualified.expand_into(parts.output, {{"ZARN", Fill::borrowed_tokens(parts.runtime)},
                                                  {"LT", Fill::borrowed_tokens(parts.lifetime_tokens)}});
    }
  }
  plain.expand_into(parts.output, {});
}

}  // namespace

void impl_parts(const DeriveItem& item, std::vector<TokenTree>&& runtime, ImplParts& parts) {
  const Span call_site = Span::call_site();
  parts.name = item.name;
  parts.runtime = std::move(runtime);
  parts.lifetime = impl_lifetime(item);
  parts.lifetime_tokens.reserve(2);
  push_punct('\'', parts.lifetime_tokens, Spacing::Joint);
  push_ident(Ident::from_symbol(parts.lifetime, false, call_site), parts.lifetime_tokens);
  parts.lifetime_node = lifetime_named(parts.lifetime.text(), false);
  parts.closure = free_name(item, "F", true);
  parts.closure_value = free_name(item, "f", false);
  parts.this_value = free_name(item, "this", false);
  parts.ptr_value = free_name(item, "ptr", false);
  const syntax::Node* lifetime = single_lifetime(item);
  Carry carry{lifetime ? lifetime_name(*lifetime) : std::string_view(),
              lifetime && is_raw_lifetime(*lifetime), parts.lifetime_node, parts.refusal};
  Carry* const carried = lifetime ? &carry : nullptr;
  output_type(item, parts);
  for (const GenericParamDecl& param : item.generics.params) {
    if (param.kind == GenericParamDecl::Kind::Lifetime) continue;
    if (!parts.args.empty()) {
      push_punct(',', parts.bounds);
      push_punct(',', parts.args);
    }
    push_ident(param.name, parts.args);
    if (param.kind == GenericParamDecl::Kind::Const) {
      const_param_declaration(param, parts.bounds);
      continue;
    }
    parts.type_params.push(param.name);
    if (carried) {
      declaration_for_both_lifetimes(param, carry, parts.item_bounds, parts.bounds);
    } else {
      type_param_declaration(param, parts.bounds);
    }
    static_predicate(param.name, parts.static_bounds);
    push_punct(',', parts.static_bounds);
  }
  if (item.where_clause) {
    for (const syntax::Child& child : item.where_clause->children) {
      if (child.is_node()) push_for_both_lifetimes(*child.node(), carried, parts.item_bounds);
    }
  }
  if (carried) push_last_field_sized(item, parts, carry, parts.item_bounds);
}

bool is_manual_covariance_attribute(const ItemAttribute& attr) {
  if (attr.form != ItemAttribute::Form::List || !attr.list) return false;
  std::vector<TokenTree> args = attr.list->stream_ref().trees();
  // An identifier passed through a macro may arrive inside an invisible group.
  while (args.size() == 1 && args[0].is_group() && args[0].group().delimiter() == Delimiter::None) {
    args = args[0].group().stream_ref().trees();
  }
  return is_manual_covariance_arguments(args);
}

bool is_manual_covariance_arguments(const std::vector<TokenTree>& args) {
  if (args.size() != 1 || !args[0].is_ident()) return false;
  const Ident& id = args[0].ident();
  return !id.is_raw() && id.text() == "prove_covariance_manually";
}

namespace {

// The placeholders that the parts fill, by name: token lists or identifiers.
struct PartFill {
  std::string_view name;
  std::vector<TokenTree> ImplParts::*tokens;  // or null, then `ident`
  Ident ImplParts::*ident;
};
constexpr PartFill kPartFills[] = {
    {"LT", &ImplParts::lifetime_tokens, nullptr},
    {"ZARN", &ImplParts::runtime, nullptr},
    {"TYBOUNDS", &ImplParts::bounds, nullptr},
    {"NAME", nullptr, &ImplParts::name},
    {"TYPARAMS", &ImplParts::args, nullptr},
    {"STATIC_BOUNDS", &ImplParts::static_bounds, nullptr},
    {"ITEM_BOUNDS", &ImplParts::item_bounds, nullptr},
    {"CLOSURE", nullptr, &ImplParts::closure},
    {"FN", nullptr, &ImplParts::closure_value},
    {"THIS", nullptr, &ImplParts::this_value},
    {"OUTPUT", &ImplParts::output, nullptr},
    {"PTR", nullptr, &ImplParts::ptr_value},
};
constexpr std::size_t kPartFillCount = sizeof(kPartFills) / sizeof(kPartFills[0]);

// One of the impl templates expanded with the parts' fills and the three that
// only the form for one lifetime parameter has (which the other ignores).
// The parts' trees are borrowed: they outlive the expansion, and a copy of
// them would copy the group streams as borrowing does.
TokenStream expand_impl(const StaticTemplate& impl, const ImplParts& parts, Fill&& extra_bounds, Fill&& transform,
                        Fill&& transform_owned) {
  Binding fills[kPartFillCount + 3];
  for (std::size_t i = 0; i < kPartFillCount; ++i) {
    const PartFill& part = kPartFills[i];
    fills[i].name = part.name;
    fills[i].fill = part.tokens ? Fill::borrowed_tokens(parts.*part.tokens) : Fill::tree(parts.*part.ident);
  }
  fills[kPartFillCount] = Binding{"EXTRA_BOUNDS", std::move(extra_bounds)};
  fills[kPartFillCount + 1] = Binding{"TRANSFORM", std::move(transform)};
  fills[kPartFillCount + 2] = Binding{"TRANSFORM_OWNED", std::move(transform_owned)};
  return impl.expand_stream(fills, fills + kPartFillCount + 3);
}

const StaticTemplate& one_lifetime_template() {
  static constinit const StaticTemplate impl(R"(
    unsafe impl<$LT, $TYBOUNDS> $ZARN::Viradedi<$LT> for $NAME<'static, $TYPARAMS>
    where $STATIC_BOUNDS $EXTRA_BOUNDS $ITEM_BOUNDS {
      type Output = $NAME<$LT, $TYPARAMS>;
      #[inline]
      fn transform(&$LT self) -> &$LT $OUTPUT { $TRANSFORM }
      #[inline]
      fn transform_owned(self) -> $OUTPUT { $TRANSFORM_OWNED }
      #[inline]
      unsafe fn make($THIS: $OUTPUT) -> Self {
        use ::core::{mem, ptr};
        debug_assert!(mem::size_of::<$OUTPUT>() == mem::size_of::<Self>());
        let $PTR: *const Self = (&$THIS as *const $OUTPUT).cast();
        #[allow(forgetting_copy_types, clippy::forget_copy, clippy::forget_non_drop, clippy::mem_forget)]
        mem::forget($THIS);
        ptr::read($PTR)
      }
      #[inline]
      fn transform_mut<$CLOSURE>(&$LT mut self, $FN: $CLOSURE)
      where $CLOSURE: 'static + for<'b> FnOnce(&'b mut $OUTPUT) {
        unsafe { $FN(::core::mem::transmute::<&$LT mut Self, &$LT mut $OUTPUT>(self)) }
      }
    }
  )");
  return impl;
}

}  // namespace

TokenStream lifetime_free_impl(const ImplParts& parts) {
  static constinit const StaticTemplate impl(R"(
    unsafe impl<$LT, $TYBOUNDS> $ZARN::Viradedi<$LT> for $NAME<$TYPARAMS>
    where $STATIC_BOUNDS $ITEM_BOUNDS Self: Sized {
      type Output = Self;
      #[inline]
      fn transform(&self) -> &$OUTPUT { self }
      #[inline]
      fn transform_owned(self) -> $OUTPUT { self }
      #[inline]
      unsafe fn make($THIS: $OUTPUT) -> Self { $THIS }
      #[inline]
      fn transform_mut<$CLOSURE>(&$LT mut self, $FN: $CLOSURE)
      where $CLOSURE: 'static + for<'b> FnOnce(&'b mut $OUTPUT) { $FN(self) }
    }
  )");
  return expand_impl(impl, parts, Fill(), Fill(), Fill());
}

TokenStream one_lifetime_impl(const ImplParts& parts, std::vector<TokenTree>&& extra_bounds,
                              std::vector<TokenTree>&& transform_body,
                              std::vector<TokenTree>&& transform_owned_body) {
  return expand_impl(one_lifetime_template(), parts, Fill::tokens(std::move(extra_bounds)),
                     Fill::tokens(std::move(transform_body)), Fill::tokens(std::move(transform_owned_body)));
}

TokenStream single_lifetime_impl(const ImplParts& parts) {
  // The compiler checks covariance itself: the value is already its `'a` form.
  const Ident self_value = Ident::known("self", Span::call_site());
  return expand_impl(one_lifetime_template(), parts, Fill(), Fill::tree(self_value), Fill::tree(self_value));
}

namespace {

// The refusal of several lifetime parameters, at the `<` that opens the
// parameter list.
DeriveError several_lifetimes(const DeriveItem& item) {
  Maybe<Span> open;
  if (item.generics.node) open = syntax::first_span(*item.generics.node);
  return DeriveError::at(open.value_or(Span::call_site()), "derive(Viradedi) cannot have multiple lifetime parameters");
}

}  // namespace

}  // namespace generate

DeriveResult viradedi_derive_impl(const DeriveItem& item) {
  std::size_t lifetimes = 0;
  for (const GenericParamDecl& param : item.generics.params) {
    if (param.kind == GenericParamDecl::Kind::Lifetime) ++lifetimes;
  }
  generate::DeriveOptions options;
  DeriveError error;
  if (!generate::derive_options(item, lifetimes == 1, options, error)) return static_cast<DeriveError&&>(error);
  generate::ImplParts parts;
  generate::impl_parts(item, std::move(options.runtime), parts);

  if (lifetimes == 0 || (lifetimes == 1 && parts.refusal.entries().empty())) {
    return lifetimes == 0          ? generate::lifetime_free_impl(parts)
           : options.manual_proof ? generate::manual_covariance_impl(item, parts)
                                  : generate::single_lifetime_impl(parts);
  }
  if (lifetimes == 1) return static_cast<DeriveError&&>(parts.refusal);
  return generate::several_lifetimes(item);
}

}  // namespace zarn_derive
