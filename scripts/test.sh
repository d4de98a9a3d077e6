#!/usr/bin/env bash
# Runs every test: unit and fake-compiler tests (ctest), then the end-to-end
# suite on the real compiler for every rustc on this machine, the determinism
# check of nightly's parallel front end, then the runtime crate's doc tests
# through cargo, then the end-to-end suite and the Cargo checks through the
# Cargo package (e2e/cargo.sh). One tree builds the engine once, the tests, the
# tools and one plug-in per compiler; the end-to-end suite and the determinism
# check run from that tree.
# Environment: BUILD_DIR (default build/test), ZARN_WERROR (default ON),
# JOBS (default: all cores), CI (true: every expected compiler must run).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build/test}
jobs=${JOBS:-$(nproc)}

# The compilers the end-to-end suite will run on; e2e/run.sh reports the
# missing ones.
. "$root/e2e/toolchains.sh"
e2e_toolchains >/dev/null
if [ ${#E2E_RUSTCS[@]} -gt 0 ]; then
  plugin=(-DZARN_PLUGIN=ON "-DZARN_RUSTC=$(IFS=';' && echo "${E2E_RUSTCS[*]}")")
else
  plugin=(-DZARN_PLUGIN=OFF)
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZARN_WERROR="${ZARN_WERROR:-ON}" -DZARN_BENCH=ON -DZARN_SANITIZE=OFF "${plugin[@]}"
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" -j "$jobs" --output-on-failure

E2E_BUILD_DIR="$build" bash "$root/e2e/run.sh"
E2E_BUILD_DIR="$build" bash "$root/e2e/determinism.sh"

# The examples in the runtime's documentation compile and run.
(cd "$root" && CARGO_TARGET_DIR="$build/cargo" cargo test --doc --offline -p zarn)

EXPAND_TOOL="$build/tools/expand" bash "$root/e2e/cargo.sh"
