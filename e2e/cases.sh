# The editions of a case file, for e2e/run.sh and e2e/cargo.sh (sourced).

# The editions a case file is compiled with: those its line `// edition: ...`
# names, or 2021.
case_editions() {
  local editions
  editions=$(sed -n 's|^// edition: \([0-9][0-9 ]*\)$|\1|p' "$1" | head -n1)
  echo "${editions:-2021}"
}

# The job lines of one case file (label rustc bd release kind file): one, or
# one per edition when the file names several, the edition as a last field.
case_jobs() {
  local editions e
  editions=$(case_editions "$6")
  if [ "$(wc -w <<<"$editions")" -le 1 ]; then
    printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$@"
  else
    for e in $editions; do printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$@" "$e"; done
  fi
}
