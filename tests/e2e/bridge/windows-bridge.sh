#!/usr/bin/env bash
# Runs hci-bridge.exe and the real DLL under Wine, with the card of
# card-bridge relayed by socat to a controller's Unix socket:
#
#   windows-bridge.sh --bridge EXE --card-bridge EXE --prefix DIR SOCKET [BRIDGE OPTIONS]
#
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
while [ $# -gt 0 ]; do
  case $1 in
    --bridge) bridge=$2; shift 2 ;;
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

relay=
if socat -u OPEN:/dev/null "UNIX-CONNECT:$socket" 2>/dev/null; then
  exec 4< <(exec socat -d -d TCP-LISTEN:0,bind=127.0.0.1,nodelay "UNIX-CONNECT:$socket" 2>&1)
  relay=$!
  started+=("$relay")
  port=
  while IFS= read -r -t 30 -u 4 line; do
    case $line in
      *"listening on AF=2 127.0.0.1:"*) port=${line##*:}; break ;;
    esac
  done
  if [ -z "$port" ]; then
    echo "windows-bridge: socat did not listen" >&2
    exit 70
  fi
  cat <&4 >/dev/null &
  started+=($!)
  exec 4<&-

  # The first start of a prefix takes a while.
  exec 5< <(exec bash "$root/scripts/wine-run.sh" "$prefix" "$card_bridge" --port "$port" 2>&1)
  started+=($!)
  ready=
  said=
  while IFS= read -r -t 180 -u 5 line; do
    said+="$line"$'\n'
    case $line in
      "card-bridge: ready "*) ready=1; break ;;
    esac
  done
  if [ -z "$ready" ]; then
    echo "windows-bridge: card-bridge did not come up: $said" >&2
    exit 70
  fi
fi

bash "$root/scripts/wine-run.sh" "$prefix" "$bridge" "$@"
status=$?

if [ -n "$relay" ]; then
  # The controller's end closing makes card-bridge remove its card and stop,
  # so that the next run finds the prefix clean.
  kill "$relay" 2>/dev/null
  while IFS= read -r -t 30 -u 5 line; do
    case $line in
      "card-bridge: stopped"*) break ;;
    esac
  done
fi
exit "$status"
