#!/usr/bin/env bash
# End-to-end cases on real compilers. It builds, in one CMake tree, the engine
# once and one plug-in per compiler, compiles for every compiler the runtime
# crate cargo/zarn (with that compiler's plug-in as its zarn_derive), and then
# runs, in parallel:
#   e2e/pass/*.rs    compile with the plug-in and run; must exit 0; so must
#                    the cases that e2e/deep.sh generates (deep_*)
#   e2e/fail/*.rs    must fail to compile with exactly the diagnostics that the
#                    file's `//~` comments list, in order (so must the case
#                    past the derive's limit of nesting that e2e/deep.sh
#                    generates, on the stack its first line names):
#                      //~ ERROR <line>:<col>: <message>
#                          an `error: <message>` (or `error[Ennnn]: <message>`)
#                          whose location is <line>:<col> of the case file
#                      //~ HELP <text>
#                          a `= help: <text>` line of the error above it;
#                          `//~ HELP ... <text>` matches the end of the line only;
#                          a case without HELP lines does not compare helps
#   e2e/expand/*.rs  the expansion (`-Zunpretty=expanded`, on stable through
#                    RUSTC_BOOTSTRAP=1) must equal e2e/expand/<name>.expanded,
#                    compared with runs of blanks and line breaks taken as one
#                    blank and the injected prelude lines left out
#   tool/<name>      (stable only) for every e2e/pass/<name>.rs, the impls that
#                    the expand tool prints must be the impls the compiler
#                    received (e2e/expand_check.py); files whose derives are
#                    out of the tool's sight are listed as skipped, with why
# No compile may show an internal-compiler-error banner. A case is compiled
# with edition 2021, or with the one its line `// edition: NNNN` names; a line
# that names several (`// edition: 2015 2018 2024`) makes one case of the file
# per edition, named NAME@EDITION. It gets the runtime crate as `zarn`, or
# under the name its line `// runtime: NAME` gives (`--extern NAME=...`, and
# no crate named `zarn`).
#
# Usage: e2e/run.sh [TOOLCHAIN...]
#   TOOLCHAIN: stable | nightly (rustup's) | system (/usr/bin/rustc, e.g.
#   Debian's rustc-web) | a path to a rustc. Default: each of the three that is
#   installed; in CI (CI=true) all three must be.
# Environment: JOBS (default: all cores), E2E_BUILD_DIR (the CMake tree; default
#   build/e2e; an existing tree keeps its settings, scripts/test.sh passes its
#   own), ZARN_WERROR (default OFF for a new tree), E2E_FILTER (run only cases
#   whose kind/name contains this text).
# Ends with the line "N passed, N failed"; exits non-zero on any failure, and
# when no case ran.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
. "$here/cases.sh"

ice_banner() {
  grep -q -e "internal compiler error" -e "the compiler unexpectedly panicked" "$@"
}

# Strips the prelude that the compiler injects and the comment lines that it
# copies from the source, and folds all white space.
normalize_expansion() {
  grep -v -E -e '^(#!\[feature\(prelude_import\)\]|extern crate std;|#\[prelude_import\]|use std::prelude::rust_20[0-9]+::\*;|#\[macro_use\])$' \
    -e '^[[:space:]]*//' |
    tr -s ' \t\n' '   ' | sed -e 's/^ //' -e 's/ $//'
}

# The errors of a human-readable diagnostic listing, one per line:
# "ERROR <line>:<col>: <message>" and "HELP <text>" for the helps of an error.
diagnostics() {
  awk '
    function flush() { if (pending) { print "ERROR ?:?: " msg; pending = 0 } }
    /^error: aborting due to/ { flush(); inerr = 0; next }
    /^error(\[E[0-9]+\])?: / {
      flush()
      msg = $0; sub(/^error(\[E[0-9]+\])?: /, "", msg)
      pending = 1; inerr = 1; next
    }
    /^(warning|note|help)(\[[A-Za-z0-9_]+\])?: / { flush(); inerr = 0; next }
    pending && /^ *--> / {
      loc = $0; sub(/^ *--> /, "", loc)
      n = split(loc, part, ":")
      print "ERROR " part[n - 1] ":" part[n] ": " msg
      pending = 0; next
    }
    inerr && /^ *= help: / { flush(); t = $0; sub(/^ *= help: /, "", t); print "HELP " t }
    END { flush() }
  ' "$1"
}

check_annotations() {  # expected actual -> 0 when they agree
  local expected=$1 actual=$2 e a
  local -a exp act
  mapfile -t exp <"$expected"
  mapfile -t act <"$actual"
  [ ${#exp[@]} -eq ${#act[@]} ] || return 1
  for i in "${!exp[@]}"; do
    e=${exp[$i]}
    a=${act[$i]}
    if [[ $e == "HELP ... "* ]]; then
      [[ $a == "HELP "* && $a == *"${e#HELP ... }" ]] || return 1
    else
      [[ $a == "$e" ]] || return 1
    fi
  done
}

# Pass cases the expand tool cannot be checked on, with the reason.
declare -A tool_skip=(
  [macro_items]="its definitions are written by macro_rules expansions, which the expand tool does not see"
  [macro_fragments]="its definitions are written by macro_rules expansions, which the expand tool does not see"
)

# One case: writes <results>/<label>.<kind>.<name>.pass or .fail (the log);
# a case of one of several editions is named NAME@EDITION.
run_case() {
  local label rustc bd release kind file edition
  IFS=$'\t' read -r label rustc bd release kind file edition <<<"$1"
  local name case_name
  name=$(basename "$file" .rs)
  case_name=$name${edition:+@$edition}
  [ -n "$edition" ] || edition=$(case_editions "$file")
  local plugin="$bd/plugin/$release" runs="$bd/e2e/$label"
  local work="$runs/work/$kind-$case_name"
  local result="$runs/results/$kind.$case_name"
  rm -rf "$work"
  mkdir -p "$work"
  local runtime
  runtime=$(sed -n 's|^// runtime: \([A-Za-z_][A-Za-z0-9_]*\)$|\1|p' "$file" | head -n1)
  # zarn depends on zarn_derive: the compiler finds a dependency of a
  # dependency on the search path, not through --extern.
  local -a flags=(--edition "$edition" --color never --crate-name "$name" -L "dependency=$plugin"
    --extern "zarn_derive=$plugin/libzarn_derive.so" --extern "${runtime:-zarn}=$runs/libzarn.rlib")
  local log="$work/log" ok=1 rc
  cd "$work" || return
  export RUSTC_ICE=0
  case $kind in
    pass)
      "$rustc" "${flags[@]}" "$file" -o "$work/$name" >"$work/out" 2>&1
      rc=$?
      cat "$work/out" >>"$log"
      if [ $rc -ne 0 ]; then
        echo "compile failed (exit $rc)" >>"$log"
        ok=0
      else
        "$work/$name" >>"$log" 2>&1
        rc=$?
        [ $rc -eq 0 ] || { echo "run failed (exit $rc)" >>"$log"; ok=0; }
      fi
      ;;
    fail)
      # A case whose first line names a stack (RUST_MIN_STACK) is compiled on it.
      local stack
      stack=$(sed -n '1s|^// RUST_MIN_STACK=\([0-9][0-9]*\) .*|\1|p' "$file")
      local -a compiler=("$rustc")
      [ -z "$stack" ] || compiler=(env "RUST_MIN_STACK=$stack" "$rustc")
      "${compiler[@]}" "${flags[@]}" --emit metadata "$file" -o "$work/$name.rmeta" >"$work/out" 2>&1
      rc=$?
      cat "$work/out" >>"$log"
      grep -o '//~ .*' "$file" | sed 's|^//~ ||' >"$work/expected"
      if grep -q '^HELP ' "$work/expected"; then
        diagnostics "$work/out" >"$work/actual"
      else
        diagnostics "$work/out" | grep -v '^HELP ' >"$work/actual"
      fi
      if [ ! -s "$work/expected" ]; then
        echo "the case lists no //~ diagnostics" >>"$log"
        ok=0
      elif [ $rc -eq 0 ]; then
        echo "compiled, but must fail" >>"$log"
        ok=0
      elif ! check_annotations "$work/expected" "$work/actual"; then
        { echo "--- expected"; cat "$work/expected"; echo "--- got"; cat "$work/actual"; } >>"$log"
        ok=0
      fi
      ;;
    expand)
      local expected="${file%.rs}.expanded"
      RUSTC_BOOTSTRAP=1 "$rustc" "${flags[@]}" -Zunpretty=expanded "$file" >"$work/expanded" 2>"$work/out"
      rc=$?
      cat "$work/out" >>"$log"
      if [ $rc -ne 0 ]; then
        echo "expansion failed (exit $rc)" >>"$log"
        ok=0
      elif [ ! -f "$expected" ]; then
        echo "missing $expected" >>"$log"
        ok=0
      elif [ "$(normalize_expansion <"$expected")" != "$(normalize_expansion <"$work/expanded")" ]; then
        echo "--- expansion differs from $expected:" >>"$log"
        diff -u <(normalize_expansion <"$expected" | sed 's/\([{};]\) /\1\n/g') \
          <(normalize_expansion <"$work/expanded" | sed 's/\([{};]\) /\1\n/g') >>"$log"
        ok=0
      fi
      ;;
    tool)
      python3 "$here/expand_check.py" "$work" "$bd/tools/expand" "$file" -- "$rustc" "${flags[@]}" >>"$log" 2>&1 ||
        ok=0
      cp "$work/rustc.log" "$work/out" 2>/dev/null || : >"$work/out"
      ;;
  esac
  if ice_banner "$work/out"; then
    echo "internal compiler error" >>"$log"
    ok=0
  fi
  if [ $ok -eq 1 ]; then cp "$log" "$result.pass"; else cp "$log" "$result.fail"; fi
}

if [ "${1:-}" = "--case" ]; then
  run_case "$2"
  exit 0
fi

jobs=${JOBS:-$(nproc)}
bd=${E2E_BUILD_DIR:-$root/build/e2e}
# The cases run in their own directories: the tree by its absolute path.
mkdir -p "$bd" && bd=$(cd "$bd" && pwd)
# shellcheck source=e2e/toolchains.sh
. "$here/toolchains.sh"

passed=0
failed=0
failures=()
fail_setup() {  # what failed, for the summary
  failed=$((failed + 1))
  failures+=("$1")
}

e2e_toolchains "$@"
for p in "${E2E_PROBLEMS[@]}"; do
  echo "e2e: $p"
  fail_setup "$p"
done

# One entry per distinct compiler: its label, release and rustc.
labels=()
releases=()
rustcs=()
declare -A release_of_vv=() vv_of_release=()
for i in "${!E2E_RUSTCS[@]}"; do
  rustc=${E2E_RUSTCS[$i]}
  vv=$("$rustc" -vV 2>/dev/null)
  release=$(sed -n 's/^release: //p' <<<"$vv")
  if [ -z "$release" ]; then
    echo "e2e: $rustc: cannot read its release"
    fail_setup "$rustc: no release"
    continue
  fi
  if [ -n "${release_of_vv[$vv]:-}" ]; then
    echo "e2e: $rustc: same compiler as before, skipped"
    continue
  fi
  if [ -n "${vv_of_release[$release]:-}" ]; then
    # The plug-ins of one tree live in one directory per release.
    echo "e2e: $rustc: a second compiler of release $release; run it with its own E2E_BUILD_DIR"
    fail_setup "$rustc: second compiler of release $release"
    continue
  fi
  release_of_vv[$vv]=$release
  vv_of_release[$release]=$vv
  labels+=("${E2E_KINDS[$i]}-$release")
  releases+=("$release")
  rustcs+=("$rustc")
  echo "e2e: ${E2E_KINDS[$i]}-$release: $(head -n1 <<<"$vv") ($rustc)"
done

joblist=$(mktemp)
generated=$(mktemp -d)
trap 'rm -f "$joblist"; rm -rf "$generated"' EXIT
bash "$here/deep.sh" "$generated"
for label in "${labels[@]}"; do rm -rf "$bd/e2e/$label"; done

if [ ${#rustcs[@]} -gt 0 ]; then
  # One tree: the engine once, a plug-in per compiler, the expand tool.
  rustc_list=$(IFS=';' && echo "${rustcs[*]}")
  settings=(-DZARN_PLUGIN=ON -DZARN_SANITIZE=OFF "-DZARN_RUSTC=$rustc_list")
  [ -n "${ZARN_WERROR:-}" ] && settings+=("-DZARN_WERROR=$ZARN_WERROR")
  if [ ! -f "$bd/CMakeCache.txt" ]; then
    settings+=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DZARN_TESTS=OFF -DZARN_BENCH=OFF)
  fi
  build_targets=(zarn_derive)
  for l in "${labels[@]}"; do
    [[ $l == stable-* ]] && build_targets+=(expand)
  done
  echo "e2e: building the plug-ins in $bd"
  if ! cmake -S "$root" -B "$bd" "${settings[@]}" >"$bd/e2e-configure.log" 2>&1 ||
    ! cmake --build "$bd" --target "${build_targets[@]}" -j "$jobs" >"$bd/e2e-build.log" 2>&1; then
    echo "e2e: building the plug-ins failed:"
    tail -n 30 "$bd/e2e-configure.log" "$bd/e2e-build.log" 2>/dev/null
    fail_setup "plug-in build"
    rustcs=()
  else
    grep -h -o 'rustc: .*dialect.*' "$bd/e2e-configure.log" | sed "s/^/e2e: /"
  fi
fi

for i in "${!rustcs[@]}"; do
  label=${labels[$i]}
  release=${releases[$i]}
  rustc=${rustcs[$i]}
  runs="$bd/e2e/$label"
  mkdir -p "$runs/results"
  # The runtime's `diagnostic` attributes need rustc 1.78 or newer, as in its
  # build script.
  runtime_cfg=()
  IFS=. read -r major minor _ <<<"$release"
  if [ "$major" -gt 1 ] || { [ "$major" -eq 1 ] && [ "${minor%%-*}" -ge 78 ]; }; then
    runtime_cfg=(--cfg zarn_diagnostic_namespace)
  fi
  if ! "$rustc" --edition 2021 --crate-type rlib --crate-name zarn "$root/cargo/zarn/src/lib.rs" \
      "${runtime_cfg[@]}" --extern "zarn_derive=$bd/plugin/$release/libzarn_derive.so" \
      -o "$runs/libzarn.rlib" >"$runs/zarn.log" 2>&1; then
    echo "e2e: $label: the runtime crate cargo/zarn does not compile:"
    cat "$runs/zarn.log"
    fail_setup "$label: runtime crate"
    continue
  fi
  for kind_dir in pass fail expand; do
    extra=()
    [ "$kind_dir" = pass ] && extra=("$generated"/*.rs)
    [ "$kind_dir" = fail ] && extra=("$generated"/fail/*.rs)
    for f in "$here/$kind_dir"/*.rs "${extra[@]}"; do
      [ -e "$f" ] || continue
      [[ -z "${E2E_FILTER:-}" || "$kind_dir/$(basename "$f" .rs)" == *"$E2E_FILTER"* ]] || continue
      case_jobs "$label" "$rustc" "$bd" "$release" "$kind_dir" "$f" >>"$joblist"
    done
  done
  # The expand tool against the compiler: one toolchain is enough, the tool
  # does not depend on it.
  if [[ $label == stable-* ]]; then
    tool_cases=()
    for f in "$here/pass"/*.rs "$generated"/*.rs; do
      [ -e "$f" ] || continue
      name=$(basename "$f" .rs)
      [[ -z "${E2E_FILTER:-}" || "tool/$name" == *"$E2E_FILTER"* ]] || continue
      if [ -n "${tool_skip[$name]:-}" ]; then
        echo "e2e: $label: tool/$name skipped: ${tool_skip[$name]}"
      else
        tool_cases+=("$f")
      fi
    done
    if [ ${#tool_cases[@]} -gt 0 ]; then
      if ! command -v python3 >/dev/null 2>&1; then
        echo "e2e: $label: python3 not found, the expand tool cannot be checked"
        fail_setup "$label: python3 for tool cases"
      else
        for f in "${tool_cases[@]}"; do
          case_jobs "$label" "$rustc" "$bd" "$release" tool "$f" >>"$joblist"
        done
      fi
    fi
  fi
done

if [ -s "$joblist" ]; then
  xargs -d '\n' -P "$jobs" -I{} bash "$0" --case {} <"$joblist"
fi
case_results=0
for label in "${labels[@]}"; do
  for r in "$bd/e2e/$label"/results/*; do
    [ -e "$r" ] || continue
    case_results=$((case_results + 1))
    case $r in
      *.pass) passed=$((passed + 1)) ;;
      *.fail)
        failed=$((failed + 1))
        n="$label.$(basename "$r" .fail)"
        failures+=("$n")
        echo "---- FAIL $n"
        head -n 60 "$r"
        ;;
    esac
  done
done
# Every listed case must have left a result, and some case must have run.
expected_cases=$(wc -l <"$joblist")
if [ "$case_results" -lt "$expected_cases" ]; then
  missing=$((expected_cases - case_results))
  echo "e2e: $missing case(s) left no result"
  failed=$((failed + missing))
fi
if [ "$case_results" -eq 0 ]; then
  echo "e2e: no case ran"
  fail_setup "no case ran"
fi

for f in "${failures[@]}"; do echo "FAILED: $f"; done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
