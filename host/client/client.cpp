// The compiler-backed backend: token operations as bridge requests.
#include "host/client/client.hpp"

namespace zarn_derive::client {

namespace {
[[noreturn]] void outside() { panic("procedural macro API is used outside of a procedural macro"); }
}  // namespace

bool connected() { return false; }
Span call_site() { outside(); }
uint32_t from_str(std::string_view) { outside(); }
std::string to_string(uint32_t) { outside(); }
uint32_t clone(uint32_t) { outside(); }
void drop(uint32_t) noexcept {}
uint32_t from_tree(TokenTree) { outside(); }
uint32_t concat_trees(uint32_t, std::vector<TokenTree>) { outside(); }
uint32_t concat_streams(uint32_t, const std::vector<uint32_t>&) { outside(); }
std::vector<TokenTree> into_trees(uint32_t) { outside(); }
Span resolved_at(Span, Span) { outside(); }
std::string span_debug(Span) { outside(); }
std::optional<std::string> check_ident(std::string_view) { outside(); }
Literal literal_from_str(std::string_view) { outside(); }

}  // namespace zarn_derive::client
