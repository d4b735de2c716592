#!/usr/bin/env bash
# Checks how the shipped DLL is built, beyond its tables:
#   check_dll_image.sh OBJDUMP ADDR2LINE DLL
# - stripped: no symbol table and no DWARF sections in the DLL;
# - its .gnu_debuglink names DLL.debug beside it, with that file's CRC-32;
# - the debug file turns each export's address into that export's name, and
#   the link map (DLL without .dll, then .map) lists each at that address
#   (GNU ld's map) or at its offset in the image (lld's);
# - DllCharacteristics has DYNAMIC_BASE (with base relocations), NX_COMPAT
#   and NO_SEH, and no code touches %fs:0, where SEH frames are chained.
set -euo pipefail
objdump=$1
addr2line=$2
dll=$3
debug_file=$dll.debug
map_file=${dll%.dll}.map
status=0
fail() {
  echo "$dll: $*"
  status=1
}

headers=$("$objdump" -h "$dll")
private=$("$objdump" -p "$dll")

if grep -q ' \.debug_' <<<"$headers"; then
  fail "DWARF sections left in the DLL: $(grep -o '\.debug_[a-z_]*' <<<"$headers" | tr '\n' ' ')"
fi
# objdump -t prints the table's entries; a stripped image has none.
symbols=$("$objdump" -t "$dll")
if grep -q '^\[ *[0-9]*\]' <<<"$symbols"; then
  fail "the DLL still has a symbol table"
fi

# .gnu_debuglink: the file's name, NUL-padded to 4 bytes, then its CRC-32.
link_line=$(awk '$2 == ".gnu_debuglink" { print $3, $6 }' <<<"$headers")
if [ -z "$link_line" ]; then
  fail "no .gnu_debuglink section"
else
  read -r size offset <<<"$link_line"
  section=$(od -An -v -tx1 -j $((16#$offset)) -N $((16#$size)) "$dll" | tr -d ' \n')
  name=""
  for ((i = 0; i < ${#section}; i += 2)); do
    [ "${section:i:2}" = 00 ] && break
    name+=$(printf "\\x${section:i:2}")
  done
  crc_bytes=${section: -8}
  linked_crc=${crc_bytes:6:2}${crc_bytes:4:2}${crc_bytes:2:2}${crc_bytes:0:2}
  if [ "$name" != "$(basename "$debug_file")" ]; then
    fail "the debug link names '$name', expected $(basename "$debug_file")"
  elif [ ! -f "$debug_file" ]; then
    fail "no $debug_file beside it"
  else
    # gzip's trailer holds the CRC-32 of its input, little-endian.
    file_crc=$(gzip -c "$debug_file" | tail -c 8 | od -An -tx1 -N 4 | awk '{ print $4 $3 $2 $1 }')
    if [ "$linked_crc" != "$file_crc" ]; then
      fail "the debug link's CRC $linked_crc does not match $debug_file ($file_crc)"
    fi
  fi
fi

image_base=$(sed -n 's/^ImageBase[[:space:]]*\([0-9a-fA-F]*\)$/\1/p' <<<"$private")
exports=$(awk '
  /^Export Address Table -- Ordinal Base/ { on = 1; next }
  on && /^[[:space:]]*$/ { on = 0 }
  on && /Export RVA/ { print $(NF - 2) }' <<<"$private")
names=$(awk '
  /^\[Ordinal\/Name Pointer\] Table/ { on = 1; next }
  on && /^[[:space:]]*$/ { on = 0 }
  on && /^[[:space:]]*\[/ { print $NF }' <<<"$private")
if [ -z "$exports" ] || [ -z "$image_base" ]; then
  fail "no exports or no image base found"
elif [ -f "$debug_file" ]; then
  # Exports are listed by ordinal in both tables here (the table check
  # holds the DLL to that).
  while read -r rva name; do
    address=$(printf '0x%08x' $((16#$image_base + 16#$rva)))
    # With -i the function that holds the address comes last, after the
    # ones inlined into it.
    found=$("$addr2line" -f -i -e "$debug_file" "$address" | tail -n 2 | head -n 1)
    if [ "$found" != "$name" ]; then
      fail "the debug file names $address '$found', expected $name"
    fi
    if [ ! -f "$map_file" ]; then
      fail "no link map $map_file"
    elif ! grep -Eiq "^[[:space:]]*(0x0*${address#0x}|0*$rva)[[:space:]].*[[:space:]]_?$name\$" "$map_file"; then
      fail "the link map does not list $name at $address"
    fi
  done < <(paste -d ' ' <(echo "$exports") <(echo "$names"))
fi

characteristics=$(sed -n '/^DllCharacteristics/,/^SizeOfStackReserve/p' <<<"$private")
for flag in DYNAMIC_BASE NX_COMPAT NO_SEH; do
  grep -qw "$flag" <<<"$characteristics" || fail "DllCharacteristics lacks $flag"
done
relocations=$(sed -n 's/^Entry 5 [0-9a-fA-F]* \([0-9a-fA-F]*\) Base Relocation Directory.*/\1/p' <<<"$private")
if [ -z "$relocations" ] || [ $((16#$relocations)) -eq 0 ]; then
  fail "no base relocations: the DLL could not be moved from its preferred base"
fi
code=$("$objdump" -d "$dll")
if grep -q '%fs:0x0\b' <<<"$code"; then
  fail "code touches %fs:0 (an SEH frame) although the image says NO_SEH"
fi

if [ "$status" -eq 0 ]; then
  echo "$dll: stripped, debug link to $(basename "$debug_file") (CRC $linked_crc)," \
    "exports resolved by it and by $(basename "$map_file"); DYNAMIC_BASE NX_COMPAT NO_SEH"
fi
exit "$status"
