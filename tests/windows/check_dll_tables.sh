#!/usr/bin/env bash
# Reads a DLL's export and import tables with objdump and checks them
# against what the transport DLL must have:
#   check_dll_tables.sh OBJDUMP DLL
# Exports: exactly the six entry points, by name, at ordinals 1 to 6 in the
# alphabetical order of the names. Imports: KERNEL32.dll, SETUPAPI.dll and
# msvcrt.dll, nothing else (delay-loaded imports included).
set -euo pipefail
objdump=$1
dll=$2

dump=$("$objdump" -p "$dll")
status=0

base=$(sed -n 's/^Ordinal Base[[:space:]]*\([0-9][0-9]*\).*/\1/p' <<<"$dump")
if [ -z "$base" ]; then
  echo "no export table in $dll"
  exit 1
fi

# Lines "[ i] name", or from newer binutils "[ i] +base[ n] name", where i
# counts from the ordinal base.
exports=$(awk -v base="$base" '
  /^\[Ordinal\/Name Pointer\] Table/ { on = 1; next }
  on && /^[[:space:]]*$/ { on = 0 }
  on && /^[[:space:]]*\[/ {
    if (match($0, /\+base\[[[:space:]]*[0-9]+\]/)) {
      ordinal = substr($0, RSTART, RLENGTH)
      gsub(/[^0-9]/, "", ordinal)
    } else {
      index_text = $0
      sub(/^[[:space:]]*\[[[:space:]]*/, "", index_text)
      sub(/\].*/, "", index_text)
      ordinal = index_text + base
    }
    print ordinal, $NF
  }' <<<"$dump")
expected_exports=$(printf '%s\n' "1 CloseCommPort" "2 ConfigCommPort" "3 OpenCommPort" \
  "4 RegisterAddRcvData" "5 RegisterHandleRcvData" "6 SendDataToInt")
if [ "$exports" != "$expected_exports" ]; then
  echo "exports of $dll (ordinal name):"
  echo "$exports"
  echo "expected:"
  echo "$expected_exports"
  status=1
fi

# Every slot of the address table has a name: no export by ordinal only.
slots=$(sed -n '/^Number in:/,/^Table Addresses/s/^[[:space:]]*Export Address Table[[:space:]]*\([0-9a-fA-F][0-9a-fA-F]*\)$/\1/p' <<<"$dump")
if [ -z "$slots" ] || [ $((16#$slots)) -ne 6 ]; then
  echo "the export address table of $dll has $((16#${slots:-0})) entries, expected 6"
  status=1
fi

imports=$(sed -n 's/^[[:space:]]*DLL Name:[[:space:]]*\([^[:space:]]*\)$/\1/p' <<<"$dump" |
  tr '[:upper:]' '[:lower:]' | sort -u)
expected_imports=$(printf '%s\n' kernel32.dll msvcrt.dll setupapi.dll)
if [ "$imports" != "$expected_imports" ]; then
  echo "imports of $dll:"
  echo "$imports"
  echo "expected:"
  echo "$expected_imports"
  status=1
fi

if [ "$status" -eq 0 ]; then
  echo "$dll: six exports at ordinals 1-6, imports only KERNEL32, msvcrt, SETUPAPI"
fi
exit "$status"
