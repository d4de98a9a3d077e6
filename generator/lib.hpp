// The derive `Viradedi`: its entry, the impl generator and the compile-error
// form of a refusal.
#pragma once

#include "host/token/token.hpp"
#include "syntax/error.hpp"
#include "syntax/item.hpp"

namespace zarn_derive {

// The derive entry: parses the definition and returns the generated impl, or
// the compile error of a definition that does not parse. Catches nothing: a
// panic passes through to the client entry.
TokenStream viradedi_derive(TokenStream input);

// The impl for a parsed definition; a refused definition comes back as
// compile-error tokens.
TokenStream viradedi_derive_impl(const DeriveItem& item);

// One `::core::compile_error! { "text" }` per entry, at the entry's spans.
TokenStream render_compile_error(const DeriveError& error);

}  // namespace zarn_derive
