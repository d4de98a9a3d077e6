#!/usr/bin/env bash
# Runs every test: unit and fake-compiler tests (ctest), then the end-to-end
# suite on the real compiler for every rustc on this machine, then the runtime
# crate's doc tests through cargo.
# Environment: BUILD_DIR (default build/test), ZARN_WERROR (default ON),
# JOBS (default: all cores).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build/test}
jobs=${JOBS:-$(nproc)}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZARN_WERROR="${ZARN_WERROR:-ON}" -DZARN_BENCH=ON
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" -j "$jobs" --output-on-failure

bash "$root/e2e/run.sh"

# The examples in the runtime's documentation compile and run.
(cd "$root/cargo" && cargo test --doc --offline -p zarn)
