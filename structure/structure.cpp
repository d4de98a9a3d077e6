#include "structure/structure.hpp"

#include <string>

#include "core/decimal.hpp"
#include "host/panic.hpp"

namespace zarn_derive {

namespace {

using Trees = std::vector<TokenTree>;

// Every tree goes in through these, so that each kind of tree is made and
// appended in one place, and every append is the vector's one moving push.
void push_ident(Trees& out, const Ident& ident) { out.push_back(TokenTree(ident)); }

void push_punct(Trees& out, char ch, Spacing spacing, Span call_site) {
  out.push_back(TokenTree(Punct::from_checked(ch, spacing, call_site)));
}

// `::` or `=>`: the first character Joint, the second Alone.
void push_op(Trees& out, char first, char second, Span call_site) {
  push_punct(out, first, Spacing::Joint, call_site);
  push_punct(out, second, Spacing::Alone, call_site);
}

// A keyword the walker writes (`mut`, `ref`): an identifier known to be one.
void push_keyword(Trees& out, const char* text, Span call_site) {
  push_ident(out, Ident::known(text, call_site));
}

// A group with call-site spans around `inner`, its stream made in one step.
void push_group(Trees& out, Delimiter delimiter, Trees&& inner, Span call_site) {
  out.push_back(TokenTree(Group(delimiter, TokenStream(), call_site)));
  if (!inner.empty()) out.back().group().stream_mut().extend(static_cast<Trees&&>(inner));
}

// Appends `more`, taking its trees over.
void append(Trees& out, Trees&& more) {
  for (TokenTree& t : more) out.push_back(static_cast<TokenTree&&>(t));
}

Delimiter delimiter_of(FieldSet::Shape shape) {
  return shape == FieldSet::Shape::Named ? Delimiter::Brace : Delimiter::Parenthesis;
}

// `PREFIX::VARIANT` (or `VARIANT` alone).
void push_path(Trees& out, const VariantWalk& v, Span call_site) {
  if (v.prefix()) {
    push_ident(out, *v.prefix());
    push_op(out, ':', ':', call_site);
  }
  push_ident(out, v.name());
}

void push_pattern(Trees& out, const VariantWalk& v, Span call_site) {
  push_path(out, v, call_site);
  if (v.shape() == FieldSet::Shape::Unit) return;
  const bool named = v.shape() == FieldSet::Shape::Named;
  Trees inner;
  inner.reserve(v.bindings().size() * 5);
  for (const FieldBinding& b : v.bindings()) {
    if (named && b.field().name) {
      push_ident(inner, *b.field().name);
      push_punct(inner, ':', Spacing::Alone, call_site);
    }
    const BindMode mode = b.mode();
    if (mode == BindMode::Ref || mode == BindMode::RefMut) push_keyword(inner, "ref", call_site);
    if (mode == BindMode::MoveMut || mode == BindMode::RefMut) push_keyword(inner, "mut", call_site);
    push_ident(inner, b.name());
    push_punct(inner, ',', Spacing::Alone, call_site);
  }
  push_group(out, delimiter_of(v.shape()), static_cast<Trees&&>(inner), call_site);
}

// The span of the first token of the field's declaration as it prints:
// its first attribute, else its visibility, else its name, else its type.
Maybe<Span> first_token_span(const FieldDecl& field) {
  if (field.node) return syntax::first_span(*field.node);
  if (!field.attrs.empty() && field.attrs.front().node) {
    return syntax::first_span(*field.attrs.front().node);
  }
  if (field.vis) return syntax::first_span(*field.vis);
  if (field.name) return field.name->span();
  if (field.type) return syntax::first_span(*field.type);
  return kNothing;
}

// The name of the binding of field `index`, which yields to the item's const
// parameters (a pattern would compare with them), resolving at the call site
// and located at the field's first token.
Ident binding_name(std::size_t index, const FieldDecl& field, const DeriveItem& item) {
  Span span = Span::call_site();
  if (Maybe<Span> at = first_token_span(field)) span = span.located_at(*at);
  std::string stem = "__binding_";
  stem += Decimal(index).view();
  return Ident::known(free_param_name(item, stem, "_", false), span);
}

DeriveError union_error(const DeriveItem& item) {
  return DeriveError::at(item.kind_keyword.span(), "unexpected unsupported untagged union");
}

// A union: the panic of `create`.
[[noreturn]] void cannot_walk(const DeriveItem& item) {
  panic("the structure of the item cannot be walked: " + union_error(item).debug());
}

// `arms_per_binding`'s body of a variant: one braced group per binding.
struct PerBinding {
  StructureWalk::BindingFn stmts;
  const void* context;
};

Trees binding_body(const void* context, const VariantWalk& v) {
  const PerBinding& per = *static_cast<const PerBinding*>(context);
  const Span call_site = Span::call_site();
  Trees body;
  body.reserve(v.bindings().size());
  for (const FieldBinding& b : v.bindings()) push_group(body, Delimiter::Brace, per.stmts(per.context, b), call_site);
  return body;
}

// The walk's variants: the struct itself, or the enum's declared variants.
std::size_t variant_count(const DeriveItem& item) {
  return item.kind == DeriveItem::Kind::Struct ? 1 : item.variants.size();
}

const FieldSet& variant_fields(const DeriveItem& item, std::size_t k) {
  return item.kind == DeriveItem::Kind::Struct ? item.fields : item.variants[k].fields;
}

std::size_t binding_count(const FieldSet& fields) {
  return fields.shape == FieldSet::Shape::Unit ? 0 : fields.fields.size();
}

}  // namespace

FieldBinding::FieldBinding(std::size_t index, const FieldDecl& field, const DeriveItem& item)
    : index_(index), name_(binding_name(index, field, item)), field_(&field) {}

void FieldBinding::to_tokens(std::vector<TokenTree>& out) const { push_ident(out, name_); }

TokenTree FieldBinding::to_token() const { return TokenTree(name_); }

std::vector<TokenTree> VariantWalk::pattern() const {
  Trees out;
  push_pattern(out, *this, Span::call_site());
  return out;
}

std::vector<TokenTree> VariantWalk::build_constructor(FieldFn expr, const void* context) const {
  const Span call_site = Span::call_site();
  Trees out;
  push_path(out, *this, call_site);
  if (shape() == Shape::Unit) return out;
  const bool named = shape() == Shape::Named;
  Trees inner;
  const syntax::Slice<FieldDecl>& decls = fields();
  for (std::size_t i = 0; i < decls.size(); ++i) {
    if (named && decls[i].name) {
      push_ident(inner, *decls[i].name);
      push_punct(inner, ':', Spacing::Alone, call_site);
    }
    append(inner, expr(context, decls[i], i));
    push_punct(inner, ',', Spacing::Alone, call_site);
  }
  push_group(out, delimiter_of(shape()), static_cast<Trees&&>(inner), call_site);
  return out;
}

static_assert(sizeof(VariantWalk) % alignof(FieldBinding) == 0, "the bindings follow the variants");

// The variants in one run and their bindings after them, variant after
// variant, in one allocation sized by a first count.
StructureWalk::StructureWalk(const DeriveItem& item) : item_(&item) {
  const std::size_t variants = variant_count(item);
  if (variants == 0) return;
  std::size_t bindings = 0;
  for (std::size_t k = 0; k < variants; ++k) bindings += binding_count(variant_fields(item, k));
  block_.data = ::operator new(variants * sizeof(VariantWalk) + bindings * sizeof(FieldBinding));
  block_.variants = variants;
  block_.bindings = bindings;
  auto* variant = static_cast<VariantWalk*>(block_.data);
  auto* binding = reinterpret_cast<FieldBinding*>(variant + variants);
  const bool is_enum = item.kind == DeriveItem::Kind::Enum;
  for (std::size_t k = 0; k < variants; ++k, ++variant) {
    const FieldSet& fields = variant_fields(item, k);
    const std::size_t count = binding_count(fields);
    new (variant) VariantWalk();
    if (is_enum) variant->prefix_ = item.name;
    variant->name_ = is_enum ? item.variants[k].name : item.name;
    variant->fields_ = &fields;
    variant->bindings_ = binding;
    variant->binding_count_ = count;
    for (std::size_t i = 0; i < count; ++i, ++binding) new (binding) FieldBinding(i, fields.fields[i], item);
  }
}

StructureWalk::Block& StructureWalk::Block::operator=(Block&& other) noexcept {
  if (this == &other) return *this;
  ::operator delete(data);
  data = other.data;
  variants = other.variants;
  bindings = other.bindings;
  other.data = nullptr;
  other.variants = other.bindings = 0;
  return *this;
}

ParseResult<StructureWalk> StructureWalk::try_create(const DeriveItem& item) {
  if (item.kind == DeriveItem::Kind::Union) return union_error(item);
  return StructureWalk(item);
}

StructureWalk StructureWalk::create(const DeriveItem& item) {
  if (item.kind == DeriveItem::Kind::Union) cannot_walk(item);
  return StructureWalk(item);
}

void StructureWalk::set_bind_mode(BindMode mode) {
  auto* bindings = reinterpret_cast<FieldBinding*>(static_cast<VariantWalk*>(block_.data) + block_.variants);
  for (std::size_t i = 0; i < block_.bindings; ++i) bindings[i].set_mode(mode);
}

std::vector<TokenTree> StructureWalk::arms_per_variant(VariantFn body, const void* context) const {
  const Span call_site = Span::call_site();
  Trees out;
  for (const VariantWalk& v : variants()) {
    push_pattern(out, v, call_site);
    push_op(out, '=', '>', call_site);
    push_group(out, Delimiter::Brace, body(context, v), call_site);
  }
  return out;
}

std::vector<TokenTree> StructureWalk::arms_per_binding(BindingFn stmts, const void* context) const {
  const PerBinding per{stmts, context};
  return arms_per_variant(&binding_body, &per);
}

}  // namespace zarn_derive
