#!/usr/bin/env bash
# Runs the capture session test with its capture kept, then has two
# decoders we did not write read the file: tshark must find no malformed
# record and btmon the same packets; both must show the session's notes.
#   check_capture_decoders.sh WORK_DIR [--windows-path] PROGRAM [ARGS...]
# With --windows-path the program is a Windows one run under Wine, and is
# told the directory as Wine's Z: path.
set -euo pipefail
source "$(dirname "$0")/kept_capture.sh"
work=$1
shift
run_kept_capture "$work" CaptureTest.SessionLeavesEveryPacketAndANoteForEverythingLost "$@"

status=0
tshark_packets=$(tshark -r "$file" -Y 'hci_h4 || bthci_evt || bthci_cmd || bthci_acl || bthci_sco' \
  2>/dev/null | wc -l)
malformed=$(tshark -r "$file" -Y '_ws.malformed' 2>/dev/null | wc -l)
tshark_notes=$(tshark -r "$file" -T fields -e hci_mon.system_note 2>/dev/null | grep -c . || true)
btmon_out=$(btmon -r "$file" 2>&1)
btmon_packets=$(grep -cE '^[<>] ' <<<"$btmon_out" || true)
btmon_notes=$(grep -c '^= Note: ' <<<"$btmon_out" || true)

echo "tshark: $tshark_packets packets, $tshark_notes notes, $malformed malformed"
echo "btmon:  $btmon_packets packets, $btmon_notes notes"
if [ "$malformed" -ne 0 ]; then
  echo "tshark finds malformed records:"
  tshark -r "$file" -Y '_ws.malformed' 2>/dev/null
  status=1
fi
if [ "$tshark_packets" -eq 0 ] || [ "$tshark_packets" -ne "$btmon_packets" ]; then
  echo "the decoders disagree on the packets (or find none)"
  status=1
fi
if [ "$tshark_notes" -ne "$btmon_notes" ]; then
  echo "the decoders disagree on the notes"
  status=1
fi
notes=$(tshark -r "$file" -T fields -e hci_mon.system_note 2>/dev/null)
for expected in "port opened: " "skipped 3 bytes that begin no packet: 00 55 ff" \
    "overlong ACL header" "a handler is not registered" "read failed with error" "port closed"; do
  if ! grep -qF "$expected" <<<"$notes"; then
    echo "no note with \"$expected\" in tshark's reading"
    status=1
  fi
done
if ! grep -q 'PCCARD' <<<"$btmon_out"; then
  echo "btmon does not see a PC Card controller"
  status=1
fi
exit $status
