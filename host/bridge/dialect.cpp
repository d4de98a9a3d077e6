// The two dialect tables and the build-time choice between them.
#include "host/bridge/dialect.hpp"

#if defined(ZARN_BRIDGE_DIALECT_FLAT) && defined(ZARN_BRIDGE_DIALECT_GROUPED)
#error "choose one bridge dialect"
#endif

namespace zarn_derive::bridge {

namespace {
constexpr Prefix one(uint8_t tag) { return Prefix{1, {tag, 0}}; }
constexpr Prefix two(uint8_t group, uint8_t method) { return Prefix{2, {group, method}}; }
}  // namespace

// Entries in the order of `Op`.
const Dialect kFlatDialect = {
    "flat",
    {one(3), one(5), one(6), one(9), one(10), one(11), one(12), one(13), one(14), one(15),
     one(27), one(31)},
    true,
    true,
};

const Dialect kGroupedDialect = {
    "grouped",
    {two(0, 4), two(1, 0), two(1, 1), two(1, 4), two(1, 5), two(1, 6), two(1, 7), two(1, 8),
     two(1, 9), two(2, 0), two(2, 12), two(3, 0)},
    false,
    false,
};

namespace {
#if defined(ZARN_BRIDGE_DIALECT_GROUPED) && ZARN_BRIDGE_DIALECT_GROUPED
const Dialect* active = &kGroupedDialect;
#else
const Dialect* active = &kFlatDialect;
#endif
}  // namespace

std::string_view op_name(Op op) {
  static constexpr std::string_view names[kOpCount] = {
      "Literal::from_str", "drop",          "clone",          "TokenStream::from_str",
      "to_string",         "from_tree",     "concat_trees",   "concat_streams",
      "into_trees",        "span_debug",    "resolved_at",    "check_ident",
  };
  return names[static_cast<size_t>(op)];
}

const Dialect& dialect() { return *active; }
const Prefix& prefix(Op op) { return active->prefix[static_cast<size_t>(op)]; }
void set_dialect_for_testing(const Dialect& d) { active = &d; }

}  // namespace zarn_derive::bridge
