#!/usr/bin/env bash
# The removed-card figures of the Windows build under Wine, with the Wine
# server's share: runs removed_card_bench.exe in a private prefix and reads
# the CPU time of that prefix's wineserver and of the program's own Linux
# process over each window the program marks.
#   run-removed-card.sh [BUILD_DIR] [-- PROGRAM OPTIONS]
# BUILD_DIR defaults to build/windows (cmake --build --preset windows).
set -euo pipefail
repo=$(cd "$(dirname "$0")/../../.." && pwd)
build=$repo/build/windows
if [ $# -gt 0 ] && [ "$1" != "--" ]; then
  build=$(cd "$1" && pwd)
  shift
fi
[ "${1:-}" = "--" ] && shift
program=$build/bin/removed_card_bench.exe
if [ ! -f "$program" ]; then
  echo "no $program: cmake --build --preset windows --target removed_card_bench" >&2
  exit 2
fi
prefix=$build/bench-wineprefix

# A prefix of its own, booted first, then one server kept up for the whole
# run, so that its pid is known before the first window.
bash "$repo/scripts/wine-run.sh" "$prefix" "$program" --help >/dev/null
export WINEPREFIX=$prefix WINEDEBUG=-all
timeout 30 wineserver -w
trap 'bash "$repo/scripts/wine-stop.sh" "$prefix"' EXIT
wineserver -p

read -r device inode < <(stat -L -c '%d %i' "$prefix")
server_dir=$(printf 'server-%x-%x' "$device" "$inode")
server=
for _ in $(seq 100); do
  for pid in $(pgrep -x wineserver64 || true) $(pgrep -x wineserver || true); do
    case $(readlink "/proc/$pid/cwd" 2>/dev/null) in
      */"$server_dir") server=$pid ;;
    esac
  done
  [ -n "$server" ] && break
  sleep 0.1
done
if [ -z "$server" ]; then
  echo "run-removed-card: no wineserver for $prefix" >&2
  exit 1
fi

ticks_per_second=$(getconf CLK_TCK)
# User and system time of a whole process (every thread, ended ones too),
# in clock ticks: fields 14 and 15 of its stat line, counted after the
# command name, which may hold spaces.
cpu_ticks() {
  local stat rest
  stat=$(cat "/proc/$1/stat")
  rest=${stat##*) }
  read -r -a fields <<<"$rest"
  echo $((fields[11] + fields[12]))
}
now_ns() { date +%s%N; }

unmet=0
goal_line() {  # figure percent
  local verdict=met
  if ! awk -v p="$2" 'BEGIN { exit !(p < 1.0) }'; then
    verdict="NOT MET"
    unmet=$((unmet + 1))
  fi
  printf '%-38s %-36s %-26s %s\n' "$1" "$2 % of a CPU" "below 1 % of a processor" "$verdict"
}

coproc BENCH { exec wine "$program" "$@"; }
host=$BENCH_PID
declare -A start_server start_host start_time
results=()
while IFS= read -r line <&"${BENCH[0]}"; do
  case $line in
    "@begin "*)
      window=${line#@begin }
      start_time[$window]=$(now_ns)
      start_server[$window]=$(cpu_ticks "$server")
      start_host[$window]=$(cpu_ticks "$host")
      ;;
    "@end "*)
      window=${line#@end }
      server_ticks=$(($(cpu_ticks "$server") - start_server[$window]))
      host_ticks=$(($(cpu_ticks "$host") - start_host[$window]))
      elapsed_ns=$(($(now_ns) - start_time[$window]))
      results+=("$(awk -v w="$window" -v s="$server_ticks" -v h="$host_ticks" \
        -v t="$ticks_per_second" -v ns="$elapsed_ns" 'BEGIN {
          secs = ns / 1e9
          printf "%s %.2f %.2f %.2f", w, 100 * s / t / secs, 100 * h / t / secs,
                 100 * (s + h) / t / secs }')")
      ;;
    *) printf '%s\n' "$line" ;;
  esac
done
wait "$host" || status=$?
status=${status:-0}

echo
echo "Linux side, per window (wineserver pid $server, program pid $host; % of one processor):"
printf '%-8s %12s %12s %12s\n' window wineserver program together
for result in "${results[@]}"; do
  read -r window server_pct host_pct total_pct <<<"$result"
  printf '%-8s %12s %12s %12s\n' "$window" "$server_pct" "$host_pct" "$total_pct"
  if [ "$window" = removed ]; then
    goal_line "removed card: wineserver CPU" "$server_pct"
    goal_line "removed card: program + wineserver CPU" "$total_pct"
  fi
done
exit "$status"
