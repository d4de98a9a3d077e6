// The real derive driven through the run function by the fake compiler: it
// succeeds in both dialects, gives every handle back, and sends few requests.
#include <gtest/gtest.h>

#include <iostream>

#include "host/local/local.hpp"
#include "generator/lib.hpp"
#include "tests/host/fake_compiler.hpp"

namespace zarn_derive {
namespace {

using testing::FakeCompiler;
using testing::FStream;
using testing::Req;
using testing::Wire;

struct Case {
  const char* name;
  const char* source;
  const char* output_start;  // how the output begins, as the fake prints it
  int most_requests;         // an upper bound, to notice regressions
  int list_attributes;
};

const Case kCases[] = {
    {"unit", "struct Unit;", "unsafe impl < 'a , > zarn :: Viradedi < 'a > for Unit < > where Self", 20, 0},
    {"single lifetime", "pub struct Wrap<'x>(&'x str);",
     "unsafe impl < 'a , > zarn :: Viradedi < 'a > for Wrap < 'static , > where", 30, 0},
    {"type parameters", "#[derive(Clone)] struct Pair<'x, T: Clone, U = u8> { a: &'x T, b: U }",
     "unsafe impl < 'a , T : Clone , U > zarn :: Viradedi < 'a > for Pair < 'static , T , U >", 35, 1},
    {"manual proof", "#[zarn(prove_covariance_manually)] enum E<'x, T> { A(&'x str), B { t: T, n: u8 }, C }",
     "unsafe impl < 'a , T > zarn :: Viradedi < 'a > for E < 'static , T >", 65, 1},
    {"refused", "struct Two<'x, 'y>(&'x u8, &'y u8);", ":: core :: compile_error", 5, 0},
    // Each list-form attribute is copied once, for the runtime's path and the
    // manual proof alike.
    {"runtime path", "#[zarn(crate = \"::z\")] #[zarn(prove_covariance_manually)] struct W<'x, T>(&'x T);",
     "unsafe impl < 'a , T > :: z :: Viradedi < 'a > for W < 'static , T >", 60, 2},
    {"runtime path without lifetime", "#[derive(Clone)] #[zarn(crate = \"z\")] struct U<T>(T);",
     "unsafe impl < 'a , T > z :: Viradedi < 'a > for U < T >", 30, 1},
};

class DeriveRequests : public ::testing::TestWithParam<Wire> {};

TEST_P(DeriveRequests, SucceedWithEveryHandleGivenBackAndFewRequests) {
  for (const Case& c : kCases) {
    FakeCompiler fake(GetParam());
    uint32_t span = 1000;
    FStream input = testing::fake_trees(local::lex(c.source), span);
    testing::Outcome out = fake.run(&viradedi_derive, input);
    ASSERT_TRUE(out.ok) << c.name << ": " << out.message;
    std::string printed = testing::print(out.output_trees);
    EXPECT_EQ(printed.rfind(c.output_start, 0), 0u) << c.name << ": " << printed;
    // Only a list-form attribute of the item is copied (to look inside it).
    EXPECT_LE(fake.count(Req::Clone), c.list_attributes) << c.name;
    EXPECT_LE(fake.total(), c.most_requests) << c.name;
    std::cout << "[ requests ] " << c.name << ": " << fake.total() << " (into_trees "
              << fake.count(Req::IntoTrees) << ", concat_trees " << fake.count(Req::ConcatTrees)
              << ", concat_streams " << fake.count(Req::ConcatStreams) << ", resolved_at "
              << fake.count(Req::ResolvedAt) << ")\n";
  }
}

INSTANTIATE_TEST_SUITE_P(Both, DeriveRequests, ::testing::Values(Wire::Flat, Wire::Grouped),
                         testing::wire_name);

}  // namespace
}  // namespace zarn_derive
