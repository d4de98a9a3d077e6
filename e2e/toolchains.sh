# shellcheck shell=bash
# The compilers the end-to-end suite runs on; sourced by e2e/run.sh and
# scripts/test.sh, which builds their plug-ins in its tree.
#
# e2e_toolchains [TOOLCHAIN...] resolves each toolchain, by default the three
# expected ones (stable, nightly, system), and sets:
#   E2E_KINDS     the toolchain of each compiler found (stable, nightly, system, rustc)
#   E2E_RUSTCS    its rustc binary
#   E2E_PROBLEMS  one line per expected compiler that is missing
# A compiler named on the command line must be there. With no names, a missing
# one is skipped with a message, except in CI (CI=true), where each of the three
# must run. TOOLCHAIN: stable | nightly (rustup's) | system (/usr/bin/rustc,
# Debian's rustc-web) | a path to a rustc.

# Prints the rustc binary of a toolchain name; nothing when it is absent.
e2e_resolve() {
  local t=$1 path=""
  case $t in
    stable | nightly)
      if command -v rustup >/dev/null 2>&1; then
        path=$(rustup which --toolchain "$t" rustc 2>/dev/null) || path=""
      fi
      if [ -z "$path" ] && [ "$t" = stable ]; then
        path=$(command -v rustc 2>/dev/null) || path=""
        [ "$path" = /usr/bin/rustc ] && path=""
      fi
      ;;
    system)
      # Debian's compiler, not rustup's proxy.
      if [ -x /usr/bin/rustc ] && ! readlink -f /usr/bin/rustc | grep -q -e rustup -e '\.cargo'; then
        path=/usr/bin/rustc
      fi
      ;;
    *) path=$t ;;
  esac
  [ -n "$path" ] && [ -x "$path" ] && printf '%s\n' "$path"
}

e2e_toolchains() {
  E2E_KINDS=()
  E2E_RUSTCS=()
  E2E_PROBLEMS=()
  local named=$# strict=0 t path kind
  local -a wanted=("$@")
  if [ "$named" -eq 0 ]; then
    wanted=(stable nightly system)
    [ "${CI:-}" = true ] && strict=1
  fi
  for t in "${wanted[@]}"; do
    path=$(e2e_resolve "$t") || path=""
    case $t in
      stable | nightly | system) kind=$t ;;
      *) kind=rustc ;;
    esac
    if [ -n "$path" ]; then
      E2E_KINDS+=("$kind")
      E2E_RUSTCS+=("$path")
    elif [ "$named" -gt 0 ]; then
      E2E_PROBLEMS+=("toolchain '$t' not found")
    elif [ "$strict" -eq 1 ]; then
      case $t in
        stable | nightly) E2E_PROBLEMS+=("CI: rustup's $t toolchain is not installed; CI runs every expected compiler") ;;
        system) E2E_PROBLEMS+=("CI: Debian's rustc-web is not at /usr/bin/rustc; CI runs every expected compiler") ;;
      esac
    else
      echo "e2e: $t: not installed, skipped"
    fi
  done
}
