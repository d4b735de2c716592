#!/usr/bin/env bash
# Runs the Windows end-to-end benchmark (the shipped DLL against a
# named-pipe card) under Wine:
#   bash bench/e2e/windows/run-under-wine.sh [--build DIR] [--cpus LIST] [e2e_bench options]
# DIR is the windows preset's build tree (build/windows by default); the
# options go to e2e_bench.exe (--iterations N). It uses a Wine prefix of its
# own in DIR, created on the first run (about 10 s), so that stopping that
# prefix's server at the end touches no other Wine process.
# --cpus LIST (taskset's list, e.g. 3) keeps the program and the prefix's
# wineserver on those processors: each pipe read is a round trip to
# wineserver, about 15 us when both share a processor and up to 85 us when
# they do not, so this steadies the figures.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)
build=$root/build/windows
cpus=
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$(cd "${2:?--build needs a directory}" && pwd); shift 2 ;;
    --cpus) cpus=${2:?--cpus needs a list}; shift 2 ;;
    *) break ;;
  esac
done
program=$build/bin/e2e_bench.exe
if [ ! -f "$program" ]; then
  echo "run-under-wine: no $program; build the windows preset first:" >&2
  echo "  cmake --preset windows && cmake --build --preset windows" >&2
  exit 1
fi
prefix=$build/bench-wineprefix
trap 'bash "$root/scripts/wine-stop.sh" "$prefix"' EXIT
pin=()
if [ -n "$cpus" ]; then
  # The server must start afresh to run where the program runs.
  bash "$root/scripts/wine-stop.sh" "$prefix"
  pin=(taskset -c "$cpus")
fi
"${pin[@]}" bash "$root/scripts/wine-run.sh" "$prefix" "$program" "$@"
