// The fake compiler itself: it must catch the plug-in's misuse of handles,
// spans and buffers, or the bridge tests would pass on faulty code.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "host/bridge/bridge.hpp"
#include "host/client/client.hpp"
#include "tests/host/fake_compiler.hpp"

namespace zarn_derive {
namespace {

using testing::Bytes;
using testing::FakeCompiler;
using testing::FTree;
using testing::Req;
using testing::Wire;

void use_after_release() {
  FakeCompiler fake(Wire::Flat);
  FakeCompiler::Session session(fake);
  uint32_t h = fake.add_stream({FTree::ident("a", 2)});
  client::drop(h);
  try {
    client::clone(h);
  } catch (const Panic&) {
  }
}

void never_given_back() {
  FakeCompiler fake(Wire::Flat);
  fake.run(+[](TokenStream in) -> TokenStream {
             client::clone(in.borrow_handle());  // a copy nobody owns
             return in;
           },
           {FTree::ident("a", 2)});
}

void zero_span_sent() {
  FakeCompiler fake(Wire::Grouped);
  FakeCompiler::Session session(fake);
  // Raw bytes with a zero span, written past the plug-in's own checks.
  bridge::Request r(bridge::Op::SpanDebug);
  bridge::put_u32(r.args(), 0);
  try {
    r.send();
  } catch (const Panic&) {
  }
}

void buffer_leaked() {
  FakeCompiler fake(Wire::Flat);
  Buffer b = fake.make_buffer({1, 2, 3});
  (void)b;
}

TEST(FakeCompilerChecks, ReportsMisuse) {
  EXPECT_NONFATAL_FAILURE(use_after_release(), "used after release");
  EXPECT_NONFATAL_FAILURE(never_given_back(), "never given back");
  EXPECT_NONFATAL_FAILURE(zero_span_sent(), "malformed request: span 0");
  EXPECT_NONFATAL_FAILURE(buffer_leaked(), "never dropped");
}

TEST(FakeCompilerChecks, AnswersAFlatRequestSentToAGroupedCompilerAsMalformed) {
  EXPECT_NONFATAL_FAILURE(
      {
        FakeCompiler fake(Wire::Grouped);
        FakeCompiler::Session session(fake);
        bridge::select_dialect(bridge::kFlatDialect);  // the fake puts it back
        try {
          TokenStream::from_str("a");
        } catch (const Panic&) {
        }
      },
      "malformed request");
}

}  // namespace
}  // namespace zarn_derive
