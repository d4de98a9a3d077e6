#!/usr/bin/env bash
# End-to-end suite through the Cargo route: the derive as the procedural-macro
# package zarn_derive, its engine compiled by its build script. For every
# toolchain it builds the example workspace cargo/ with that toolchain's cargo
# and rustc and checks that:
#   - `cargo build -vv` names the engine it compiled, zarn_derive compiles
#     without warnings, the example application runs, and a second build is
#     fresh;
#   - the pass/fail/expand cases of e2e/run.sh pass with the libraries cargo
#     built (the runtime `zarn` and the proc-macro artifact of zarn_derive),
#     the generated deep cases (e2e/deep.sh) included; a fail case must give
#     exactly the diagnostics it lists, no more; expansion cases only on
#     compilers that accept -Zunpretty under RUSTC_BOOTSTRAP, and without the
#     cases in `left_out` below;
# and, once:
#   - stable and nightly share a target directory: switching between them and
#     back rebuilds nothing;
#   - `cargo check --message-format=json` names a proc-macro artifact for
#     zarn_derive, and the IDE's proc-macro server of stable and of nightly
#     expands the derive from that very file (e2e/ide_server.py);
#   - an engine that does not compile stops the build with the command and
#     the compiler's first error;
#   - a crate reaches the runtime through a facade crate that re-exports it,
#     and through a renamed dependency, with `#[zarn(crate = "...")]`
#     (e2e/facade, on every toolchain);
#   - the adapter's unit tests pass; `cargo doc` succeeds without extra
#     flags, `cargo package --workspace` packages and verifies both packages
#     from their contents alone, and
#     `cargo clean` then `cargo build` works;
#   - `CXXFLAGS=-O2` rebuilds the engine at -O2 and the build line says so;
#   - without a C++ compiler the build stops with one error naming CXX and
#     what to install; a wrapper in CXX (`CXX="ccache g++"`) and sccache as
#     RUSTC_WRAPPER compile the engine's units;
#   - `cargo publish --dry-run` publishes the derive, then the runtime against
#     it, through a local index, with the metadata a published crate carries
#     (the derive alone with Debian's cargo 0.66).
#
# Usage: e2e/cargo.sh [TOOLCHAIN...]
#   TOOLCHAIN: stable | nightly (rustup's) | system (/usr/bin/rustc, driven by
#   stable's cargo) | 1.85 | 1.63 (Debian's, unpacked by scripts/toolchains.sh;
#   1.63 with Debian's cargo 0.66). Default: all five; one that is missing is
#   a failure.
# Environment: JOBS (default: all cores), CARGO_E2E_DIR (default
#   build/cargo-e2e), EXPAND_TOOL (the expand tool the IDE check compares
#   with; default: built here), E2E_FILTER (as for e2e/run.sh).
# Ends with "N passed, N failed"; exits non-zero on any failure.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
. "$here/cases.sh"
out=${CARGO_E2E_DIR:-$root/build/cargo-e2e}
jobs=${JOBS:-$(nproc)}
manifest=$root/Cargo.toml

# Cases left out on an older compiler, with the reason: the language feature
# they use is younger, the compiler itself cannot take them, or it words or
# places its own diagnostics differently from the ones the case lists. A fail
# case left out is still compiled there (`refused` below): it must fail, with
# errors only on lines that the case lists, none of them reported twice.
recovered="it also reports name-resolution errors (E0422, E0425) in the recovered definitions"
once="it has no \`#[diagnostic]\` attributes (rustc 1.78): it words the unsatisfied bound its own way and reports it once, at the derive, not also at the field"
twice="it reports two equal errors at the derive's token once, and a refused subtyping of a field only at the derive"
deeper="rustc itself, without the derive, overflows its stack on 2,500 nested \`Option\`s"
declare -A left_out=(
  [1.85:fail/parse_recovered]=$recovered
  [1.85:pass/deep_rustc]=$deeper
  [1.63:pass/deep_rustc]=$deeper
  [1.85:fail/variance_manual_field_impl]=$twice
  [1.85:fail/variance_direct_manual]=$twice
  [1.85:fail/variance_mut_manual]=$twice
  [1.85:fail/variance_views_manual]=$twice
  [1.63:fail/variance_manual_field_impl]=$twice
  [1.63:fail/variance_direct_manual]=$once
  [1.63:fail/variance_mut_manual]=$twice
  [1.63:fail/variance_views_manual]=$twice
  [1.85:fail/variance_invariant_neighbours]="it names \`Mutex\` without its path \`std::sync::\`"
  [1.63:fail/parse_recovered]=$recovered
  [1.63:fail/field_without_impl]=$once
  [1.63:fail/variance_cell_manual]=$once
  [1.63:fail/variance_fn_manual]=$once
  [1.63:fail/variance_invariant_neighbours]=$once
  [1.63:fail/variance_manual_generic]="it has no \`#[diagnostic]\` attributes and reports the bounds of the generated where clause, not the fields' types"
  [1.63:fail/gen_empty_enum]="it says \`parameter 'x is never used\`, without \`lifetime\`"
  [1.63:pass/assoc_item_bound]="bounds on associated types (\`Iterator<Item: Tr<'x>>\`) need rustc 1.79"
  [1.63:pass/discriminant_fields]="discriminants on variants with fields need rustc 1.66"
  [1.63:pass/raw_lifetime]="raw lifetimes (\`'r#x\`) need a newer rustc"
  [1.63:pass/raw_keyword_lifetime]="raw lifetimes (\`'r#fn\`) need a newer rustc"
  [1.63:pass/local_core@2024]="edition 2024 needs rustc 1.85"
  [1.63:fail/unsized_last_field_instance]="it reports the unsized type a second time, at the call's argument"
)

passed=0
failed=0
failures=()
ok() { passed=$((passed + 1)); echo "cargo-e2e: ok   $1"; }
bad() {
  failed=$((failed + 1))
  failures+=("$1")
  echo "cargo-e2e: FAIL $1"
  if [ -n "${2:-}" ] && [ -f "$2" ]; then tail -n 40 "$2" | sed 's/^/    /'; fi
}

# A path in the crate option that names no crate: rustc 1.85 and older word
# the unresolved path "failed to resolve: could not find ...".
left_out[1.85:fail/crate_option_unresolved]="it words the unresolved path \`failed to resolve: could not find ...\`"
left_out[1.63:fail/crate_option_unresolved]="it words the unresolved path \`failed to resolve: could not find ...\`, and stops before the type check"

mkdir -p "$out"
# The generated deep cases, as e2e/run.sh writes them for the direct plug-in.
generated=$out/generated
rm -rf "$generated"
bash "$here/deep.sh" "$generated"
toolchains=("$@")
[ ${#toolchains[@]} -gt 0 ] || toolchains=(stable nightly system 1.85 1.63)

# Sets, for a toolchain name: rustc (a command that runs it), cargo (an array),
# target (the target directory). Returns 1 when the toolchain is missing.
resolve() {
  local t=$1 dir="$out/$1" path="" libs="" line
  rustc="" cargo=() target=""
  mkdir -p "$dir"
  case $t in
    stable | nightly)
      path=$(rustup which --toolchain "$t" rustc 2>/dev/null) || return 1
      cargo=(cargo "+$t")
      # One target directory for both: switching must stay fresh.
      target=$out/rustup-target
      ;;
    system)
      [ -x /usr/bin/rustc ] && ! readlink -f /usr/bin/rustc | grep -q -e rustup -e '\.cargo' || return 1
      path=/usr/bin/rustc
      cargo=(cargo +stable)
      target=$dir/target
      ;;
    1.85 | 1.63)
      line=$(bash "$root/scripts/toolchains.sh" "$t") || return 1
      IFS=$'\t' read -r _ path c libs <<<"$line"
      if [ "$c" = - ]; then cargo=(cargo +stable); else cargo=(env "LD_LIBRARY_PATH=$libs" "$c"); fi
      target=$dir/target
      ;;
    *) return 1 ;;
  esac
  [ -x "$path" ] || return 1
  # A command that runs the compiler with the libraries it needs.
  rustc=$dir/rustc
  {
    echo '#!/bin/sh'
    [ -n "$libs" ] && echo "LD_LIBRARY_PATH='$libs' exec '$path' \"\$@\""
    [ -n "$libs" ] || echo "exec '$path' \"\$@\""
  } >"$rustc"
  chmod +x "$rustc"
}

# Runs cargo for the current toolchain: cargo_run LOG ARGS...
cargo_run() {
  local log=$1
  shift
  RUSTC=$rustc CARGO_TARGET_DIR=$target "${cargo[@]}" "$@" --offline --manifest-path "$manifest" \
    >"$log.out" 2>"$log"
}

# The file of the artifact of a target named $2 of kind $3 in cargo's JSON
# messages $1 (the one ending in $4).
artifact() {
  python3 - "$@" <<'EOF'
import json, sys
path, name, kind, ending = sys.argv[1:5]
for line in open(path):
    try:
        m = json.loads(line)
    except ValueError:
        continue
    if m.get("reason") == "compiler-artifact" and m["target"]["name"] == name \
            and kind in m["target"]["kind"]:
        for f in m["filenames"]:
            if f.endswith(ending):
                print(f)
EOF
}

# A fail case whose diagnostics the compiler words differently: it must fail
# to compile, without an internal compiler error, with every error on a line
# the case's `//~ ERROR` comments list, and no error reported more than once
# at one place unless the case lists as many errors on that line. Writes
# results/refused.NAME.pass or .fail (the log). Arguments: label rustc dir
# release file edition.
refused() {
  local label=$1 rustc=$2 dir=$3 release=$4 file=$5 edition=$6 name work log rc listed lines
  name=$(basename "$file" .rs)
  local case_name=$name@$edition
  work=$dir/e2e/$label/work/refused-$case_name
  rm -rf "$work"
  mkdir -p "$work"
  log=$work/log
  (cd "$work" && RUSTC_ICE=0 "$rustc" --edition "$edition" --color never --crate-name "$name" \
    -L "dependency=$dir/plugin/$release" --extern "zarn_derive=$dir/plugin/$release/libzarn_derive.so" \
    --extern "zarn=$dir/e2e/$label/libzarn.rlib" --emit metadata "$file" -o "$work/$name.rmeta") >"$log" 2>&1
  rc=$?
  listed=$(sed -n 's|.*//~ ERROR \([0-9]*\):.*|\1|p' "$file" | sort -u)
  # Each error: the line and column of its primary location, and its text.
  local errors
  errors=$(awk '
    /^error: aborting due to/ { want = 0; next }
    /^error(\[E[0-9]+\])?: / { want = 1; msg = $0; next }
    /^(warning|note|help)(\[[A-Za-z0-9_]+\])?: / { want = 0; next }
    want && /^ *--> / { n = split($0, part, ":"); print part[n - 1] ":" part[n] " " msg; want = 0 }
  ' "$log" | sort)
  lines=$(echo "$errors" | sed -n 's|^\([0-9]*\):.*|\1|p' | sort -u)
  local stray twice
  stray=$(comm -13 <(echo "$listed") <(echo "$lines"))
  # An error reported more than once at one place, more often than the case
  # lists errors on that line.
  twice=$(echo "$errors" | uniq -c | while read -r count where _; do
    line=${where%%:*}
    [ "$count" -gt "$(grep -c "//~ ERROR $line:" "$file")" ] && echo "$where"
  done | sort -u)
  if [ $rc -eq 0 ]; then
    echo "compiled, but must fail" >>"$log"
  elif grep -q -e "internal compiler error" -e "the compiler unexpectedly panicked" "$log"; then
    echo "internal compiler error" >>"$log"
  elif [ -z "$lines" ]; then
    echo "no error with a location" >>"$log"
  elif [ -n "$stray" ]; then
    echo "errors on lines the case does not list: $(echo "$stray" | tr '\n' ' ')" >>"$log"
  elif [ -n "$twice" ]; then
    echo "errors reported more often than the case lists them at: $(echo "$twice" | tr '\n' ' ')" >>"$log"
  else
    cp "$log" "$dir/e2e/$label/results/refused.$case_name.pass"
    return
  fi
  cp "$log" "$dir/e2e/$label/results/refused.$case_name.fail"
}

# The warnings of the package zarn_derive (its build script included) in
# cargo's JSON messages $1.
warnings() {
  python3 - "$1" <<'EOF'
import json, sys
for line in open(sys.argv[1]):
    try:
        m = json.loads(line)
    except ValueError:
        continue
    if m.get("reason") == "compiler-message" and "zarn_derive" in m["package_id"] \
            and m["message"]["level"] == "warning":
        print(m["message"]["rendered"])
EOF
}

fresh() {  # log -> 0 when cargo compiled nothing
  ! grep -q -E '^ *Compiling ' "$1"
}

joblist=$(mktemp)
trap 'rm -f "$joblist"' EXIT
dirs=()
declare -A check_artifact=()

for t in "${toolchains[@]}"; do
  if ! resolve "$t"; then
    bad "$t: toolchain not found"
    continue
  fi
  release=$("$rustc" -vV | sed -n 's/^release: //p')
  label="cargo-$t-$release"
  dir=$out/$t
  logs=$dir/logs
  rm -rf "$logs"
  mkdir -p "$logs"
  echo "cargo-e2e: $label: $("$rustc" --version) with $("${cargo[@]}" --version 2>/dev/null)"

  # The runtime and the derive, as a user's crate gets them.
  if ! cargo_run "$logs/build" build -vv -p zarn --message-format=json; then
    bad "$label: cargo build" "$logs/build"
    continue
  fi
  # A fresh build replays nothing: then the build script's recorded output.
  # grep reads the files itself: `cat | grep -q` fails under pipefail when
  # grep stops reading before cat has written everything.
  # Cargo builds procedural macros at opt-level 0, which g++ (this machine's
  # c++) compiles at -Og.
  if grep -q -s "zarn_derive: engine compiled from .* by \`c++\` at -Og[ ,]" "$logs/build" \
    "$logs/build.out" "$target"/debug/build/zarn_derive-*/output; then
    ok "$label: cargo build -vv names the engine, built at -Og"
  else
    bad "$label: cargo build -vv does not name the engine built at -Og" "$logs/build"
  fi
  so=$(artifact "$logs/build.out" zarn_derive proc-macro .so | head -n1)
  if [ -z "$so" ]; then
    bad "$label: cargo named no proc-macro artifact for zarn_derive" "$logs/build.out"
    continue
  fi
  # Cargo replays a fresh unit's messages, so this holds for a fresh build too.
  warnings "$logs/build.out" >"$logs/warnings"
  if [ -s "$logs/warnings" ]; then
    bad "$label: zarn_derive compiles with warnings" "$logs/warnings"
  else
    ok "$label: zarn_derive compiles without warnings"
  fi
  if cargo_run "$logs/rebuild" build -p zarn && fresh "$logs/rebuild"; then
    ok "$label: second build is fresh"
  else
    bad "$label: second build is not fresh" "$logs/rebuild"
  fi
  rlib=$(artifact "$logs/build.out" zarn lib .rlib | head -n1)
  if [ -z "$rlib" ]; then
    bad "$label: cargo named no rlib for zarn" "$logs/build.out"
    continue
  fi
  if cargo_run "$logs/app" run -p app && grep -q 'derive(Viradedi) ok' "$logs/app.out"; then
    ok "$label: example application"
  else
    bad "$label: example application" "$logs/app"
  fi
  if [ "$t" = system ]; then
    if cargo_run "$logs/clean" clean && cargo_run "$logs/clean-build" build -p zarn &&
      grep -q 'Compiling zarn_derive' "$logs/clean-build"; then
      ok "$label: cargo clean, then cargo build"
    else
      bad "$label: cargo clean, then cargo build" "$logs/clean-build"
    fi
  fi
  [ "$t" = stable ] || [ "$t" = nightly ] && check_artifact[$t]=1

  # The cases, in the layout e2e/run.sh --case reads.
  rm -rf "$dir/plugin" "$dir/e2e"
  mkdir -p "$dir/plugin/$release" "$dir/e2e/$label/results"
  cp "$so" "$dir/plugin/$release/libzarn_derive.so"
  cp "$rlib" "$dir/e2e/$label/libzarn.rlib"
  kinds=(pass fail)
  if echo 'fn main() {}' | RUSTC_BOOTSTRAP=1 "$rustc" -Zunpretty=expanded - >/dev/null 2>&1; then
    kinds+=(expand)
  else
    echo "cargo-e2e: $label: no -Zunpretty=expanded, expansion cases left out"
  fi
  for kind in "${kinds[@]}"; do
    for f in "$here/$kind"/*.rs; do
      [ -e "$f" ] || continue
      [[ -z "${E2E_FILTER:-}" || "$kind/$(basename "$f" .rs)" == *"$E2E_FILTER"* ]] || continue
      # One case per edition the file names; NAME@EDITION when it names several.
      editions=$(case_editions "$f")
      several=
      [ "$(wc -w <<<"$editions")" -le 1 ] || several=1
      for edition in $editions; do
        name=$kind/$(basename "$f" .rs)${several:+@$edition}
        if [ -n "${left_out[$t:$name]:-}" ]; then
          echo "cargo-e2e: $label: $name left out: ${left_out[$t:$name]}"
          [ "$kind" = fail ] && refused "$label" "$rustc" "$dir" "$release" "$f" "$edition"
          continue
        fi
        printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$label" "$rustc" "$dir" "$release" "$kind" "$f" \
          "${several:+$edition}" >>"$joblist"
      done
    done
  done
  # The generated cases. The one past the limit of nesting names on its first
  # line the stack (RUST_MIN_STACK) on which rustc parses and checks a type
  # that deep; it runs with a compiler command that sets it.
  for f in "$generated"/*.rs "$generated"/fail/*.rs; do
    [ -e "$f" ] || continue
    kind=pass
    [[ $f == "$generated"/fail/* ]] && kind=fail
    name=$kind/$(basename "$f" .rs)
    [[ -z "${E2E_FILTER:-}" || "$name" == *"$E2E_FILTER"* ]] || continue
    if [ -n "${left_out[$t:$name]:-}" ]; then
      echo "cargo-e2e: $label: $name left out: ${left_out[$t:$name]}"
      continue
    fi
    case_rustc=$rustc
    stack=$(sed -n '1s|^// RUST_MIN_STACK=\([0-9][0-9]*\) .*|\1|p' "$f")
    if [ -n "$stack" ]; then
      case_rustc=$dir/rustc-stack-$stack
      printf '#!/bin/sh\nRUST_MIN_STACK=%s exec "%s" "$@"\n' "$stack" "$rustc" >"$case_rustc"
      chmod +x "$case_rustc"
    fi
    printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$label" "$case_rustc" "$dir" "$release" "$kind" "$f" >>"$joblist"
  done
  dirs+=("$dir/e2e/$label")
done

# Switching between stable and nightly in one target directory, and back.
if [ -n "${check_artifact[stable]:-}" ] && [ -n "${check_artifact[nightly]:-}" ]; then
  switched=1
  for t in stable nightly; do
    resolve "$t"
    cargo_run "$out/$t/logs/switch" build -p zarn && fresh "$out/$t/logs/switch" || switched=0
  done
  if [ $switched -eq 1 ]; then ok "stable -> nightly -> stable -> nightly stays fresh"; else
    bad "switching between stable and nightly rebuilt" "$out/nightly/logs/switch"
  fi
fi

# The IDE's proc-macro server of each rustup toolchain, on cargo check's artifact.
expand_tool=${EXPAND_TOOL:-}
for t in stable nightly; do
  [ -n "${check_artifact[$t]:-}" ] || continue
  resolve "$t"
  logs=$out/$t/logs
  if ! cargo_run "$logs/check" check --workspace --message-format=json; then
    bad "$t: cargo check" "$logs/check"
    continue
  fi
  so=$(artifact "$logs/check.out" zarn_derive proc-macro .so | head -n1)
  if [ -z "$so" ]; then
    bad "$t: cargo check --message-format=json names no proc-macro artifact for zarn_derive" "$logs/check.out"
    continue
  fi
  ok "$t: cargo check names the proc-macro artifact $(basename "$so")"
  if [ -z "$expand_tool" ]; then
    expand_tool=$out/expand-build/tools/expand
    if ! { cmake -S "$root" -B "$out/expand-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DZARN_TESTS=OFF -DZARN_BENCH=OFF -DZARN_PLUGIN=OFF &&
      cmake --build "$out/expand-build" --target expand -j "$jobs"; } >"$out/expand-build.log" 2>&1; then
      bad "building the expand tool" "$out/expand-build.log"
      break
    fi
  fi
  server="$("$rustc" --print sysroot)/libexec/rust-analyzer-proc-macro-srv"
  if timeout 120 python3 "$here/ide_server.py" "$server" "$so" "$here" "$expand_tool" >"$logs/ide" 2>&1; then
    ok "$t: the IDE's proc-macro server expands the derive"
  else
    bad "$t: the IDE's proc-macro server" "$logs/ide"
  fi
done

# Documentation and packaging, with stable.
if [ -n "${check_artifact[stable]:-}" ]; then
  resolve stable
  logs=$out/stable/logs
  # An engine that does not compile stops the build with the command and the
  # compiler's first error; CXXFLAGS reaches the compiler.
  target=$out/broken-target
  if CXXFLAGS=-DZARN_NO_SUCH_FLAG\ -include\ /nonexistent/zarn.h cargo_run "$logs/broken" build -p zarn_derive; then
    bad "an engine that does not compile did not stop the build" "$logs/broken"
  elif grep -q 'compiling the zarn_derive engine failed' "$logs/broken" &&
    grep -q 'command (exit status: 1): .*-DZARN_NO_SUCH_FLAG' "$logs/broken" &&
    grep -q 'error: /nonexistent/zarn.h: No such file' "$logs/broken"; then
    ok "a broken engine stops the build with its command and first error"
  else
    bad "a broken engine's build output" "$logs/broken"
  fi
  # Clang's -Og is its -O1, three times the compile time of -O0: with Clang,
  # opt-level 0 stays -O0, and the engine it builds serves the derive.
  if command -v clang++ >/dev/null; then
    target=$out/clang-target
    if CXX=clang++ cargo_run "$logs/clang" run -vv -p app &&
      grep -q 'zarn_derive: engine compiled from .* by `clang++` at -O0[ ,]' "$logs/clang" \
        "$logs/clang.out" "$target"/debug/build/zarn_derive-*/output &&
      grep -q 'derive(Viradedi) ok' "$logs/clang.out"; then
      ok "with CXX=clang++ the engine is built at -O0 and serves the example"
    else
      bad "the engine built by clang++" "$logs/clang"
    fi
  fi
  resolve stable
  # The adapter's own tests: literal forms and bounds-checked reading.
  if cargo_run "$logs/unit" test -p zarn_derive --lib && grep -q 'test result: ok' "$logs/unit.out"; then
    ok "zarn_derive's unit tests"
  else
    bad "zarn_derive's unit tests" "$logs/unit.out"
  fi
  if cargo_run "$logs/doc" doc --workspace --no-deps && [ -f "$target/doc/zarn/index.html" ]; then
    ok "cargo doc"
  else
    bad "cargo doc" "$logs/doc"
  fi
  # --allow-dirty: a working tree with changes is packaged as it is. A target
  # directory of its own: the verification builds the packaged copy under the
  # same unit names, and its records would stand in for the workspace's.
  target=$out/package-target
  if cargo_run "$logs/package" package --workspace --exclude app --allow-dirty &&
    grep -q 'Verifying zarn_derive' "$logs/package" && grep -q 'Verifying zarn ' "$logs/package"; then
    ok "cargo package --workspace verifies zarn_derive and zarn"
  else
    bad "cargo package --workspace" "$logs/package"
  fi
fi

# A crate that reaches the runtime through a facade that re-exports it, and
# one whose dependency renames it (`z = { package = "zarn", ... }`): both name
# it with `#[zarn(crate = "...")]`, build and run; the renamed one without the
# option does not compile, with the error at the derive naming `zarn`. On
# every toolchain, in a copy of e2e/facade (its manifests given the runtime's
# folder) with a target directory of its own.
for t in "${toolchains[@]}"; do
  resolve "$t" || continue
  release=$("$rustc" -vV | sed -n 's/^release: //p')
  label="cargo-$t-$release"
  logs=$out/$t/logs
  mkdir -p "$logs"
  facade=$out/$t/facade
  rm -rf "$facade"
  cp -r "$here/facade" "$facade"
  find "$facade" -name Cargo.toml -exec sed -i "s|@RUNTIME@|$root/cargo/zarn|" {} +
  facade_cargo() {  # LOG ARGS...
    local log=$1
    shift
    RUSTC=$rustc CARGO_TARGET_DIR=$out/$t/facade-target "${cargo[@]}" "$@" -j "$jobs" --offline \
      --manifest-path "$facade/Cargo.toml" >"$log.out" 2>"$log"
  }
  if facade_cargo "$logs/facade" run -p facade_user && grep -q '^facade ok$' "$logs/facade.out"; then
    ok "$label: a crate reaches the runtime through a facade, #[zarn(crate = \"my_facade::zarn\")]"
  else
    bad "$label: a crate through a facade" "$logs/facade"
  fi
  if facade_cargo "$logs/renamed" run -p renamed && grep -q '^renamed ok$' "$logs/renamed.out"; then
    ok "$label: a renamed runtime dependency, #[zarn(crate = \"::z\")]"
  else
    bad "$label: a renamed runtime dependency" "$logs/renamed"
  fi
  if facade_cargo "$logs/renamed-bare" build -p renamed_bare; then
    bad "$label: a renamed runtime without the option compiled" "$logs/renamed-bare"
  elif grep -q -E '^error\[E0433\]: .*`zarn`' "$logs/renamed-bare" &&
    grep -q -E -e '--> renamed_bare/src/main.rs:5:10$' "$logs/renamed-bare"; then
    ok "$label: a renamed runtime without the option is refused at the derive, naming \`zarn\`"
  else
    bad "$label: a renamed runtime without the option" "$logs/renamed-bare"
  fi
done

# The level the engine is built at is the last `-O` of the compiler's command
# (CXXFLAGS come after the build script's level), and the build line names
# that one: CXXFLAGS=-O2 builds at -O2 and says so. Both builds are the same
# command in a target directory of their own, emptied first, so that the
# second compiles again only because CXXFLAGS changed. A compiler command
# that records its arguments shows what the compiler was given.
if [ -n "${check_artifact[stable]:-}" ]; then
  resolve stable
  logs=$out/stable/logs
  target=$out/cxxflags-target
  rm -rf "$target"
  commands=$out/cxxflags-commands
  logging_cxx=$out/logging-c++
  printf '#!/bin/sh\nprintf "%%s\\n" "$@" >"%s/$$"\nexec c++ "$@"\n' "$commands" >"$logging_cxx"
  chmod +x "$logging_cxx"
  # The last -O of every compile command recorded since the last call, one a line.
  compiled_at() {
    local f
    for f in "$commands"/*; do
      grep -qx -e -c "$f" && grep '^-O' "$f" | tail -n 1
    done | sort -u
    rm -rf "$commands"
    mkdir -p "$commands"
  }
  rm -rf "$commands"
  mkdir -p "$commands"
  CXX=$logging_cxx cargo_run "$logs/cxxflags-none" run -vv -p app
  rc=$?
  levels=$(compiled_at | tr '\n' ' ')
  if [ $rc -eq 0 ] && [ "$levels" = "-Og " ] &&
    grep -q 'zarn_derive: engine compiled from .* at -Og[ ,]' "$logs/cxxflags-none" "$logs/cxxflags-none.out"; then
    ok "without CXXFLAGS the engine is compiled at -Og, as the build line says"
  else
    bad "without CXXFLAGS: the build or its line (last -O of the compile commands: $levels)" "$logs/cxxflags-none"
  fi
  CXX=$logging_cxx CXXFLAGS=-O2 cargo_run "$logs/cxxflags-o2" run -vv -p app
  rc=$?
  levels=$(compiled_at | tr '\n' ' ')
  if [ $rc -eq 0 ] && [ "$levels" = "-O2 " ] && grep -q 'Compiling zarn_derive' "$logs/cxxflags-o2" &&
    grep -q 'zarn_derive: engine compiled from .* at -O2[ ,]' "$logs/cxxflags-o2" "$logs/cxxflags-o2.out" &&
    grep -q 'derive(Viradedi) ok' "$logs/cxxflags-o2.out"; then
    ok "CXXFLAGS=-O2 rebuilds the engine at -O2, the build line says -O2, and it serves the example"
  else
    bad "CXXFLAGS=-O2: the rebuild or its line (last -O of the compile commands: $levels)" "$logs/cxxflags-o2"
  fi
fi

# Without a C++ compiler the build stops with one error that names CXX and
# what to install, and nothing is retried: CXX naming a compiler that does not
# exist, and no CXX with a PATH that holds no C++ compiler (only the linker
# and cargo).
if [ -n "${check_artifact[stable]:-}" ]; then
  resolve stable
  logs=$out/stable/logs
  target=$out/no-cxx-target
  bare=$out/no-cxx-bin
  rm -rf "$bare"
  mkdir -p "$bare"
  ln -s "$(command -v cc)" "$bare/cc"
  ln -s "$(command -v cargo)" "$bare/cargo"
  for case in "nonexistent|CXX is \`/nonexistent/c++\`|env CXX=/nonexistent/c++" \
    "bare-path|the default, as CXX is not set|env -u CXX PATH=$bare"; do
    IFS='|' read -r name says how <<<"$case"
    read -r -a how <<<"$how"
    if "${how[@]}" RUSTC="$rustc" CARGO_TARGET_DIR="$target" "${cargo[@]}" build -p zarn_derive --offline \
      --manifest-path "$manifest" >"$logs/no-cxx-$name.out" 2>"$logs/no-cxx-$name"; then
      bad "without a C++ compiler ($name) the build did not stop" "$logs/no-cxx-$name"
    elif [ "$(grep -c 'error: zarn_derive needs a C++20 compiler' "$logs/no-cxx-$name")" = 1 ] &&
      grep -q "needs a C++20 compiler to build its engine, and \`[^\`]*c++\` ($says) cannot be run: not found. Install g++ .*apt install g++.*set CXX to one" "$logs/no-cxx-$name" &&
      [ "$(grep -c '^ *error' "$logs/no-cxx-$name")" = 2 ] &&
      ! grep -q -e clash -e 'one by one' -e 'compiling the zarn_derive engine failed' "$logs/no-cxx-$name"; then
      ok "without a C++ compiler ($name) the build stops with one error naming CXX and what to install"
    else
      bad "without a C++ compiler ($name): the build's errors" "$logs/no-cxx-$name"
    fi
  done
fi

# A wrapper before the compiler in CXX (`CXX="ccache g++"`) runs every unit's
# compile; with RUSTC_WRAPPER naming sccache the units are compiled through
# it, unless CXX names a wrapper of its own. Both stand-ins record their
# arguments and run them (RUSTC_WRAPPER runs rustc too); the build line names
# the command, and each unit is compiled once, through the right one.
if [ -n "${check_artifact[stable]:-}" ]; then
  resolve stable
  logs=$out/stable/logs
  wrappers=$out/wrappers
  rm -rf "$wrappers"
  mkdir -p "$wrappers/bin"
  for w in wrap sccache; do
    printf '#!/bin/sh\nmkdir -p "%s/%s.calls"\nprintf "%%s\\n" "$@" >"%s/%s.calls/$$"\nexec "$@"\n' \
      "$wrappers" "$w" "$wrappers" "$w" >"$wrappers/bin/$w"
    chmod +x "$wrappers/bin/$w"
  done
  # The compiles recorded by wrapper $1 whose program (the first argument) is
  # $2: those with a -c; then forgets every call.
  compiles_by() {
    local f
    for f in "$wrappers/$1.calls"/*; do
      [ -e "$f" ] && [ "$(head -n 1 "$f")" = "$2" ] && grep -qx -e -c "$f" && echo "$f"
    done | wc -l
  }
  for case in "cxx-wrapper|$wrappers/bin/wrap c++|wrap|" \
    "sccache|$wrappers/bin/sccache c++||$wrappers/bin/sccache" \
    "both|$wrappers/bin/wrap c++|wrap|$wrappers/bin/sccache"; do
    IFS='|' read -r name command cxx_wrapper rustc_wrapper <<<"$case"
    target=$out/wrapper-target-$name
    rm -rf "$target" "$wrappers"/*.calls
    RUSTC_WRAPPER=$rustc_wrapper CXX=${cxx_wrapper:+$wrappers/bin/$cxx_wrapper }c++ \
      cargo_run "$logs/wrapper-$name" build -vv -p zarn_derive
    rc=$?
    units=$(sed -n 's/.*zarn_derive: engine compiled from .*, \([0-9]*\) units* (.*/\1/p' "$logs/wrapper-$name" \
      "$logs/wrapper-$name.out" | head -n 1)
    through_wrap=$(compiles_by wrap c++)
    through_sccache=$(compiles_by sccache c++)
    rustc_calls=$(ls "$wrappers/sccache.calls" 2>/dev/null | wc -l)
    want_wrap=0 want_sccache=0
    if [ -n "$cxx_wrapper" ]; then want_wrap=$units; else want_sccache=$units; fi
    if [ $rc -eq 0 ] && [ -n "$units" ] && [ "$units" -gt 0 ] &&
      grep -q "zarn_derive: engine compiled from .* by \`$command\` at -Og" "$logs/wrapper-$name" "$logs/wrapper-$name.out" &&
      [ "$through_wrap" = "$want_wrap" ] && [ "$through_sccache" = "$want_sccache" ] &&
      { [ -z "$rustc_wrapper" ] || [ "$rustc_calls" -gt "$through_sccache" ]; }; then
      ok "CXX=\"${cxx_wrapper:-}${cxx_wrapper:+ }c++\"${rustc_wrapper:+ RUSTC_WRAPPER=sccache}: the $units units compiled by \`$command\`"
    else
      bad "$name: units $units, compiles through wrap $through_wrap (want $want_wrap), through sccache $through_sccache (want $want_sccache), sccache calls $rustc_calls" "$logs/wrapper-$name"
    fi
  done
fi

# Publishing, as `cargo publish --dry-run` does it: the derive first, then the
# runtime, whose dependency on exactly the same version of the derive
# resolves to the derive packaged just before (`--workspace`, cargo 1.90 and
# later), each verified from its package alone. cargo publish refuses
# --offline even for a dry run (it opens an HTTP client once it has read the
# registry's configuration), so the registry is a local git index, reached by
# file://, that stands in for crates-io; cargo gets a home of its own, and a
# proxy that refuses every connection stops anything that would reach out.
# The packages carry their metadata, README and license texts. Debian's cargo
# 0.66 (rustc 1.63) has no `--workspace`: it dry-runs the derive's
# publication alone (the derive depends on no registry package) and builds the
# packaged derive with rustc 1.63.
publish_dry_run() {  # log ARGS...: runs cargo publish --dry-run for the current toolchain
  local log=$1 index=$out/publish-index
  shift
  if [ ! -d "$index/.git" ]; then
    rm -rf "$index"
    mkdir -p "$index"
    echo '{"dl":"file:///nonexistent/dl","api":"file:///nonexistent/api"}' >"$index/config.json"
    git -C "$index" init -q && git -C "$index" add config.json &&
      git -C "$index" -c user.name=e2e -c user.email=e2e@localhost commit -q -m index
  fi
  rm -rf "$out/publish-home"
  CARGO_HOME=$out/publish-home RUSTC=$rustc CARGO_TARGET_DIR=$target "${cargo[@]}" publish --dry-run \
    --allow-dirty --manifest-path "$manifest" --registry check \
    --config "registries.check.index='file://$index'" --config "source.crates-io.replace-with='check'" \
    --config "http.proxy='127.0.0.1:9'" --config net.retry=0 "$@" >"$log.out" 2>"$log"
}
# The metadata of a packaged manifest ($1), and the files of its .crate ($2).
package_metadata() {
  python3 - "$1" "$2" <<'EOF'
import sys, tarfile, tomllib
manifest, crate = sys.argv[1:3]
with open(manifest, "rb") as f:
    data = tomllib.load(f)
package = data["package"]
problems = []
for key, want in [("license", "MIT OR Apache-2.0"), ("readme", "README.md"), ("rust-version", "1.63")]:
    if package.get(key) != want:
        problems.append(f"{key} is {package.get(key)!r}, not {want!r}")
for key in ["description", "keywords", "categories"]:
    if not package.get(key):
        problems.append(f"no {key}")
if len(package.get("keywords", [])) > 5:
    problems.append("more than five keywords")
derive = data.get("dependencies", {}).get("zarn_derive")
if derive is not None and derive.get("version") != "=" + package["version"]:
    problems.append(f"zarn_derive is required as {derive.get('version')!r}, not ={package['version']}")
with tarfile.open(crate) as t:
    names = {n.split("/", 1)[1] for n in t.getnames() if "/" in n}
for shipped in ["README.md", "LICENSE-MIT", "LICENSE-APACHE"]:
    if shipped not in names:
        problems.append(f"{shipped} is not in the package")
for p in problems:
    print(f"{manifest}: {p}")
sys.exit(1 if problems else 0)
EOF
}
# Warnings other than the ones a dry run of these packages gives: cargo asks
# for a repository, homepage or documentation address, which the project
# does not have yet.
unexpected_warnings() {
  grep '^warning' "$1" | grep -v -e 'manifest has no documentation, homepage or repository' \
    -e 'aborting upload due to dry run'
}
if [ -n "${check_artifact[stable]:-}" ]; then
  resolve stable
  logs=$out/stable/logs
  target=$out/publish-target
  rm -rf "$target/package"
  if publish_dry_run "$logs/publish" --workspace &&
    [ "$(grep -o 'Uploading zarn[_a-z]* ' "$logs/publish" | tr -d '\n')" = "Uploading zarn_derive Uploading zarn " ] &&
    grep -q 'Unpacking zarn_derive v0.1.0 (registry `.*/package/tmp-registry`)' "$logs/publish" &&
    [ "$(grep -c 'aborting upload due to dry run' "$logs/publish")" = 2 ] &&
    ! unexpected_warnings "$logs/publish" >"$logs/publish.warnings" &&
    package_metadata "$target/package/zarn_derive-0.1.0/Cargo.toml" \
      "$(find "$target/package" -name zarn_derive-0.1.0.crate | head -n 1)" >>"$logs/publish" &&
    package_metadata "$target/package/zarn-0.1.0/Cargo.toml" \
      "$(find "$target/package" -name zarn-0.1.0.crate | head -n 1)" >>"$logs/publish"; then
    ok "cargo publish --dry-run: zarn_derive, then zarn on the packaged zarn_derive, with their metadata"
  else
    cat "$logs/publish.warnings" >>"$logs/publish" 2>/dev/null
    bad "cargo publish --dry-run --workspace" "$logs/publish"
  fi
fi
if [[ " ${toolchains[*]} " == *" 1.63 "* ]] && resolve 1.63; then
  logs=$out/1.63/logs
  target=$out/1.63/publish-target
  rm -rf "$target/package"
  if publish_dry_run "$logs/publish" -p zarn_derive &&
    grep -q 'Compiling zarn_derive v0.1.0 (.*/package/zarn_derive-0.1.0)' "$logs/publish" &&
    grep -q 'aborting upload due to dry run' "$logs/publish" &&
    ! unexpected_warnings "$logs/publish" >"$logs/publish.warnings" &&
    package_metadata "$target/package/zarn_derive-0.1.0/Cargo.toml" \
      "$(find "$target/package" -name zarn_derive-0.1.0.crate | head -n 1)" >>"$logs/publish"; then
    ok "cargo 0.66 publish --dry-run -p zarn_derive, verified with rustc 1.63"
  else
    cat "$logs/publish.warnings" >>"$logs/publish" 2>/dev/null
    bad "cargo 0.66 publish --dry-run -p zarn_derive" "$logs/publish"
  fi
fi

if [ -s "$joblist" ]; then
  xargs -d '\n' -P "$jobs" -I{} bash "$here/run.sh" --case {} <"$joblist"
fi
expected=$(wc -l <"$joblist")
seen=0
for dir in "${dirs[@]}"; do
  for r in "$dir"/results/*; do
    [ -e "$r" ] || continue
    seen=$((seen + 1))
    case $r in
      *.pass) passed=$((passed + 1)) ;;
      *.fail)
        n=$(basename "$(dirname "$(dirname "$r")")").$(basename "$r" .fail)
        bad "$n"
        head -n 60 "$r" | sed 's/^/    /'
        ;;
    esac
  done
done
if [ "$seen" -lt "$expected" ]; then
  bad "$((expected - seen)) case(s) left no result"
fi

for f in "${failures[@]}"; do echo "FAILED: $f"; done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
