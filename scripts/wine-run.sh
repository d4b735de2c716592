#!/usr/bin/env bash
# Runs a Windows executable under Wine in the given private prefix:
#   wine-run.sh PREFIX PROGRAM [ARGS...]
# The first run creates the prefix; concurrent runs wait for that.
set -euo pipefail
prefix=$1
shift
export WINEPREFIX=$prefix
export WINEDEBUG=-all
# No debugger for a crashed program: once a process has used the threads
# runtime, winedbg ends it with exit code 0, and a test that crashed would
# pass. Without it the exit code is the exception's.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:+$WINEDLLOVERRIDES;}winedbg.exe=d"
mkdir -p "$(dirname "$prefix")"
(
  flock 9
  if [ ! -f "$prefix/system.reg" ]; then
    wineboot -i >/dev/null 2>&1 || true
    wineserver -w
  fi
) 9>"$prefix.lock"
exec wine "$@"
