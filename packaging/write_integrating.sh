#!/usr/bin/env bash
# Writes INTEGRATING.txt for the DLL just built, so that its crash example
# holds for this very build: the template's @...@ fields get the DLL's
# preferred base and a crash address inside SendDataToInt, resolved by the
# DLL's own debug file and, as LLVM's symbolizer reads it, by its PDB;
# @PROJECT_VERSION@ becomes VERSION.
#   write_integrating.sh TEMPLATE OUTPUT VERSION OBJDUMP ADDR2LINE SYMBOLIZER DLL
# Windows line ends, for Notepad.
set -euo pipefail
template=$1 output=$2 version=$3 objdump=$4 addr2line=$5 symbolizer=$6 dll=$7
function=SendDataToInt
# Anywhere but the preferred base, as when another DLL took that.
load_address=0x02a40000

dump=$("$objdump" -p "$dll")
image_base=$(sed -n 's/^ImageBase[[:space:]]*\([0-9a-fA-F]*\)$/\1/p' <<<"$dump")
# Both tables list "[ i] ...", i counting from the ordinal base.
rva=$(awk -v want="$function" '
  function slot_of(line) { sub(/^[[:space:]]*\[[[:space:]]*/, "", line); sub(/\].*/, "", line); return line + 0 }
  /^\[Ordinal\/Name Pointer\] Table/ { names = 1; next }
  names && /^[[:space:]]*$/ { names = 0 }
  names && $NF == want { slot = slot_of($0) }
  /^Export Address Table -- Ordinal Base/ { table = 1; next }
  table && /^[[:space:]]*$/ { table = 0 }
  table && /Export RVA/ { rvas[slot_of($0)] = $(NF - 2) }
  END { if (slot != "") print rvas[slot] }' <<<"$dump")
if [ -z "$image_base" ] || [ -z "$rva" ]; then
  echo "write_integrating: no image base or no $function export in $dll" >&2
  exit 1
fi

# The first address a little way into the function that resolves to it
# alone (no inlined callee), as a crash inside it would.
resolved= offset=
for ((delta = 8; delta < 64; delta++)); do
  address=$(printf '0x%08x' $((16#$image_base + 16#$rva + delta)))
  said=$("$addr2line" -f -i -p -C -e "$dll.debug" "$address")
  if [ "$(wc -l <<<"$said")" -eq 1 ] && [[ $said == "$function at "* ]]; then
    resolved=$said
    offset=$((16#$rva + delta))
    break
  fi
done
if [ -z "$resolved" ]; then
  echo "write_integrating: no address in $function resolves to it in $dll.debug" >&2
  exit 1
fi

# The PDB's answer, with nothing but the DLL and its PDB in the folder.
pdb_only=$(mktemp -d)
trap 'rm -rf "$pdb_only"' EXIT
cp "$dll" "${dll%.dll}.pdb" "$pdb_only/"
symbolized=$(cd "$pdb_only" && "$symbolizer" --obj="$(basename "$dll")" --relative-address \
  "$(printf '0x%x' "$offset")")
symbolized_function=$(sed -n 1p <<<"$symbolized")
symbolized_line=$(sed -n 2p <<<"$symbolized")
if [ "$symbolized_function" != "$function" ]; then
  echo "write_integrating: the PDB names offset $(printf '0x%x' "$offset") '$symbolized_function'" >&2
  exit 1
fi

text=$(sed -e "s|@PROJECT_VERSION@|$version|g" \
  -e "s|@IMAGE_BASE@|0x$(printf '%08x' $((16#$image_base)))|g" \
  -e "s|@LOAD_ADDRESS@|$load_address|g" \
  -e "s|@CRASH_ADDRESS@|$(printf '0x%08x' $((load_address + offset)))|g" \
  -e "s|@CRASH_OFFSET@|$(printf '0x%x' "$offset")|g" \
  -e "s|@DEBUG_ADDRESS@|$(printf '0x%08x' $((16#$image_base + offset)))|g" \
  -e "s|@RESOLVED@|$resolved|g" \
  -e "s|@SYMBOLIZED_FUNCTION@|$symbolized_function|g" \
  -e "s|@SYMBOLIZED_LINE@|$symbolized_line|g" "$template")
if grep -q '@[A-Z_]*@' <<<"$text"; then
  echo "write_integrating: fields left unfilled: $(grep -o '@[A-Z_]*@' <<<"$text" | sort -u | tr '\n' ' ')" >&2
  exit 1
fi
printf '%s\n' "$text" | sed 's/$/\r/' >"$output.tmp"
mv "$output.tmp" "$output"
