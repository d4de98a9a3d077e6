// Parameter detection: does a parsed type mention one of the item's type
// parameters, and does it mention a lifetime other than `'static`? The answers
// depend only on how the type is written.
#pragma once

#include <cstddef>
#include <string>
#include <vector>
#include <string_view>
#include <utility>

#include "host/token/token.hpp"
#include "generator/lifetime.hpp"
#include "syntax/tree.hpp"

namespace zarn_derive::visitor {

// The names of the item's type parameters, keyed by their printed text (a raw
// identifier includes its `r#`); spans play no part.
//
// A definition has a handful of type parameters: the names are a list,
// searched in order.
class TypeParamSet {
 public:
  void insert(const Ident& name) { insert(name.to_string()); }
  void insert(std::string printed);
  bool contains(std::string_view printed) const;
  bool contains(const Ident& name) const { return contains(name.to_string()); }
  bool empty() const { return names_.empty(); }
  std::size_t size() const { return names_.size(); }

 private:
  std::vector<std::string> names_;
};

// The read-only walk of one check. Both flags only go from false to true; the
// walk always covers the whole type, expressions in it included.
class TypeVisitor : public ScopedWalk {
 public:
  explicit TypeVisitor(const TypeParamSet& params) : type_params(params) {}

  // A type path names a type parameter when it is not qualified, has no
  // leading `::`, has one segment without any arguments (not even `<>` or
  // `()`), and that segment's identifier is in `type_params`. A lifetime
  // counts unless it is `'static` or a binder around it declares it (`'_`
  // inside a function pointer type or a trait bound included): such a lifetime
  // is not the item's. Labels count.
  bool enter(const syntax::Node& node) override;

  const TypeParamSet& type_params;
  bool found_type_param = false;
  bool found_lifetime = false;
};

// (mentions a type parameter of `params`, mentions a lifetime other than
// `'static`).
std::pair<bool, bool> check_type_for_parameters(const syntax::Node& ty,
                                                const TypeParamSet& params);

}  // namespace zarn_derive::visitor
