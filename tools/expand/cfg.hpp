// `cfg` conditions as the compiler evaluates them, over the configuration that
// `--cfg` options state. A condition on a name that no option mentions is
// undecided: the tool cannot know how the crate is compiled.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/token/token.hpp"

namespace zarn_derive::expand {

enum class Truth { False, True, Undecided };

// The configuration the `--cfg` options give, as rustc takes them: `NAME` sets
// the name, `NAME="value"` the name with that value.
class CfgSet {
 public:
  // Adds one option's argument; false when it is neither form.
  bool add(std::string_view option);

  // The options are the whole configuration, as for a rustc run with exactly
  // them: a name no option mentions is unset rather than undecided.
  void close() { closed_ = true; }

  // `NAME` (no value) or `NAME = "value"`, by rustc's rule: true when an
  // option set exactly that; undecided when no option names NAME and the
  // configuration is not closed.
  Truth holds(const std::string& name, const std::optional<std::string>& value) const;

 private:
  std::set<std::pair<std::string, std::optional<std::string>>> set_;
  std::set<std::string> named_;
  bool closed_ = false;
};

// The value of a `cfg` predicate's tokens (`all(..)`, `any(..)`, `not(..)`,
// `true`, `false`, `NAME`, `NAME = "value"`); undecided for a form the tool
// does not know. A decided `all` or `any` needs no undecided operand to
// decide it (`any(unix, all())` holds).
Truth evaluate(const std::vector<TokenTree>& predicate, const CfgSet& cfg);

}  // namespace zarn_derive::expand
