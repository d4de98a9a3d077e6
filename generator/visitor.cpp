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

}  // namespace

void TypeParamSet::insert(std::string printed) {
  if (!contains(printed)) names_.push_back(std::move(printed));
}

bool TypeParamSet::contains(std::string_view printed) const {
  for (const std::string& name : names_) {
    if (name == printed) return true;
  }
  return false;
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

std::pair<bool, bool> check_type_for_parameters(const syntax::Node& ty,
                                                const TypeParamSet& params) {
  TypeVisitor v(params);
  v.run(ty);
  return {v.found_type_param, v.found_lifetime};
}

}  // namespace zarn_derive::visitor
