// The requests the plug-in sends and how each compiler dialect spells them.
//
// "Grouped" compilers open a request with two bytes, a group and a method;
// "flat" ones with one tag byte from a list of 32, and answer three requests in
// a different shape. Which dialect the compiler speaks is measured when the
// plug-in is built, and the plug-in selects it before the engine sends a
// request; it is never guessed at run time, since a request in the wrong
// dialect is read as another request or aborts the compiler.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zarn_derive::bridge {

enum class Op : uint8_t {
  LiteralFromStr,  // text -> literal fields, or refused
  Drop,            // handle (consumed) -> nothing
  Clone,           // handle -> handle
  FromStr,         // text -> handle
  ToString,        // handle -> text
  FromTree,        // tree -> handle
  ConcatTrees,     // optional base (consumed), trees -> handle
  ConcatStreams,   // optional base (consumed), handles (consumed) -> handle
  IntoTrees,       // handle (consumed) -> trees
  SpanDebug,       // span -> text
  ResolvedAt,      // location span, resolution span -> span
  CheckIdent,      // text -> identifier text, or refused
};
inline constexpr size_t kOpCount = 12;

struct Prefix {
  uint8_t len;  // 1 or 2
  uint8_t bytes[2];
};

struct Dialect {
  Prefix prefix[kOpCount];
  // `TokenStream::from_str` answers with a result (failure: an error text)
  // rather than a plain handle.
  bool from_str_result;
  // A refused `Literal::from_str` carries an error text after its failure byte.
  bool literal_error_text;
};

extern const Dialect kFlatDialect;
extern const Dialect kGroupedDialect;

// The dialect requests are written in: flat until one is selected.
const Dialect& dialect() noexcept;
const Prefix& prefix(Op op) noexcept;

// Selects the dialect of every later request in the process: the plug-in
// selects its compiler's, the fake-compiler tests switch between both.
void select_dialect(const Dialect& d) noexcept;

}  // namespace zarn_derive::bridge
