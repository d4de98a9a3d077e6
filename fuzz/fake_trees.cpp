// In-process token trees as the fake compiler's trees.
#include "fuzz/fake_trees.hpp"

#include <optional>
#include <string>
#include <utility>

namespace zarn_derive::fuzz {

// Rebuilds the trees one by one in their order, calling itself for the contents of a group, so
// nesting is kept and an empty list gives an empty stream.
testing::FStream fake_trees(const std::vector<TokenTree>& trees, uint32_t span) {
  testing::FStream out;
  for (const TokenTree& t : trees) {
    if (t.is_group()) {
      // The delimiter crosses as its bare enum number, as does a literal's kind below, so both
      // sides must number them alike.
      out.push_back(testing::FTree::group(static_cast<uint8_t>(t.group().delimiter()),
                                          fake_trees(t.group().stream().trees(), span), span));
    } else if (t.is_punct()) {
      out.push_back(testing::FTree::punct(t.punct().as_char(), t.punct().spacing() == Spacing::Joint, span));
    } else if (t.is_ident()) {
      out.push_back(testing::FTree::ident(std::string(t.ident().text()), span, t.ident().is_raw()));
    } else {
      const Literal& l = t.literal();
      std::optional<std::string> suffix;
      // Without a suffix the optional stays unset, which is distinct from holding an empty string.
      if (l.suffix_symbol()) suffix.emplace(l.suffix());
      out.push_back(testing::FTree::literal(static_cast<uint8_t>(l.kind()), std::string(l.text()), span,
                                            std::move(suffix), l.hashes()));
    }
  }
  return out;
}

}  // namespace zarn_derive::fuzz
