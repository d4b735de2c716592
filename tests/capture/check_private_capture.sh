#!/usr/bin/env bash
# Runs the privacy-mode test with its capture kept, then has tshark read
# the file: no malformed record; every ACL and SCO record holds its header
# alone while its original length, and the header's own length field, say
# how long the packet was; commands and events are whole; no link key is
# left.
#   check_private_capture.sh WORK_DIR [--windows-path] PROGRAM [ARGS...]
# With --windows-path the program is a Windows one run under Wine, and is
# told the directory as Wine's Z: path.
set -euo pipefail
source "$(dirname "$0")/kept_capture.sh"
work=$1
shift
run_kept_capture "$work" CaptureEvidenceTest.PrivacyModeKeepsDataHeadersAndWholeCommandsAndEvents "$@"

status=0
malformed=$(tshark -r "$file" -Y '_ws.malformed' 2>/dev/null | wc -l)
if [ "$malformed" -ne 0 ]; then
  echo "tshark finds $malformed malformed records"
  status=1
fi
# One line a packet: length, stored length, and the ACL header's length
# field, the SCO header's, the command's opcode or the event's code.
packets=$(tshark -r "$file" -Y 'bthci_acl || bthci_sco || bthci_cmd || bthci_evt' -T fields \
  -E separator=, -e frame.len -e frame.cap_len -e bthci_acl.length -e bthci_sco.length \
  -e bthci_cmd.opcode -e bthci_evt.code 2>/dev/null)
echo "$packets"
acl=0 sco=0 whole=0
while IFS=, read -r len cap acl_length sco_length opcode code; do
  if [ -n "$acl_length" ] && [ "$cap" -eq 4 ] && [ "$acl_length" -eq $((len - 4)) ]; then
    acl=$((acl + 1))
  elif [ -n "$sco_length" ] && [ "$cap" -eq 3 ] && [ "$sco_length" -eq $((len - 3)) ]; then
    sco=$((sco + 1))
  elif [ -n "$opcode$code" ] && [ "$cap" -eq "$len" ]; then
    whole=$((whole + 1))
  else
    echo "not as the privacy mode keeps it: $len,$cap,$acl_length,$sco_length,$opcode,$code"
    status=1
  fi
done <<<"$packets"
echo "tshark: $acl ACL headers, $sco SCO headers, $whole whole commands and events"
if [ "$acl" -ne 2 ] || [ "$sco" -ne 1 ] || [ "$whole" -ne 4 ]; then
  echo "expected 2 ACL headers, 1 SCO header, 4 whole commands and events"
  status=1
fi
keys=$(tshark -r "$file" -T fields -e bthci_cmd.link_key -e bthci_evt.link_key 2>/dev/null | tr -d '\t' | grep . || true)
if [ "$keys" != "00000000000000000000000000000000"$'\n'"00000000000000000000000000000000" ]; then
  echo "link keys as tshark reads them (expected two, zeroed):"
  echo "$keys"
  status=1
fi
exit $status
