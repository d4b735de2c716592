#!/usr/bin/env bash
# Runs the Windows end-to-end benchmark (the shipped DLL against a
# named-pipe card) under Wine:
#   bash bench/e2e/windows/run-under-wine.sh [--build DIR] [e2e_bench options]
# DIR is the windows preset's build tree (build/windows by default); the
# options go to e2e_bench.exe (--iterations N). It uses a Wine prefix of its
# own in DIR, created on the first run (about 10 s), so that stopping that
# prefix's server at the end touches no other Wine process.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)
build=$root/build/windows
if [ "${1:-}" = --build ]; then
  build=$(cd "${2:?--build needs a directory}" && pwd)
  shift 2
fi
program=$build/bin/e2e_bench.exe
if [ ! -f "$program" ]; then
  echo "run-under-wine: no $program; build the windows preset first:" >&2
  echo "  cmake --preset windows && cmake --build --preset windows" >&2
  exit 1
fi
prefix=$build/bench-wineprefix
trap 'bash "$root/scripts/wine-stop.sh" "$prefix"' EXIT
bash "$root/scripts/wine-run.sh" "$prefix" "$program" "$@"
