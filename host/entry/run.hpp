// The client entry: the run function that the compiler calls once per use of
// the derive, with the bridge configuration it passes by value.
#pragma once

#include <cstdint>

#include "host/bridge/buffer.hpp"
#include "host/token/token.hpp"

namespace zarn_derive {

using DeriveFn = TokenStream (*)(TokenStream input);

// Runs one derive invocation: unpacks the input, connects this thread's bridge,
// calls `derive`, and returns the buffer holding the success or panic reply.
// Never lets an exception escape.
Buffer run_client(BridgeConfig config, DeriveFn derive) noexcept;

}  // namespace zarn_derive
