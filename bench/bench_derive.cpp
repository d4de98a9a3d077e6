// In-process quick loop (Google Benchmark): parse and generate a few typical
// definitions on the in-process token model. No compiler is involved, so it
// misses the bridge and the compiler's answers; bench/derive_bench.py measures
// the derive inside rustc.
#include <benchmark/benchmark.h>

#include "generator/lib.hpp"
#include "syntax/parser.hpp"

namespace {

using zarn_derive::TokenStream;

const char* const kDefinitions[] = {
    // 0: no lifetime parameter
    "#[derive(Viradedi)] pub struct Point { pub x: f64, pub y: f64 }",
    // 1: one lifetime parameter, the plain proof by the compiler
    "#[derive(Viradedi)] pub struct Line<'a, T: Clone = u8> { pub name: &'a str, pub data: "
    "Vec<T>, count: usize }",
    // 2: the manual covariance proof over an enum
    "#[derive(Viradedi)] #[zarn(prove_covariance_manually)] pub enum Node<'a, K, V> { Leaf { "
    "key: &'a K, value: Option<V> }, Branch(Box<[u8]>, std::borrow::Cow<'a, str>, Vec<(K, V)>), "
    "Empty }",
};

void BM_ParseAndGenerate(benchmark::State& state) {
  const TokenStream input = TokenStream::from_str(kDefinitions[state.range(0)]);
  for (auto _ : state) {
    TokenStream out = zarn_derive::viradedi_derive(input);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_ParseAndGenerate)->DenseRange(0, 2);

void BM_Parse(benchmark::State& state) {
  const TokenStream input = TokenStream::from_str(kDefinitions[state.range(0)]);
  for (auto _ : state) {
    // Each parse's tree goes at the end of the iteration, as a derive's does.
    zarn_derive::syntax::TreesScope trees;
    auto item = zarn_derive::parse_derive_item(input);
    benchmark::DoNotOptimize(item);
  }
}
BENCHMARK(BM_Parse)->DenseRange(0, 2);

}  // namespace
