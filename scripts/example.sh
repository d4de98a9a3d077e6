#!/usr/bin/env bash
# The main job: builds and runs the example Cargo workspace (cargo/app, which
# derives zarn::Viradedi), with the derive package zarn_derive compiling its
# C++ engine in its build script. Stable by default; pass +nightly (or any
# rustup toolchain) to use another.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
cargo ${1:-} build --offline
cargo ${1:-} run --offline
