// The derive `Viradedi`: its entry, the impl generator and the compile-error
// form of a refusal.
#pragma once

#include "core/derive_error.hpp"
#include "core/result.hpp"
#include "host/token/token.hpp"
#include "syntax/item.hpp"

namespace zarn_derive {

// The generated impl, or the error that refuses the definition.
using DeriveResult = Result<TokenStream>;

// The derive entry that the plug-in's run function calls: the impl, or the
// refusal rendered as compile-error tokens. Catches nothing: a panic passes
// through to the client entry.
TokenStream viradedi_derive(TokenStream input);

// What the entry renders: parses the definition and generates its impl, or
// gives the parse error or the generator's refusal.
DeriveResult viradedi_derive_result(TokenStream input);

// The impl for a parsed definition, or its refusal.
DeriveResult viradedi_derive_impl(const DeriveItem& item);

// One `::core::compile_error! { "text" }` per entry, at the entry's spans; the
// path resolves at the call site.
TokenStream render_compile_error(const DeriveError& error);

}  // namespace zarn_derive
