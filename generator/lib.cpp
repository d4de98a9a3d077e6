// The derive entry and the compile-error form of a refusal.
#include "generator/lib.hpp"

#include <utility>
#include <vector>

#include "syntax/parser.hpp"

namespace zarn_derive {

TokenStream viradedi_derive(TokenStream input) {
  DeriveResult result = viradedi_derive_result(std::move(input));
  if (!result.ok()) return render_compile_error(result.error());
  return std::move(result.value());
}

DeriveResult viradedi_derive_result(TokenStream input) {
  // The derive's trees go when it ends, while the compiler can still take
  // back the streams that their raw leaves hold.
  syntax::TreesScope trees;
  ParseResult<DeriveItem> parsed = parse_derive_item(std::move(input));
  if (!parsed.ok()) return parsed.error();
  return viradedi_derive_impl(parsed.value());
}

TokenStream render_compile_error(const DeriveError& error) {
  std::vector<TokenTree> out;
  out.reserve(error.entries().size() * 8);
  const uintptr_t here = this_thread_mark();
  for (const ErrorEntry& entry : error.entries()) {
    // Spans made on another thread mean nothing here.
    Span start = entry.start;
    Span end = entry.end;
    if (entry.thread != here) {
      start = end = Span::call_site();
    } else {
      // The path stands at the error's start but resolves at the call site,
      // as the impls' paths do: `::core` is then the standard library's
      // whatever the crate's edition (in a 2015 crate, `::core` written there
      // is an item of the crate root) and whatever items it names `core`.
      start = Span::call_site().located_at(start);
    }

    out.emplace_back(Punct::with_span(':', Spacing::Joint, start));
    out.emplace_back(Punct::with_span(':', Spacing::Alone, start));
    out.emplace_back(Ident("core", start));
    out.emplace_back(Punct::with_span(':', Spacing::Joint, start));
    out.emplace_back(Punct::with_span(':', Spacing::Alone, start));
    out.emplace_back(Ident("compile_error", start));
    out.emplace_back(Punct::with_span('!', Spacing::Alone, start));

    Literal message = Literal::string(entry.text);
    message.set_span(end);
    std::vector<TokenTree> inner;
    inner.emplace_back(std::move(message));
    TokenStream body;
    body.extend(std::move(inner));
    Group group(Delimiter::Brace, std::move(body));
    group.set_span(end);
    out.emplace_back(std::move(group));
  }
  TokenStream stream;
  stream.extend(std::move(out));
  return stream;
}

}  // namespace zarn_derive
