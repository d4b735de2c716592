#!/usr/bin/env bash
# Stops the wineserver of one Wine prefix, and with it every Wine process
# still running in that prefix; other prefixes are left alone:
#   wine-stop.sh PREFIX
# Returns once no server of that prefix runs (within about 30 s), and fails
# if one still does.
set -uo pipefail
prefix=${1:?usage: wine-stop.sh PREFIX}
[ -d "$prefix" ] || exit 0

# A prefix's server works in a directory named after the prefix's device
# and inode numbers.
read -r device inode < <(stat -L -c '%d %i' "$prefix")
server_dir=$(printf 'server-%x-%x' "$device" "$inode")
server_running() {
  local pid
  for pid in $(pgrep wineserver); do
    case $(readlink "/proc/$pid/cwd" 2>/dev/null) in
      */"$server_dir") return 0 ;;
    esac
  done
  return 1
}

server_running || exit 0
WINEPREFIX=$prefix timeout 30 wineserver -k >/dev/null 2>&1
for _ in $(seq 300); do
  server_running || exit 0
  sleep 0.1
done
echo "wine-stop: the wineserver of $prefix is still running" >&2
exit 1
