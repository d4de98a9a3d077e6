#!/usr/bin/env bash
# Runs the fuzz targets (fuzz/), in parallel:
#   source   source text through lexer, parser and generator, seeded with the
#            definitions of the installed crate sources (/usr/share/cargo/registry)
#   bridge   one derive through the run function while the fake compiler
#            answers with changed replies
#
# Usage: scripts/fuzz.sh [-seed=S] [SECONDS] [TARGET...]
#          Random runs of SECONDS each (default 60; both targets by default),
#          from a random seed unless -seed is given. Each starts from the kept
#          corpus (fuzz/corpus/<target>/), the kept regression inputs
#          (fuzz/regressions/<target>/), the registry's definitions (source)
#          and its working corpus from earlier runs (BUILD_DIR/work/corpus/<target>/,
#          where new inputs go); the repository's folders are only read.
#        scripts/fuzz.sh -runs=R [-seed=S] [TARGET...]
#          Reproducible runs, as CI's: R inputs per target (the kept inputs
#          count among them) from seed S (default 1), starting from the
#          repository's folders alone, into a working corpus emptied first
#          (BUILD_DIR/work/fixed/<target>/), with address randomisation off
#          (setarch -R); no registry seeds, no time limit, no corpus reload.
#          The same command on the same commit and machine runs the same
#          inputs, so a fault it reports it reports again.
# A fault stops the target and leaves the input in BUILD_DIR/work/crashes/;
# keep it as fuzz/regressions/<target>/<what it found>, where the replay test
# (ctest, tests/fuzz) checks it from then on.
#
# Environment: BUILD_DIR (default build/fuzz), JOBS (build jobs, default: all
#   cores), SEEDS_MAX (random runs: at most this many registry seeds, default
#   2000; 0: none, all: every one).
# Needs clang with libFuzzer (Debian: clang libclang-rt-14-dev).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build/fuzz}
# The targets run inside the work folder: a relative BUILD_DIR means the caller's.
mkdir -p "$build" && build=$(cd "$build" && pwd)
jobs=${JOBS:-$(nproc)}
seed= runs=
while [ $# -gt 0 ]; do
  case $1 in
    -seed=*) seed=${1#-seed=} ;;
    -runs=*) runs=${1#-runs=} ;;
    *) break ;;
  esac
  shift
done
# libFuzzer takes seed 0 for "pick one at random".
for v in "$seed" "$runs"; do
  [[ -z $v || $v =~ ^[1-9][0-9]*$ ]] || { echo "fuzz: -seed and -runs take a positive number: $v"; exit 2; }
done
seconds=60
if [[ ${1:-} =~ ^[0-9]+$ ]]; then
  [ -z "$runs" ] || { echo "fuzz: -runs and SECONDS exclude each other"; exit 2; }
  seconds=$1
  shift
fi
[ -n "$runs" ] && seed=${seed:-1}
targets=("$@")
for t in "${targets[@]}"; do
  [[ $t == source || $t == bridge ]] || { echo "fuzz: no target $t (source, bridge)"; exit 2; }
done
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
[ -n "$runs" ] && max=0  # the registry differs from machine to machine
if [[ " ${targets[*]} " == *" source "* ]] && [ "$max" != 0 ] && [ -d "$registry" ]; then
  seed_args=()
  [ "$max" = all ] || seed_args=(--max "$max")
  n=$("$build/fuzz/fuzz_seeds" "${seed_args[@]}" "$work/seeds" "$registry")
  echo "fuzz: source: $n seed definitions from $registry"
  extra=("$work/seeds")
fi

# The derive's and the fake compiler's containers keyed by address take other
# paths when addresses move, and libFuzzer keeps an input for a path it has
# not seen: a reproducible run needs the same addresses each time.
launch=()
if [ -n "$runs" ]; then
  if setarch "$(uname -m)" -R true 2>/dev/null; then
    launch=(setarch "$(uname -m)" -R)
  else
    echo "fuzz: cannot turn address randomisation off (setarch -R): runs may differ from one to the next"
  fi
fi

pids=()
for t in "${targets[@]}"; do
  args=(-timeout=10 -print_final_stats=1 -artifact_prefix="$work/crashes/$t-")
  [ -n "$seed" ] && args+=(-seed="$seed")
  [ "$t" = source ] && args+=(-max_len=4096 -dict="$root/fuzz/source.dict")
  if [ -n "$runs" ]; then
    # New inputs go to the first folder: an empty one, so that earlier runs
    # change nothing.
    rm -rf "$work/fixed/$t"
    mkdir -p "$work/fixed/$t"
    args+=(-runs="$runs" -reload=0)
    dirs=("$work/fixed/$t")
    what="$runs inputs from seed $seed"
  else
    mkdir -p "$work/corpus/$t"
    args+=(-max_total_time="$seconds")
    dirs=("$work/corpus/$t")
    what="$seconds s"
  fi
  dirs+=("$root/fuzz/corpus/$t")
  [ -d "$root/fuzz/regressions/$t" ] && dirs+=("$root/fuzz/regressions/$t")
  [ "$t" = source ] && dirs+=("${extra[@]}")
  echo "fuzz: $t: $what, log in $work/$t.log"
  (cd "$work" && "${launch[@]}" "$build/fuzz/fuzz_$t" "${args[@]}" "${dirs[@]}" >"$work/$t.log" 2>&1) &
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
    [ -n "$runs" ] && echo "fuzz: $t: again: BUILD_DIR=$build bash $root/scripts/fuzz.sh -runs=$runs -seed=$seed $t"
  fi
done
exit $failed
