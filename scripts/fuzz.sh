#!/usr/bin/env bash
# Runs the fuzz targets (fuzz/), each for as long as asked, in parallel:
#   source   source text through lexer, parser and generator, seeded with the
#            definitions of the installed crate sources (/usr/share/cargo/registry)
#   bridge   one derive through the run function while the fake compiler
#            answers with changed replies
# Each starts from the kept corpus (fuzz/corpus/<target>/), the kept
# regression inputs (fuzz/regressions/<target>/) and its working corpus from
# earlier runs (BUILD_DIR/work/corpus/<target>/, where new inputs go); the
# repository's folders are only read. A fault stops the target and leaves the
# input in BUILD_DIR/work/crashes/; keep it as fuzz/regressions/<target>/<what
# it found>, where the replay test (ctest, tests/fuzz) checks it from then on.
#
# Usage: scripts/fuzz.sh [SECONDS] [TARGET...]   (default: 60 seconds, both targets)
# Environment: BUILD_DIR (default build/fuzz), JOBS (build jobs, default: all
#   cores), SEEDS_MAX (at most this many registry seeds, default 2000; 0: none,
#   all: every one).
# Needs clang with libFuzzer (Debian: clang libclang-rt-14-dev).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build/fuzz}
# The targets run inside the work folder: a relative BUILD_DIR means the caller's.
mkdir -p "$build" && build=$(cd "$build" && pwd)
jobs=${JOBS:-$(nproc)}
seconds=${1:-60}
[ $# -gt 0 ] && shift
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(source bridge)
registry=/usr/share/cargo/registry
work="$build/work"

if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz: clang++ not found (apt-get install clang libclang-rt-14-dev)"
  exit 1
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZARN_FUZZ=ON -DZARN_TESTS=ON -DZARN_PLUGIN=OFF -DZARN_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target fuzz_seeds "${targets[@]/#/fuzz_}"

mkdir -p "$work/crashes"
rm -rf "$work/seeds"
extra=()
max=${SEEDS_MAX:-2000}
if [[ " ${targets[*]} " == *" source "* ]] && [ "$max" != 0 ] && [ -d "$registry" ]; then
  seed_args=()
  [ "$max" = all ] || seed_args=(--max "$max")
  n=$("$build/fuzz/fuzz_seeds" "${seed_args[@]}" "$work/seeds" "$registry")
  echo "fuzz: source: $n seed definitions from $registry"
  extra=("$work/seeds")
fi

pids=()
for t in "${targets[@]}"; do
  mkdir -p "$work/corpus/$t"
  args=(-max_total_time="$seconds" -timeout=10 -print_final_stats=1 -artifact_prefix="$work/crashes/$t-")
  [ "$t" = source ] && args+=(-max_len=4096 -dict="$root/fuzz/source.dict")
  dirs=("$work/corpus/$t" "$root/fuzz/corpus/$t")
  [ -d "$root/fuzz/regressions/$t" ] && dirs+=("$root/fuzz/regressions/$t")
  [ "$t" = source ] && dirs+=("${extra[@]}")
  echo "fuzz: $t: $seconds s, log in $work/$t.log"
  (cd "$work" && "$build/fuzz/fuzz_$t" "${args[@]}" "${dirs[@]}" >"$work/$t.log" 2>&1) &
  pids+=($!)
done

failed=0
for i in "${!pids[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then
    echo "fuzz: $t: $(grep -o 'stat::number_of_executed_units: [0-9]*' "$work/$t.log" | sed 's/.*: //') inputs, no fault"
  else
    failed=1
    echo "fuzz: $t: FAULT"
    grep -E '^(fault:|==[0-9]+==ERROR|SUMMARY)' "$work/$t.log" | head -n 5
    grep -o "Test unit written to .*" "$work/$t.log" | sed "s/^/fuzz: $t: /"
  fi
done
exit $failed
