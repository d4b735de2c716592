#!/usr/bin/env bash
# A full disk for real: mounts a 64 KiB tmpfs, runs the full-disk capture
# test with its capture kept there, and checks what it left with a decoder
# we did not write: only whole records, and the stop note last where one
# fits. Skips (exit 77), saying why, where no tmpfs may be mounted.
#   check_full_disk.sh WORK_DIR [--windows-path] PROGRAM [ARGS...]
# With --windows-path the program is a Windows one run under Wine, and is
# told the directory as Wine's Z: path.
set -euo pipefail
source "$(dirname "$0")/kept_capture.sh"
work=$1
shift
mkdir -p "$work"
disk=$(mktemp -d "$work/disk.XXXXXX")
mounted=0
unmount() {
  if [ "$mounted" = 1 ]; then
    umount "$disk" 2>/dev/null || umount -l "$disk"
  fi
  rmdir "$disk"
}
trap unmount EXIT
if ! why=$(mount -t tmpfs -o size=64k tmpfs "$disk" 2>&1); then
  echo "SKIPPED: cannot mount a small tmpfs to fill (needs root or CAP_SYS_ADMIN): $why"
  exit 77
fi
mounted=1
block=$(stat -f -c %S "$disk")
# The stop note a full disk gives: ENOSPC, or Windows' ERROR_DISK_FULL.
stop_note="capture stopped: writing the file failed (error 28)"
if [ "${1:-}" = "--windows-path" ]; then
  stop_note="capture stopped: writing the file failed (error 112)"
fi

run_kept_capture "$disk" CaptureFilesTest.DISABLED_AFullDiskLeavesOnlyWholeRecords "$@" \
  --gtest_also_run_disabled_tests

status=0
size=$(stat -c %s "$file")
free_blocks=$(stat -f -c %a "$disk")
# Room left: the free blocks and the rest of the file's last block.
room=$(((size + block - 1) / block * block - size + free_blocks * block))
echo "capture: $size bytes, $room bytes of room left on the filesystem"
if [ "$room" -ge 8192 ]; then
  echo "the filesystem was never full"
  status=1
fi
decoded=$({ tshark -r "$file" 2>&1 >/dev/null || echo "tshark failed"; } | grep -v "^Running as user" || true)
if [ -n "$decoded" ]; then
  echo "tshark does not read the file cleanly: $decoded"
  status=1
fi
malformed=$(tshark -r "$file" -Y '_ws.malformed' 2>/dev/null | wc -l)
if [ "$malformed" -ne 0 ]; then
  echo "tshark finds $malformed malformed records"
  status=1
fi
last=$(tshark -r "$file" -T fields -e frame.number -e hci_mon.system_note 2>/dev/null | tail -n 1)
note=${last#*$'\t'}
if [[ "$note" == "capture stopped: "* ]]; then
  echo "the last record: $note"
else
  # A record's 24 header bytes, the note's text and its zero.
  needed=$((24 + ${#stop_note} + 1))
  echo "the last record is not the stop note: $last"
  if [ "$room" -ge "$needed" ]; then
    echo "a stop note of $needed bytes would have fitted in the $room bytes left"
    status=1
  fi
fi
if [ "$status" -ne 0 ]; then
  ls -l "$disk"
  tshark -r "$file" 2>/dev/null | tail -n 5
fi
exit $status
