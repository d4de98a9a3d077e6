// The Cargo package's entry, `zarn_engine_run`, as the adapter calls it: in
// the flat dialect whatever the process selected before, and on a deep stack
// of its own, so that a thread with little stack left takes every depth up to
// the parser's count of levels.
#include <gtest/gtest.h>

#include <string>

#include "host/bridge/dialect.hpp"
#include "host/local/local.hpp"
#include "syntax/cursor.hpp"
#include "tests/host/fake_compiler.hpp"
#include "tests/support/deep.hpp"

extern "C" zarn_derive::Buffer zarn_engine_run(zarn_derive::BridgeConfig config) noexcept;

namespace zarn_derive {
namespace {

using testing::FakeCompiler;
using testing::FStream;
using testing::Outcome;
using testing::Wire;

constexpr std::size_t kMiB = std::size_t{1} << 20;

// The printed output of the Cargo entry on `source`, with the fake compiler
// speaking the flat dialect and the process set to `before` when it starts.
std::string cargo_derive(const std::string& source, const bridge::Dialect& before) {
  FakeCompiler fake(Wire::Flat);
  uint32_t span = 1000;
  FStream input = testing::fake_trees(local::lex(source), span);
  bridge::select_dialect(before);
  Outcome out = fake.run_entry(&zarn_engine_run, input);
  if (!out.ok) return "panic: " + out.message;
  return testing::print(out.output_trees);
}

TEST(CargoEntry, SpeaksTheFlatDialectWhateverWasSelectedBefore) {
  for (const bridge::Dialect* before : {&bridge::kGroupedDialect, &bridge::kFlatDialect}) {
    std::string printed = cargo_derive("pub struct Wrap<'x>(&'x str);", *before);
    EXPECT_EQ(printed.rfind("unsafe impl < 'a , > zarn :: Viradedi < 'a > for Wrap < 'static , >", 0), 0u)
        << printed;
  }
}

// Field types nested `levels` deep in `Option`.
std::string options(std::size_t levels) {
  return "struct S<'x> { v: " + testing::repeat("Option<", levels) + "&'x u8" + testing::repeat(">", levels) +
         " }";
}

TEST(CargoEntry, TakesEveryDepthUpToTheCountOnAThreadWithLittleStack) {
  // A quarter of the count of Options needs several times the thread's
  // stack; one level more than the count is refused at the count.
  std::string deep, too_deep;
  testing::run_on_stack(syntax::kNestingReserve + kMiB, [&] {
    deep = cargo_derive(options(syntax::kMaxNesting / 4), bridge::kFlatDialect);
    too_deep = cargo_derive(options(syntax::kMaxNesting), bridge::kFlatDialect);
  });
  EXPECT_EQ(deep.rfind("unsafe impl < 'a , > zarn :: Viradedi < 'a > for S < 'static , >", 0), 0u)
      << deep.substr(0, 200);
  // `&'x u8` is the level past the count: the last `Option` is the count.
  std::string refusal = "\"nesting too deep: more than " + std::to_string(syntax::kMaxNesting) + " levels\"";
  EXPECT_EQ(too_deep, ":: core :: compile_error ! {" + refusal + "}")
      << too_deep.substr(0, 200);
}

}  // namespace
}  // namespace zarn_derive
