#!/usr/bin/env bash
# Unpacks Debian's older Rust compilers beside the installed ones, without
# installing them: rustc-web 1.85 and Debian 12's rustc 1.63 with its cargo
# 0.66 (cargo 1.95 refuses to drive rustc 1.63). Each goes into
# build/toolchains/<name>/ once (`apt-get download`, `dpkg -x`); later runs
# reuse it.
#
# Usage: scripts/toolchains.sh [NAME...]   NAME: 1.85 | 1.63 (default: both)
# Prints one line per toolchain: "NAME<TAB>RUSTC<TAB>CARGO<TAB>LD_LIBRARY_PATH",
# CARGO "-" when the toolchain brings none (drive it with rustup's cargo).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dest=${TOOLCHAINS_DIR:-$root/build/toolchains}

packages() {
  case $1 in
    1.85) echo "rustc-web=1.85.0+dfsg3-1~deb12u3 libstd-rust-web-dev=1.85.0+dfsg3-1~deb12u3" \
      "libstd-rust-web-1.85=1.85.0+dfsg3-1~deb12u3 libllvm19" ;;
    1.63) echo "rustc=1.63.0+dfsg1-2 libstd-rust-dev=1.63.0+dfsg1-2 libstd-rust-1.63=1.63.0+dfsg1-2" \
      "cargo=0.66.0+ds1-1 libgit2-1.5 libmbedtls14 libmbedcrypto7 libmbedx509-1 libhttp-parser2.9" ;;
    *) echo "toolchains: unknown toolchain '$1' (1.85 or 1.63)" >&2; return 1 ;;
  esac
}

unpack() {
  local name=$1 dir="$dest/rust-$1"
  if [ ! -f "$dir/.complete" ]; then
    local list debs
    list=$(packages "$name")
    rm -rf "$dir" "$dir.debs"
    mkdir -p "$dir.debs"
    # shellcheck disable=SC2086
    if ! (cd "$dir.debs" && apt-get download -q $list >/dev/null 2>&1); then
      apt-get update -q >/dev/null 2>&1 || true
      # shellcheck disable=SC2086
      (cd "$dir.debs" && apt-get download -q $list >/dev/null) ||
        { echo "toolchains: apt-get download $list failed" >&2; return 1; }
    fi
    for debs in "$dir.debs"/*.deb; do dpkg -x "$debs" "$dir"; done
    rm -rf "$dir.debs"
    touch "$dir/.complete"
  fi
  local libs="$dir/usr/lib/x86_64-linux-gnu:$dir/usr/lib" cargo=-
  [ -x "$dir/usr/bin/cargo" ] && cargo="$dir/usr/bin/cargo"
  printf '%s\t%s\t%s\t%s\n' "$name" "$dir/usr/bin/rustc" "$cargo" "$libs"
}

names=("$@")
[ ${#names[@]} -gt 0 ] || names=(1.85 1.63)
for n in "${names[@]}"; do unpack "$n"; done
