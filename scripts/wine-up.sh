#!/usr/bin/env bash
# Starts the wineserver of one Wine prefix for good, with Wine's own
# processes (services, the desktop), for a run of many Windows programs:
#   wine-up.sh PREFIX
# Stop it with wine-stop.sh PREFIX at the end of the run.
#
# A server started on demand ends as soon as its last program does, and a
# program that connects just as it ends dies at its start ("wine client
# error: ... recvmsg: Connection reset by peer"). One that stays has no such
# moment. Its processes, and the ones it starts for the first program, keep
# the standard streams they were given for as long as they live: here they
# get /dev/null, and no other descriptor of the caller (fd 9 is the lock
# wine-run.sh takes), so that no test's output stays open behind it.
set -euo pipefail
prefix=${1:?usage: wine-up.sh PREFIX}
here=$(dirname "$0")
export WINEPREFIX=$prefix
export WINEDEBUG=-all
# Nothing of the caller's but the three streams, all /dev/null.
close_inherited() {
  local fd
  for fd in /proc/$BASHPID/fd/*; do
    fd=${fd##*/}
    if [ "$fd" -gt 2 ]; then
      eval "exec $fd>&-" 2>/dev/null || true
    fi
  done
}
if [ ! -f "$prefix/system.reg" ]; then
  # Created (once) the usual way, by a server that ends with it.
  bash "$here/wine-run.sh" "$prefix" wineboot </dev/null >/dev/null 2>&1
  wineserver -w
fi
bash "$here/wine-stop.sh" "$prefix"
if ! (
  close_inherited
  wineserver -p </dev/null >/dev/null 2>&1 &&
    wine wineboot </dev/null >/dev/null 2>&1
); then
  echo "wine-up: the server of $prefix did not start" >&2
  bash "$here/wine-stop.sh" "$prefix"
  exit 1
fi
