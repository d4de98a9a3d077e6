// In-process token trees as the fake compiler's trees, for handing text lexed
// in-process to a run through the fake compiler.
#pragma once

#include <cstdint>
#include <vector>

#include "host/token/token.hpp"
#include "tests/host/fake_compiler.hpp"

namespace zarn_derive::fuzz {

// The same trees on the fake compiler's side, every span `span`.
testing::FStream fake_trees(const std::vector<TokenTree>& trees, uint32_t span);

}  // namespace zarn_derive::fuzz
