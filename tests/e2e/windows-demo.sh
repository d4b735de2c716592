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

if socat -u OPEN:/dev/null "UNIX-CONNECT:$socket" 2>/dev/null; then
  # socat takes one connection on a free port of 127.0.0.1 and names the
  # port in its log.
  exec 4< <(exec socat -d -d TCP-LISTEN:0,bind=127.0.0.1,nodelay "UNIX-CONNECT:$socket" 2>&1)
  started+=($!)
  port=
  while IFS= read -r -t 30 -u 4 line; do
    case $line in
      *"listening on AF=2 127.0.0.1:"*) port=${line##*:}; break ;;
    esac
  done
  if [ -z "$port" ]; then
    echo "windows-demo: socat did not listen" >&2
    exit 70
  fi
  cat <&4 >/dev/null &
  started+=($!)
  exec 4<&-

  # The first start of a prefix takes a while.
  exec 5< <(exec bash "$root/scripts/wine-run.sh" "$prefix" "$bridge" --port "$port" --once 2>&1)
  started+=($!)
  ready=
  bridge_said=
  while IFS= read -r -t 180 -u 5 line; do
    bridge_said+="$line"$'\n'
    case $line in
      "card-bridge: ready "*) ready=1; break ;;
    esac
  done
  if [ -z "$ready" ]; then
    echo "windows-demo: card-bridge did not come up: $bridge_said" >&2
    exit 70
  fi
fi

wine_run "$demo" "${demo_options[@]}"
status=$?

if [ -n "${ready:-}" ]; then
  # With --once the bridge removes its card and stops once the demo has
  # closed the port; let it, so that the next run finds the prefix clean.
  while IFS= read -r -t 30 -u 5 line; do
    case $line in
      "card-bridge: stopped"*) break ;;
    esac
  done
fi
exit "$status"
