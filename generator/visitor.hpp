// Parameter detection: does a parsed type mention one of the item's type
// parameters, and does it mention a lifetime other than `'static`? The answers
// depend only on how the type is written.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "host/token/token.hpp"
#include "generator/lifetime.hpp"
#include "syntax/tree.hpp"

namespace zarn_derive::visitor {

// The names of the item's type parameters, keyed by their printed text (a raw
// identifier includes its `r#`); spans play no part.
//
// A definition has a handful of type parameters: the names are a list,
// searched in order, of two numbers per name: its symbol id, then 1 when it is
// raw, else 0.
class TypeParamSet {
 public:
  void insert(const Ident& name);
  // `printed` as the identifier prints: `r#` ahead for a raw one.
  void insert(std::string_view printed);
  bool contains(const Ident& name) const;
  bool contains(std::string_view printed) const;
  bool empty() const { return names_.empty(); }
  std::size_t size() const { return names_.size() / 2; }

 private:
  void insert(Symbol text, bool raw);
  bool contains(Symbol text, bool raw) const;
  std::vector<uint32_t> names_;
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

// What a type mentions: one of the type parameters, a lifetime other than
// `'static`.
struct ParamMentions {
  bool type_param = false;
  bool lifetime = false;
  bool operator==(const ParamMentions&) const = default;
};
ParamMentions check_type_for_parameters(const syntax::Node& ty, const TypeParamSet& params);

}  // namespace zarn_derive::visitor
