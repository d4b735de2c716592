#!/usr/bin/env bash
# One btvirt for everything on this machine that needs it: its socket paths
# are fixed (/tmp/bt-server-*), so test runs and the demo share it.
#
#   btvirt-lease.sh acquire NAME   make sure btvirt answers; hold a lease
#   btvirt-lease.sh release NAME   drop the lease; the last one out stops the
#                                  btvirt that a lease started (never one
#                                  started by hand)
#
# Fails loudly when btvirt is missing or does not come up.
set -euo pipefail

action=${1:-}
name=${2:-}
if [ -z "$action" ] || [ -z "$name" ]; then
  echo "usage: $0 acquire|release NAME" >&2
  exit 2
fi

socket=/tmp/bt-server-bredr
state=/tmp/bt-server-leases
pidfile=$state.btvirt-pid
log=$state.btvirt.log
lease=$state/$(printf '%s' "$name" | tr -c 'A-Za-z0-9._-' '_')

reachable() {
  [ -S "$socket" ] && socat -u OPEN:/dev/null "UNIX-CONNECT:$socket" 2>/dev/null
}

started_pid() {
  local pid
  pid=$(cat "$pidfile" 2>/dev/null) || return 1
  [ -n "$pid" ] && [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = btvirt ] && echo "$pid"
}

acquire() {
  if ! reachable; then
    if ! command -v btvirt >/dev/null; then
      echo "btvirt-lease: btvirt is not installed (Debian bluez-test-tools; bash scripts/install-deps.sh)" >&2
      exit 1
    fi
    setsid btvirt -s -l0 </dev/null >>"$log" 2>&1 9>&- &
    echo $! >"$pidfile"
    # btvirt has no readiness signal: wait, bounded, for its socket to answer.
    local tries=0
    until reachable; do
      tries=$((tries + 1))
      if [ "$tries" -gt 100 ] || ! kill -0 "$(cat "$pidfile")" 2>/dev/null; then
        echo "btvirt-lease: btvirt did not come up on $socket (log: $log)" >&2
        kill "$(cat "$pidfile")" 2>/dev/null || true
        rm -f "$pidfile"
        exit 1
      fi
      sleep 0.1
    done
  fi
  touch "$lease"
}

release() {
  rm -f "$lease"
  if [ -z "$(ls -A "$state" 2>/dev/null)" ]; then
    local pid
    if pid=$(started_pid); then
      kill "$pid" 2>/dev/null || true
    fi
    rm -f "$pidfile"
  fi
}

mkdir -p "$state"
exec 9>"$state.lock"
flock -w 30 9 || { echo "btvirt-lease: $state.lock is held by someone else" >&2; exit 1; }
case "$action" in
  acquire) acquire ;;
  release) release ;;
  *) echo "usage: $0 acquire|release NAME" >&2; exit 2 ;;
esac
