#!/usr/bin/env bash
# Runs hci-demo.exe and the real DLL under Wine, with the card of
# card-bridge relayed by socat to a controller's Unix socket:
#
#   windows-demo.sh --demo EXE --bridge EXE --prefix DIR SOCKET [DEMO OPTIONS]
#
# A socket that does not answer means no card: the demo then runs with no
# bridge and finds none. A --capture FILE option reaches the demo as a
# Windows path. Every wait is bounded, everything started here is stopped on
# the way out, and the exit status is the demo's (70 when the bridge does not
# come up).
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)

demo=
bridge=
prefix=
while [ $# -gt 0 ]; do
  case $1 in
    --demo) demo=$2; shift 2 ;;
    --bridge) bridge=$2; shift 2 ;;
    --prefix) prefix=$2; shift 2 ;;
    *) break ;;
  esac
done
if [ -z "$demo" ] || [ -z "$bridge" ] || [ -z "$prefix" ] || [ $# -lt 1 ]; then
  echo "usage: $0 --demo EXE --bridge EXE --prefix DIR SOCKET [DEMO OPTIONS]" >&2
  exit 64
fi
socket=$1
shift

# Wine maps drive Z: to the Unix root.
demo_options=()
while [ $# -gt 0 ]; do
  if { [ "$1" = --capture ] || [ "$1" = --library-capture ]; } && [ $# -ge 2 ]; then
    demo_options+=("$1" "Z:${2//\//\\}")
    shift 2
  else
    demo_options+=("$1")
    shift
  fi
done

wine_run() { bash "$root/scripts/wine-run.sh" "$prefix" "$@"; }

source "$root/scripts/started-processes.sh"
trap stop_started EXIT

source "$root/scripts/wine-card-relay.sh"
ready=
if socat -u OPEN:/dev/null "UNIX-CONNECT:$socket" 2>/dev/null; then
  start_card_relay windows-demo "$prefix" "$socket" "$bridge" --once || exit $?
  ready=1
fi

wine_run "$demo" "${demo_options[@]}"
status=$?

if [ -n "$ready" ]; then
  # With --once the bridge removes its card and stops once the demo has
  # closed the port; let it, so that the next run finds the prefix clean.
  wait_card_relay_stopped
fi
exit "$status"
