// The two dialect tables and the selected one.
#include "host/bridge/dialect.hpp"


namespace zarn_derive::bridge {

namespace {

// Grouped compilers number the groups of requests after the API's types.
enum class Group : uint8_t { FreeFunctions = 0, TokenStream = 1, Span = 2, Symbol = 3 };

// How each request is spelled: its flat tag, and its group and method.
struct Spelling {
  Op op;
  uint8_t flat_tag;
  Group group;
  uint8_t method;
};

constexpr Spelling kSpellings[] = {
    {Op::LiteralFromStr, 3, Group::FreeFunctions, 4},
    {Op::Drop, 5, Group::TokenStream, 0},
    {Op::Clone, 6, Group::TokenStream, 1},
    {Op::FromStr, 9, Group::TokenStream, 4},
    {Op::ToString, 10, Group::TokenStream, 5},
    {Op::FromTree, 11, Group::TokenStream, 6},
    {Op::ConcatTrees, 12, Group::TokenStream, 7},
    {Op::ConcatStreams, 13, Group::TokenStream, 8},
    {Op::IntoTrees, 14, Group::TokenStream, 9},
    {Op::SpanDebug, 15, Group::Span, 0},
    {Op::ResolvedAt, 27, Group::Span, 12},
    {Op::CheckIdent, 31, Group::Symbol, 0},
};

constexpr bool spelled_in_op_order() {
  if (sizeof(kSpellings) / sizeof(kSpellings[0]) != kOpCount) return false;
  for (size_t i = 0; i < kOpCount; ++i) {
    if (static_cast<size_t>(kSpellings[i].op) != i) return false;
  }
  return true;
}
static_assert(spelled_in_op_order(), "one spelling per request, in the order of Op");

constexpr Dialect make_dialect(bool flat, bool from_str_result, bool literal_error_text) {
  Dialect d{};
  for (size_t i = 0; i < kOpCount; ++i) {
    const Spelling& s = kSpellings[i];
    d.prefix[i] = flat ? Prefix{1, {s.flat_tag, 0}}
                       : Prefix{2, {static_cast<uint8_t>(s.group), s.method}};
  }
  d.from_str_result = from_str_result;
  d.literal_error_text = literal_error_text;
  return d;
}

}  // namespace

constinit const Dialect kFlatDialect =
    make_dialect(/*flat=*/true, /*from_str_result=*/true, /*literal_error_text=*/true);
constinit const Dialect kGroupedDialect =
    make_dialect(/*flat=*/false, /*from_str_result=*/false, /*literal_error_text=*/false);

namespace {
// Written before requests are sent; every run of one plug-in writes the same
// table, possibly from several compiler threads: read and written atomically
// (the compiler's builtins, which need no header).
const Dialect* active = &kFlatDialect;
}  // namespace

const Dialect& dialect() noexcept { return *__atomic_load_n(&active, __ATOMIC_RELAXED); }
const Prefix& prefix(Op op) noexcept { return dialect().prefix[static_cast<size_t>(op)]; }
void select_dialect(const Dialect& d) noexcept { __atomic_store_n(&active, &d, __ATOMIC_RELAXED); }

}  // namespace zarn_derive::bridge
