#!/usr/bin/env bash
# The parallel front end and determinism: a crate of a few thousand derives of
# every form is expanded (-Zunpretty=expanded) by nightly rustc with
# -Zthreads=8 several times; every expansion must be byte-identical to the
# others and to one with -Zthreads=1, and the crate must type-check with
# -Zthreads=8. Build caches and remote builds rely on the same input giving
# the same output.
#
# Usage: e2e/determinism.sh [RUSTC]   (default: rustup's nightly; without one
#   the check is skipped, except in CI, CI=true, where it fails)
# Environment: E2E_BUILD_DIR (the CMake tree with a plug-in for this rustc, as
#   for e2e/run.sh; default build/e2e, configured for this rustc when it does
#   not exist), JOBS (default: all cores), DETERMINISM_ITEMS (derives, default
#   3000), DETERMINISM_RUNS (runs with -Zthreads=8, default 4).
# Ends with "determinism: passed ..." or "determinism: FAILED: ..."; exits
# non-zero on failure.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
jobs=${JOBS:-$(nproc)}
items=${DETERMINISM_ITEMS:-3000}
runs=${DETERMINISM_RUNS:-4}
bd=${E2E_BUILD_DIR:-$root/build/e2e}
fail() {
  echo "determinism: FAILED: $*"
  exit 1
}

rustc=${1:-}
if [ -z "$rustc" ]; then
  rustc=$(rustup which --toolchain nightly rustc 2>/dev/null) || rustc=""
  if [ -z "$rustc" ]; then
    [ "${CI:-}" = true ] && fail "no nightly rustc"
    echo "determinism: no nightly rustc, skipped"
    exit 0
  fi
fi
release=$("$rustc" -vV | sed -n 's/^release: //p')
[ -n "$release" ] || fail "$rustc: cannot read its release"

# The plug-in for this rustc, from the tree the end-to-end suite uses.
if [ ! -f "$bd/CMakeCache.txt" ]; then
  mkdir -p "$bd"
  cmake -S "$root" -B "$bd" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZARN_TESTS=OFF -DZARN_BENCH=OFF \
    -DZARN_PLUGIN=ON -DZARN_SANITIZE=OFF "-DZARN_RUSTC=$rustc" >"$bd/determinism-configure.log" 2>&1 ||
    fail "configuring the plug-in (see $bd/determinism-configure.log)"
fi
cmake --build "$bd" --target zarn_derive -j "$jobs" >"$bd/determinism-build.log" 2>&1 ||
  fail "building the plug-in (see $bd/determinism-build.log)"
plugin="$bd/plugin/$release"
[ -f "$plugin/libzarn_derive.so" ] || fail "$bd builds no plug-in for rustc $release"

work="$bd/e2e/determinism-$release"
rm -rf "$work"
mkdir -p "$work"
cd "$work"
"$rustc" --edition 2021 --crate-type rlib --crate-name zarn "$root/cargo/zarn/src/lib.rs" \
  --cfg zarn_diagnostic_namespace --extern "zarn_derive=$plugin/libzarn_derive.so" -o libzarn.rlib ||
  fail "the runtime crate cargo/zarn"

# The crate: every form of impl, and types that share names of parameters
# and lifetimes, in turn.
{
  echo '#![allow(dead_code)]'
  echo 'use zarn_derive::Viradedi;'
  for ((i = 0; i < items; i++)); do
    case $((i % 8)) in
      0) echo "#[derive(Viradedi)] pub struct S$i;" ;;
      1) echo "#[derive(Viradedi)] pub struct P$i<T: Clone, U = u8> where T: Copy { a: T, b: (U, [u8; 4]) }" ;;
      2) echo "#[derive(Viradedi)] pub struct W$i<'x>(pub &'x str, Option<&'x u8>);" ;;
      3) echo "#[derive(Viradedi)] #[zarn(prove_covariance_manually)] pub enum E$i<'a, T: 'a> { A(&'a T), B { x: Vec<&'a T>, y: u32 }, C }" ;;
      4) echo "#[derive(Viradedi)] #[zarn(prove_covariance_manually)] pub struct M$i<'a, T> { v: Vec<T>, s: &'a str, n: [Option<&'a T>; 2] }" ;;
      5) echo "#[derive(Viradedi, Clone, Copy)] pub union U$i { a: u32, b: f32 }" ;;
      6) echo "#[derive(Viradedi)] pub enum D$i { A = 1, B = 2 }" ;;
      7) echo "#[derive(Viradedi)] pub struct G$i<'a, const N: usize> where [u8; N]: Sized { r: &'a [u8; N] }" ;;
    esac
  done
} >derives.rs

flags=(--edition 2021 --crate-type lib --crate-name derives -L "dependency=$plugin"
  --extern "zarn_derive=$plugin/libzarn_derive.so" --extern zarn=libzarn.rlib)
expand() {  # threads output
  "$rustc" "${flags[@]}" -Zthreads="$1" -Zunpretty=expanded derives.rs >"$2" 2>"$2.log" ||
    fail "expansion with -Zthreads=$1: $(head -n 20 "$2.log")"
}

expand 1 one.rs
impls=$(grep -c "^unsafe impl.* zarn::Viradedi<'[a-z0-9_]*> for " one.rs) || impls=0
[ "$impls" -eq "$items" ] || fail "the expansion holds $impls impls of Viradedi, not $items"
for ((r = 1; r <= runs; r++)); do
  expand 8 "eight-$r.rs"
  cmp -s one.rs "eight-$r.rs" || fail "-Zthreads=8 run $r differs from -Zthreads=1: $(diff one.rs "eight-$r.rs" | head -n 10)"
done
"$rustc" "${flags[@]}" -Zthreads=8 --emit metadata -o derives.rmeta derives.rs >check.log 2>&1 ||
  fail "type check with -Zthreads=8: $(head -n 20 check.log)"
if grep -q -e "internal compiler error" -e "the compiler unexpectedly panicked" ./*.log; then
  fail "internal compiler error"
fi
echo "determinism: passed ($items derives, $runs runs with -Zthreads=8 equal to -Zthreads=1, $(wc -c <one.rs) bytes)"
