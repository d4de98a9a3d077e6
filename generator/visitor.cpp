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
    segment = child.node().get();
  }
  return segment;
}

}  // namespace

void TypeVisitor::visit_type_path(const syntax::Node& node) {
  const syntax::Node* segment = sole_segment(node);
  if (segment && segment->children.size() == 1 && segment->children.front().is_ident() &&
      type_params.contains(segment->children.front().ident())) {
    found_type_param = true;
  }
  walk_children(node);
}

void TypeVisitor::visit_lifetime(const syntax::Node& node) {
  for (const syntax::Child& child : node.children) {
    if (child.is_ident() && child.ident().to_string() != "static") found_lifetime = true;
  }
  walk_children(node);
}

std::pair<bool, bool> check_type_for_parameters(const syntax::Node& ty,
                                                const TypeParamSet& params) {
  TypeVisitor v(params);
  v.visit(ty);
  return {v.found_type_param, v.found_lifetime};
}

}  // namespace zarn_derive::visitor
