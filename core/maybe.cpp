/*
 * Keeps the panic for reading an empty Maybe out of the template's accessors.
 */
#include "core/maybe.hpp"

#include "host/panic.hpp"

namespace zarn_derive {

void panic_empty_maybe() { panic("called `value` on an empty Maybe"); }

}  // namespace zarn_derive
