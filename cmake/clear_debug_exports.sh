#!/usr/bin/env bash
# Clears the export directory entry of a debug file made by objcopy
# --only-keep-debug from a 32-bit DLL. The entry still points into .rdata,
# whose bytes that file does not hold, so LLVM's tools would read whatever
# lies at that offset as an export table and, depending on the layout,
# refuse the whole file ("Invalid data"). The DLL keeps its exports.
#   clear_debug_exports.sh FILE
set -euo pipefail
file=$1
pe=$(od -An -tu4 -j60 -N4 "$file" | tr -d ' ')
# The PE32 optional header follows the 4-byte signature and the 20-byte
# file header; its data directories start 96 bytes in, exports first.
dd if=/dev/zero of="$file" bs=1 seek=$((pe + 24 + 96)) count=8 conv=notrunc status=none
