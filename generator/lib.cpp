// The derive entry and the compile-error form of a refusal.
#include "generator/lib.hpp"

#include <string_view>
#include <vector>

#include "syntax/parser.hpp"

namespace zarn_derive {

TokenStream viradedi_derive(TokenStream input) {
  DeriveResult result = viradedi_derive_result(static_cast<TokenStream&&>(input));
  if (!result.ok()) return render_compile_error(result.error());
  return static_cast<TokenStream&&>(result.value());
}

DeriveResult viradedi_derive_result(TokenStream input) {
  // The derive's trees go when it ends, while the compiler can still take
  // back the streams that their raw leaves hold.
  syntax::TreesScope trees;
  ParseResult<DeriveItem> parsed = parse_derive_item(static_cast<TokenStream&&>(input));
  if (!parsed.ok()) return parsed.error();
  return viradedi_derive_impl(parsed.value());
}

namespace {

// The path in front of each refusal, `::core::compile_error!`: punctuation,
// or an identifier where `ident` is set.
struct PathPiece {
  char punct;
  Spacing spacing;
  std::string_view ident;
};

constexpr PathPiece kCompileErrorPath[] = {
    {':', Spacing::Joint, {}}, {':', Spacing::Alone, {}}, {0, Spacing::Alone, "core"},
    {':', Spacing::Joint, {}}, {':', Spacing::Alone, {}}, {0, Spacing::Alone, "compile_error"},
    {'!', Spacing::Alone, {}},
};

}  // namespace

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
    for (const PathPiece& piece : kCompileErrorPath) {
      out.push_back(piece.punct == 0 ? TokenTree(Ident::known(piece.ident, start))
                                : TokenTree(Punct::from_checked(piece.punct, piece.spacing, start)));
    }
    // The group goes in first; its message is appended to its stream there.
    Literal message = Literal::string(entry.text);
    message.set_span(end);
    out.push_back(Group(Delimiter::Brace, TokenStream(), end));
    out.back().group().stream_mut().extend(TokenTree(message));
  }
  TokenStream stream;
  stream.extend(static_cast<std::vector<TokenTree>&&>(out));
  return stream;
}

}  // namespace zarn_derive
