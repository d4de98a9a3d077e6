// The compiler-backed backend: token operations as bridge requests.
// Every function here panics with "procedural macro API is used outside of a
// procedural macro" when this thread runs no invocation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/token/token.hpp"

namespace zarn_derive::client {

// True when this thread's bridge slot holds a bridge.
bool connected();
Span call_site();

// Stream handles: 0 stands for the empty stream (no handle) where optional.
uint32_t from_str(std::string_view text);  // throws LexError
std::string to_string(uint32_t handle);     // borrows
uint32_t clone(uint32_t handle);            // borrows
void drop(uint32_t handle) noexcept;        // consumes; never throws
uint32_t from_tree(TokenTree tree);
// Consume `base` (0: none) and the handles inside the trees.
uint32_t concat_trees(uint32_t base, std::vector<TokenTree> trees);
uint32_t concat_streams(uint32_t base, const std::vector<uint32_t>& streams);
std::vector<TokenTree> into_trees(uint32_t handle);  // consumes

Span resolved_at(Span location, Span resolution);
std::string span_debug(Span span);
// Identifier check of non-ASCII text: the text to use, or nothing.
std::optional<std::string> check_ident(std::string_view text);
Literal literal_from_str(std::string_view text);  // throws LexError

}  // namespace zarn_derive::client
