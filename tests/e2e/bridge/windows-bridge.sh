#!/usr/bin/env bash
# Runs hci-bridge.exe and the real DLL under Wine, with the card of
# card-bridge relayed by socat to a controller's Unix socket:
#
#   windows-bridge.sh --bridge EXE --card-bridge EXE --prefix DIR [--launcher EXE]
#                     SOCKET [BRIDGE OPTIONS]
#
# With --launcher, the bridge runs as an argument of that Windows program
# (ctrl-c-at-eof: at a console of its own).
# The bridge's output is passed through as it comes. A socket that does not
# answer means no card: the bridge then runs without card-bridge and finds
# none. The card stays in for all the bridge's clients (each opens the same
# controller afresh; a host starts with HCI Reset). Every wait is bounded,
# everything started here is stopped on the way out (the card removed by
# cutting card-bridge's controller link, which ends it cleanly), and the
# exit status is the bridge's (70 when the card does not come up).
set -uo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)

bridge=
card_bridge=
prefix=
launcher=()
while [ $# -gt 0 ]; do
  case $1 in
    --bridge) bridge=$2; shift 2 ;;
    --launcher) launcher=("$2"); shift 2 ;;
    --card-bridge) card_bridge=$2; shift 2 ;;
    --prefix) prefix=$2; shift 2 ;;
    *) break ;;
  esac
done
if [ -z "$bridge" ] || [ -z "$card_bridge" ] || [ -z "$prefix" ] || [ $# -lt 1 ]; then
  echo "usage: $0 --bridge EXE --card-bridge EXE --prefix DIR SOCKET [BRIDGE OPTIONS]" >&2
  exit 64
fi
socket=$1
shift

source "$root/scripts/started-processes.sh"
trap stop_started EXIT

source "$root/scripts/wine-card-relay.sh"
relay=
if socat -u OPEN:/dev/null "UNIX-CONNECT:$socket" 2>/dev/null; then
  start_card_relay windows-bridge "$prefix" "$socket" "$card_bridge" || exit $?
  relay=$relay_pid
fi

bash "$root/scripts/wine-run.sh" "$prefix" "${launcher[@]}" "$bridge" "$@"
status=$?

if [ -n "$relay" ]; then
  # The controller's end closing makes card-bridge remove its card and stop,
  # so that the next run finds the prefix clean.
  kill "$relay" 2>/dev/null
  wait_card_relay_stopped
fi
exit "$status"
