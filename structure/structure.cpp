#include "structure/structure.hpp"

#include <string>
#include <utility>

#include "host/panic.hpp"

namespace zarn_derive {

namespace {

void push_punct(std::vector<TokenTree>& out, char ch, Span call_site) {
  out.emplace_back(Punct::from_checked(ch, Spacing::Alone, call_site));
}

// `::` or `=>`: the first character Joint, the second Alone.
void push_op(std::vector<TokenTree>& out, char first, char second, Span call_site) {
  out.emplace_back(Punct::from_checked(first, Spacing::Joint, call_site));
  out.emplace_back(Punct::from_checked(second, Spacing::Alone, call_site));
}

// A keyword the walker writes (`mut`, `ref`): an identifier known to be one.
void push_keyword(std::vector<TokenTree>& out, std::string_view text, Span call_site) {
  out.emplace_back(Ident::from_symbol(Symbol::intern(text), false, call_site));
}

// A group with call-site spans around `inner`, its stream made in one step.
void push_group(std::vector<TokenTree>& out, Delimiter delimiter, std::vector<TokenTree> inner,
                Span call_site) {
  TokenStream stream;
  if (!inner.empty()) stream.extend(std::move(inner));
  out.emplace_back(Group(delimiter, std::move(stream), call_site));
}

Delimiter delimiter_of(FieldSet::Shape shape) {
  return shape == FieldSet::Shape::Named ? Delimiter::Brace : Delimiter::Parenthesis;
}

// The span of the first token of the field's declaration as it prints:
// its first attribute, else its visibility, else its name, else its type.
std::optional<Span> first_token_span(const FieldDecl& field) {
  if (field.node) return syntax::first_span(*field.node);
  if (!field.attrs.empty() && field.attrs.front().node) {
    return syntax::first_span(*field.attrs.front().node);
  }
  if (field.vis) return syntax::first_span(*field.vis);
  if (field.name) return field.name->span();
  if (field.type) return syntax::first_span(*field.type);
  return std::nullopt;
}

}  // namespace

FieldBinding::FieldBinding(std::size_t index, const FieldDecl& field, const DeriveItem& item)
    : index_(index), field_(&field) {
  Span span = Span::call_site();
  if (std::optional<Span> at = first_token_span(field)) span = span.located_at(*at);
  name_ = Ident::known(free_param_name(item, "__binding_" + std::to_string(index), "_", false), span);
}

VariantWalk::VariantWalk(std::optional<Ident> prefix, Ident name, const FieldSet& fields, const DeriveItem& item)
    : prefix_(std::move(prefix)), name_(std::move(name)), fields_(&fields) {
  if (fields.shape == Shape::Unit) return;
  bindings_.reserve(fields.fields.size());
  for (std::size_t i = 0; i < fields.fields.size(); ++i) bindings_.emplace_back(i, fields.fields[i], item);
}

void VariantWalk::push_path(std::vector<TokenTree>& out, Span call_site) const {
  if (prefix_) {
    out.emplace_back(*prefix_);
    push_op(out, ':', ':', call_site);
  }
  out.emplace_back(name_);
}

std::vector<TokenTree> VariantWalk::pattern() const {
  const Span call_site = Span::call_site();
  std::vector<TokenTree> out;
  push_path(out, call_site);
  if (shape() == Shape::Unit) return out;
  std::vector<TokenTree> inner;
  inner.reserve(bindings_.size() * 5);
  for (const FieldBinding& b : bindings_) {
    if (shape() == Shape::Named && b.field().name) {
      inner.emplace_back(*b.field().name);
      push_punct(inner, ':', call_site);
    }
    switch (b.mode()) {
      case BindMode::Move:
        break;
      case BindMode::MoveMut:
        push_keyword(inner, "mut", call_site);
        break;
      case BindMode::Ref:
        push_keyword(inner, "ref", call_site);
        break;
      case BindMode::RefMut:
        push_keyword(inner, "ref", call_site);
        push_keyword(inner, "mut", call_site);
        break;
    }
    b.to_tokens(inner);
    push_punct(inner, ',', call_site);
  }
  push_group(out, delimiter_of(shape()), std::move(inner), call_site);
  return out;
}

std::vector<TokenTree> VariantWalk::build_constructor(FieldFn expr, const void* context) const {
  const Span call_site = Span::call_site();
  std::vector<TokenTree> out;
  push_path(out, call_site);
  if (shape() == Shape::Unit) return out;
  std::vector<TokenTree> inner;
  const std::vector<FieldDecl>& decls = fields();
  for (std::size_t i = 0; i < decls.size(); ++i) {
    if (shape() == Shape::Named && decls[i].name) {
      inner.emplace_back(*decls[i].name);
      push_punct(inner, ':', call_site);
    }
    std::vector<TokenTree> e = expr(context, decls[i], i);
    inner.insert(inner.end(), std::make_move_iterator(e.begin()), std::make_move_iterator(e.end()));
    push_punct(inner, ',', call_site);
  }
  push_group(out, delimiter_of(shape()), std::move(inner), call_site);
  return out;
}

ParseResult<StructureWalk> StructureWalk::try_create(const DeriveItem& item) {
  StructureWalk walk(item);
  // A const parameter's name in a pattern is a constant to compare with: the
  // bindings yield to the item's const parameters.
  switch (item.kind) {
    case DeriveItem::Kind::Struct:
      walk.variants_.emplace_back(std::nullopt, item.name, item.fields, item);
      break;
    case DeriveItem::Kind::Enum:
      walk.variants_.reserve(item.variants.size());
      for (const VariantDecl& v : item.variants) walk.variants_.emplace_back(item.name, v.name, v.fields, item);
      break;
    case DeriveItem::Kind::Union:
      return DeriveError::at(item.kind_keyword.span(), "unexpected unsupported untagged union");
  }
  return walk;
}

StructureWalk StructureWalk::create(const DeriveItem& item) {
  ParseResult<StructureWalk> walk = try_create(item);
  if (!walk.ok()) panic("the structure of the item cannot be walked: " + walk.error().debug());
  return std::move(walk.value());
}

void StructureWalk::set_bind_mode(BindMode mode) {
  for (VariantWalk& v : variants_) {
    for (FieldBinding& b : v.bindings()) b.set_mode(mode);
  }
}

std::vector<TokenTree> StructureWalk::arms_per_variant(VariantFn body, const void* context) const {
  std::vector<TokenTree> out;
  for (const VariantWalk& v : variants_) {
    std::vector<TokenTree> pat = v.pattern();
    out.insert(out.end(), std::make_move_iterator(pat.begin()), std::make_move_iterator(pat.end()));
    const Span call_site = Span::call_site();
    push_op(out, '=', '>', call_site);
    push_group(out, Delimiter::Brace, body(context, v), call_site);
  }
  return out;
}

std::vector<TokenTree> StructureWalk::arms_per_binding(BindingFn stmts, const void* context) const {
  std::vector<TokenTree> out;
  for (const VariantWalk& v : variants_) {
    std::vector<TokenTree> pat = v.pattern();
    out.insert(out.end(), std::make_move_iterator(pat.begin()), std::make_move_iterator(pat.end()));
    const Span call_site = Span::call_site();
    push_op(out, '=', '>', call_site);
    std::vector<TokenTree> body;
    body.reserve(v.bindings().size());
    for (const FieldBinding& b : v.bindings()) push_group(body, Delimiter::Brace, stmts(context, b), call_site);
    push_group(out, Delimiter::Brace, std::move(body), call_site);
  }
  return out;
}

}  // namespace zarn_derive
