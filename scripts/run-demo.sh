#!/usr/bin/env bash
# The demo: a small host stack drives a Bluetooth controller through the
# transport. It installs what is missing, builds, starts BlueZ's controller
# emulator btvirt (unless one already runs) and hci-peer, the remote device,
# then runs hci-demo: reset, version, address, scan enable, inquiry,
# connection, ACL data of every size both ways, disconnection. It prints the
# trace and the summary, stops everything it started and says where the
# btsnoop capture is.
#
#   bash scripts/run-demo.sh            the real pcmcia_transport.dll under
#                                       Wine, its card a named pipe relayed to
#                                       btvirt over TCP on 127.0.0.1
#   bash scripts/run-demo.sh --posix    the Linux build against the Win32
#                                       stand-in, its card btvirt's socket
#   ... [-- DEMO OPTIONS]               passed on to hci-demo (--help lists them)
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

target=windows
demo_options=()
while [ $# -gt 0 ]; do
  case $1 in
    --posix) target=posix ;;
    --windows) target=windows ;;
    -h | --help)
      sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//'
      exit 0
      ;;
    --) shift; demo_options+=("$@"); break ;;
    *) demo_options+=("$1") ;;
  esac
  shift
done

say() { echo "run-demo: $*"; }
fail() { echo "run-demo: $*" >&2; exit 1; }

run_dir=$root/build/demo
mkdir -p "$run_dir"
capture=$run_dir/hci-demo-$target.btsnoop
for option in "${demo_options[@]}"; do
  [ "$option" = --capture ] && capture=
done

say "installing what is missing"
bash scripts/install-deps.sh >"$run_dir/install.log" 2>&1 ||
  { tail -n 20 "$run_dir/install.log"; fail "installing dependencies failed (log: $run_dir/install.log)"; }

build() {
  local preset=$1
  shift
  say "building $* ($preset preset)"
  { cmake --preset "$preset" && cmake --build --preset "$preset" -j "$(nproc)" --target "$@"; } \
    >"$run_dir/build-$preset.log" 2>&1 ||
    { tail -n 30 "$run_dir/build-$preset.log"; fail "building $* failed (log: $run_dir/build-$preset.log)"; }
}

# hci-peer is a Linux program in both cases.
if [ "$target" = posix ]; then
  build posix hci-peer hci-demo
else
  build posix hci-peer
  build windows hci-demo card-bridge
fi

# --- everything started from here on is stopped on the way out
source scripts/started-processes.sh
lease=
cleanup() {
  stop_started
  if [ "$target" = windows ]; then
    bash scripts/wine-stop.sh "$run_dir/wineprefix" || true
  fi
  if [ -n "$lease" ]; then
    bash tests/e2e/btvirt-lease.sh release "$lease" || true
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

lease="run-demo-$$"
say "starting btvirt (BlueZ's controller emulator) on /tmp/bt-server-bredr"
bash tests/e2e/btvirt-lease.sh acquire "$lease" || { lease=; fail "btvirt is not available"; }

# The peer prints "hci-peer: ready ADDR" once it can be found; wait for
# that line, bounded, then keep collecting its output in a file.
exec 3< <(exec build/posix/tools/hci-peer/hci-peer --once 2>&1)
started+=($!)
peer=
while IFS= read -r -t 30 -u 3 line; do
  case $line in
    "hci-peer: ready "*) peer=${line#hci-peer: ready }; break ;;
  esac
  echo "$line"
done
[ -n "$peer" ] || fail "hci-peer did not get ready"
say "hci-peer plays the remote device $peer"

demo_status=0
if [ "$target" = posix ]; then
  say "running hci-demo (stand-in build, card on /tmp/bt-server-bredr)"
  echo
  build/posix/tools/hci-demo/hci-demo --peer "$peer" ${capture:+--capture "$capture"} \
    "${demo_options[@]}"
  demo_status=$?
else
  say "running hci-demo.exe with pcmcia_transport.dll under Wine (card: card-bridge, relayed"
  say "by socat to /tmp/bt-server-bredr; the first start of the Wine prefix takes a while)"
  echo
  bash build/windows/windows-demo.sh --prefix "$run_dir/wineprefix" /tmp/bt-server-bredr \
    --peer "$peer" ${capture:+--capture "$capture"} "${demo_options[@]}"
  demo_status=$?
fi
echo

if [ "$demo_status" -eq 0 ]; then
  # After the disconnection the peer reports what it received, and ends.
  while IFS= read -r -t 30 -u 3 line; do
    case $line in
      *"connection(s)"*) say "the far end saw: ${line#hci-peer: }" ;;
    esac
  done
fi
if [ -n "$capture" ] && [ -s "$capture" ]; then
  say "capture: $capture (btsnoop, H4; read it with: btmon -r $capture, or tshark -r $capture)"
fi
if [ "$demo_status" -ne 0 ]; then
  say "hci-demo failed (exit $demo_status)"
fi
exit "$demo_status"
