#!/usr/bin/env bash
# Runs the three-session capture test with its capture kept, then has two
# decoders we did not write read the file: each must find three sessions
# and in session n exactly n packets each way (what the test sent and
# received), and the session's own totals note must say the same.
#   check_session_decoders.sh WORK_DIR [--windows-path] PROGRAM [ARGS...]
# With --windows-path the program is a Windows one run under Wine, and is
# told the directory as Wine's Z: path.
set -euo pipefail
source "$(dirname "$0")/kept_capture.sh"
work=$1
shift
run_kept_capture "$work" CaptureFilesTest.ThreeOpensLeaveThreeSessionsInOneFile "$@"

# Both readings are cut to one line per record: "index" where a session
# begins, "sent" and "received" for packets, "totals: ..." for the note.
tshark_reading=$(tshark -r "$file" -T fields -E separator='|' \
    -e hci_mon.opcode -e hci_mon.system_note 2>/dev/null | awk -F'|' '
  $1 == 0 { print "index" }
  $1 == 2 || $1 == 4 || $1 == 8 || $1 == 10 { print "sent" }
  $1 == 3 || $1 == 5 || $1 == 9 || $1 == 11 { print "received" }
  $1 == 12 && $2 ~ /^session totals: / { print "totals: " $2 }')
btmon_reading=$(btmon -C 400 -r "$file" 2>&1 | awk '
  /^= New Index: / { print "index" }
  /^< / { print "sent" }
  /^> / { print "received" }
  /^= Note: session totals: / { sub(/^= Note: /, ""); sub(/ +\[hci[0-9]+\].*$/, ""); print "totals: " $0 }')

# One line per session: "packets sent, packets received, totals note".
per_session() {
  awk '
    function flush() { if (n) printf "%d sent, %d received; %s\n", sent, received, totals }
    $0 == "index" { flush(); n++; sent = 0; received = 0; totals = "no totals note"; next }
    $0 == "sent" { sent++ }
    $0 == "received" { received++ }
    /^totals: / { totals = substr($0, 9) }
    END { flush() }'
}

expected=""
for n in 1 2 3; do
  packets=$([ $n -eq 1 ] && echo packet || echo packets)
  expected+="$n sent, $n received; session totals: sent $n $packets ($((4 * n)) bytes), 0 failed writes; received $n $packets ($((7 * n)) bytes), 0 dropped; 0 bytes skipped; 0 failed reads; 0 bytes discarded before the port was configured"$'\n'
done
expected=${expected%$'\n'}

status=0
for decoder in tshark btmon; do
  reading_var=${decoder}_reading
  sessions=$(per_session <<<"${!reading_var}")
  echo "$decoder:"
  sed 's/^/  /' <<<"$sessions"
  if [ "$sessions" != "$expected" ]; then
    echo "$decoder's sessions differ from what the test sent and received:"
    diff <(echo "$expected") <(echo "$sessions") || true
    status=1
  fi
done
total=$(grep -cxE 'sent|received' <<<"$tshark_reading" || true)
echo "in total: $total packets (sent and received: 12)"
[ "$total" -eq 12 ] || status=1
exit $status
