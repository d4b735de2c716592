# shellcheck shell=bash
# Sourced by the scripts that run a Windows host under Wine against a
# controller's Unix socket (after started-processes.sh): puts card-bridge's
# named-pipe card into the prefix, its controller side relayed by socat to
# the socket.
#
#   start_card_relay NAME PREFIX SOCKET CARD_BRIDGE_EXE [CARD-BRIDGE OPTIONS]
#
# Returns 0 once card-bridge says it is ready, 70 (after a line naming what
# failed, prefixed with NAME) when socat or card-bridge does not come up.
# Sets relay_pid to socat's pid; card-bridge's further output can be read
# on file descriptor 5. Everything started is added to "started".
start_card_relay() {
  local name=$1 prefix=$2 socket=$3 card_bridge=$4
  shift 4
  local line port= ready= said=
  root_of_relay=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  # socat takes connections on a free port of 127.0.0.1 and names the port
  # in its log.
  exec 4< <(exec socat -d -d TCP-LISTEN:0,bind=127.0.0.1,nodelay "UNIX-CONNECT:$socket" 2>&1)
  relay_pid=$!
  started+=("$relay_pid")
  while IFS= read -r -t 30 -u 4 line; do
    case $line in
      *"listening on AF=2 127.0.0.1:"*) port=${line##*:}; break ;;
    esac
  done
  if [ -z "$port" ]; then
    echo "$name: socat did not listen" >&2
    return 70
  fi
  cat <&4 >/dev/null &
  started+=($!)
  exec 4<&-

  # The first start of a prefix takes a while.
  exec 5< <(exec bash "$root_of_relay/scripts/wine-run.sh" "$prefix" "$card_bridge" \
    --port "$port" "$@" 2>&1)
  started+=($!)
  while IFS= read -r -t 180 -u 5 line; do
    said+="$line"$'\n'
    case $line in
      "card-bridge: ready "*) ready=1; break ;;
    esac
  done
  if [ -z "$ready" ]; then
    echo "$name: card-bridge did not come up: $said" >&2
    return 70
  fi
}

# Waits (bounded) for card-bridge to say it has removed its card and stopped.
wait_card_relay_stopped() {
  local line
  while IFS= read -r -t 30 -u 5 line; do
    case $line in
      "card-bridge: stopped"*) break ;;
    esac
  done
}
