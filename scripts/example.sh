#!/usr/bin/env bash
# The main job: builds the plug-in for the installed rustc and builds and runs
# the example Cargo workspace with it (stable; pass +nightly to use nightly).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root/cargo"
cargo ${1:-} build --offline
cargo ${1:-} run --offline
