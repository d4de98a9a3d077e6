// The direct plug-in's run function: the client entry wrapped around the derive
// entry, speaking the compiler's dialect (ZARN_PLUGIN_DIALECT names its table).
// Nothing in it throws: `run_client` answers every panic with a panic reply.
#include "generator/lib.hpp"
#include "host/bridge/buffer.hpp"
#include "host/bridge/dialect.hpp"
#include "host/entry/run.hpp"

#ifndef ZARN_PLUGIN_DIALECT
#error "ZARN_PLUGIN_DIALECT must name the compiler's dialect table (kFlatDialect or kGroupedDialect)"
#endif

namespace zarn_derive {

extern "C" Buffer expand1(BridgeConfig config) noexcept {
  bridge::select_dialect(bridge::ZARN_PLUGIN_DIALECT);
  return run_client(config, &viradedi_derive);
}

}  // namespace zarn_derive
