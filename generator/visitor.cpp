#include "generator/visitor.hpp"

namespace zarn_derive::visitor {

namespace {

// The path's only segment when it has exactly one and nothing else: no
// qualified self, no leading `::`.
const syntax::Node* sole_segment(const syntax::Node& path) {
  const syntax::Node* segment = nullptr;
  for (const syntax::Child& child : path.children) {
    if (!child.is_node(syntax::NodeKind::PathSegment)) return nullptr;
    if (segment) return nullptr;
    segment = child.node();
  }
  return segment;
}

// The symbol of an identifier's printed text, without its `r#`; `raw` says
// whether it had one.
Symbol printed_symbol(std::string_view printed, bool& raw) {
  raw = printed.size() >= 2 && printed[0] == 'r' && printed[1] == '#';
  return Symbol::intern(raw ? printed.substr(2) : printed);
}

}  // namespace

void TypeParamSet::insert(Symbol text, bool raw) {
  if (contains(text, raw)) return;
  // Named values: the list grows through its copying push only.
  const uint32_t id = text.id(), is_raw = raw ? 1u : 0u;
  names_.push_back(id);
  names_.push_back(is_raw);
}

void TypeParamSet::insert(const Ident& name) { insert(name.symbol(), name.is_raw()); }

void TypeParamSet::insert(std::string_view printed) {
  bool raw = false;
  const Symbol text = printed_symbol(printed, raw);
  insert(text, raw);
}

bool TypeParamSet::contains(Symbol text, bool raw) const {
  for (std::size_t i = 0; i < names_.size(); i += 2) {
    if (names_[i] == text.id() && (names_[i + 1] != 0) == raw) return true;
  }
  return false;
}

bool TypeParamSet::contains(const Ident& name) const { return contains(name.symbol(), name.is_raw()); }

bool TypeParamSet::contains(std::string_view printed) const {
  bool raw = false;
  const Symbol text = printed_symbol(printed, raw);
  return contains(text, raw);
}

bool TypeVisitor::enter(const syntax::Node& node) {
  if (node.kind == syntax::NodeKind::TypePath) {
    const syntax::Node* segment = sole_segment(node);
    if (segment && segment->children.size() == 1 && segment->children.front().is_ident() &&
        type_params.contains(segment->children.front().ident())) {
      found_type_param = true;
    }
  } else if (node.kind == syntax::NodeKind::Lifetime) {
    if (lifetime_name(node) != "static" && !is_bound(node)) found_lifetime = true;
  }
  return true;
}

ParamMentions check_type_for_parameters(const syntax::Node& ty, const TypeParamSet& params) {
  TypeVisitor v(params);
  v.run(ty);
  ParamMentions out;
  out.type_param = v.found_type_param;
  out.lifetime = v.found_lifetime;
  return out;
}

}  // namespace zarn_derive::visitor
