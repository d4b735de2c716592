#!/usr/bin/env bash
# Reads INTEGRATING.txt of an unpacked SDK as its reader would and runs what
# it shows:
#   check_integrating.sh SDK_DIR
# with MINGW_CC, LLVM_ADDR2LINE, LLVM_SYMBOLIZER, OBJDUMP, WINE_RUN, WINE_PREFIX, CARD_BRIDGE
# and WORK from the environment (check_package.sh). Checks that the text is
# for someone who has only the zip, names what it must, and that:
# - its example host compiles as C89 against the zip and runs under Wine:
#   "no card" without one; against a card whose controller answers Reset,
#   the reply, with the capture the text describes turned on and read back
#   by btmon;
# - every hci-bridge.exe option it names is one the program takes;
# - its crash example adds up and resolves, with the commands it prints (by
#   the .debug file, and by the PDB alone), to the function it names, which
#   the map puts at that offset too.
set -uo pipefail
sdk=$1
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
text=$(tr -d '\r' <"$sdk/INTEGRATING.txt")
status=0
fail() {
  echo "INTEGRATING.txt: $*"
  status=1
}

# For the zip's reader: no build of ours, no source tree of ours.
for phrase in "this section" "cmake --build" "cmake --preset" "scripts/" "build/windows"; do
  grep -qiF -- "$phrase" <<<"$text" && fail "says \"$phrase\", which only our source tree explains"
done
for needed in PCMCIA_TRANSPORT_CAPTURE btmon Wireshark 32-bit "Windows XP SP3" \
  CARD_INTERFACE_GUID_INITIALIZER PACKET_BUFFER_DATA 65535 hci-bridge.exe \
  "One client at a time" pcmcia_transport.pdb find_package ConfigCommPort; do
  grep -qF -- "$needed" <<<"$text" || fail "does not mention $needed"
done
# The header's names it uses are the header's.
for macro in $(grep -oE '\b(CARD|PACKET_BUFFER|PCMCIA)_[A-Z_]+\b' <<<"$text" | sort -u); do
  case $macro in
    PCMCIA_TRANSPORT_CAPTURE)
      # An environment variable: the DLL reads it.
      grep -qaF "$macro" "$sdk/bin/pcmcia_transport.dll" || fail "the DLL does not read $macro"
      ;;
    *)
      grep -Eq "(#define $macro\b|\b$macro = )" "$sdk/include/pcmcia_transport.h" ||
        fail "names $macro, not in the header"
      ;;
  esac
done

# hci-bridge.exe: each option shown is in its own --help.
help=$(cd "$sdk/bin" && "$WINE_RUN" "$WINE_PREFIX" ./hci-bridge.exe --help 2>&1 | tr -d '\r')
bridge_part=$(sed -n '/^bin\\hci-bridge.exe/,/^A crash inside/p' <<<"$text")
for option in $(grep -oE -- '--[a-z][a-z-]+' <<<"$bridge_part" | sort -u); do
  grep -qF -- "$option" <<<"$help" || fail "shows hci-bridge.exe $option, which its --help does not list"
done
grep -q 'default 8471' <<<"$help" && grep -qF '127.0.0.1:8471' <<<"$bridge_part" ||
  fail "the default address of hci-bridge.exe differs from what it says"

# The crash example: the arithmetic, the command's answer, the map.
crash=$(sed -n '/^By hand/,/^$/p' <<<"$text" | tr '\n' ' ')
read -r crash_address load_address offset debug_address < <(sed -nE \
  's/.*a crash at (0x[0-9a-f]+) in the DLL +loaded at (0x[0-9a-f]+) is +offset (0x[0-9a-f]+) in the +image, which is +(0x[0-9a-f]+) at the preferred base.*/\1 \2 \3 \4/p' <<<"$crash")
image_base=0x$(sed -n 's/^ImageBase[[:space:]]*\([0-9a-fA-F]*\)$/\1/p' <<<"$("$OBJDUMP" -p "$sdk/bin/pcmcia_transport.dll")")
if [ -z "${debug_address:-}" ]; then
  fail "has no crash example of the expected form"
else
  [ $((crash_address - load_address)) -eq $((offset)) ] || fail "$crash_address - $load_address is not $offset"
  [ $((image_base + offset)) -eq $((debug_address)) ] ||
    fail "$image_base (the DLL's ImageBase) + $offset is not $debug_address"
  command_line=$(grep -E '^ +llvm-addr2line ' <<<"$text" | head -n 1 | sed 's/^ *//')
  stated=$(grep -A1 -E '^ +llvm-addr2line ' <<<"$text" | sed -n '2s/^ *//p')
  read -r -a words <<<"$command_line"
  [ "${words[${#words[@]} - 1]}" = "$debug_address" ] || fail "its command resolves another address than $debug_address"
  said=$(cd "$sdk/bin" && "$LLVM_ADDR2LINE" "${words[@]:1}")
  [ "$said" = "$stated" ] || fail "'$command_line' says '$said', the text '$stated'"
  # The same with the PDB alone beside the DLL.
  command_line=$(grep -E '^ +llvm-symbolizer ' <<<"$text" | head -n 1 | sed 's/^ *//')
  stated_pdb=$(grep -A2 -E '^ +llvm-symbolizer ' <<<"$text" | sed -n '2,3s/^ *//p')
  read -r -a words <<<"$command_line"
  [ "${words[${#words[@]} - 1]}" = "$offset" ] || fail "its llvm-symbolizer command looks up another offset than $offset"
  mkdir -p "$WORK/pdb-only"
  cp "$sdk/bin/pcmcia_transport.dll" "$sdk/bin/pcmcia_transport.pdb" "$WORK/pdb-only/"
  said=$(cd "$WORK/pdb-only" && "$LLVM_SYMBOLIZER" "${words[@]:1}")
  [ "$said" = "$stated_pdb" ] || fail "'$command_line' with the PDB says '$said', the text '$stated_pdb'"
  named=${stated%% at *}
  [ "$(head -n 1 <<<"$stated_pdb")" = "$named" ] || fail "the PDB's answer names another function than $named"

  case " CloseCommPort ConfigCommPort OpenCommPort RegisterAddRcvData RegisterHandleRcvData SendDataToInt " in
    *" $named "*) ;;
    *) fail "its crash example names '$named', not one of the six functions" ;;
  esac
  # The map's nearest function at or below the offset (lld: RVA, then name).
  nearest= best=-1
  while read -r address size _ symbol; do
    [ "$size" = 00000000 ] && [ -n "$symbol" ] || continue
    if [ $((16#$address)) -le $((offset)) ] && [ $((16#$address)) -ge "$best" ]; then
      best=$((16#$address)) nearest=$symbol
    fi
  done < <(grep -E '^[0-9a-f]{8} 00000000 +0 +_' "$sdk/bin/pcmcia_transport.map")
  [ "$nearest" = "_$named" ] || fail "the map's nearest function below $offset is '$nearest', not _$named"
fi

# The example host, as printed.
mkdir -p "$WORK/example"
sed -n '/^----- example_host.c -----$/,/^----- end of example_host.c -----$/p' <<<"$text" |
  sed '1d;$d' >"$WORK/example/example_host.c"
if ! "$MINGW_CC" -std=c89 -pedantic -Wall -Wextra -Werror -I "$sdk/include" \
  "$WORK/example/example_host.c" "$sdk/lib/libpcmcia_transport.dll.a" \
  -o "$sdk/bin/example_host.exe"; then
  fail "its example host does not compile as C89 against the zip"
else
  said=$(cd "$sdk/bin" && "$WINE_RUN" "$WINE_PREFIX" ./example_host.exe 2>&1 | tr -d '\r')
  code=${PIPESTATUS[0]}
  [ "$code" -eq 2 ] && [ "$said" = "no card" ] ||
    fail "its example host without a card said '$said' (exit $code), expected 'no card' (exit 2)"

  # A controller that answers one HCI Reset, behind card-bridge's card.
  source "$root/scripts/started-processes.sh"
  trap stop_started EXIT
  source "$root/scripts/wine-card-relay.sh"
  socket=$WORK/example/controller.sock
  rm -f "$socket"
  cat >"$WORK/example/controller.sh" <<'ANSWER'
head -c 4 >/dev/null
printf '\004\016\004\001\003\014\000'
cat >/dev/null
ANSWER
  socat "UNIX-LISTEN:$socket,fork" "EXEC:bash $WORK/example/controller.sh" &
  started+=($!)
  for _ in $(seq 50); do [ -S "$socket" ] && break; sleep 0.1; done
  capture=$WORK/example/card.btsnoop
  if start_card_relay integrating "$WINE_PREFIX" "$socket" "$CARD_BRIDGE" --once; then
    said=$(cd "$sdk/bin" && PCMCIA_TRANSPORT_CAPTURE="Z:${capture//\//\\}" \
      "$WINE_RUN" "$WINE_PREFIX" ./example_host.exe 2>&1 | tr -d '\r')
    code=${PIPESTATUS[0]}
    wait_card_relay_stopped
    [ "$code" -eq 0 ] && [ "$said" = "Reset: status 0x00" ] ||
      fail "its example host with a card said '$said' (exit $code), expected 'Reset: status 0x00' (exit 0)"
    decoded=$(btmon -r "$capture" 2>&1)
    grep -q 'HCI Command: Reset (0x03|0x0003)' <<<"$decoded" &&
      grep -q 'HCI Event: Command Complete' <<<"$decoded" ||
      fail "btmon does not read the Reset and its reply from the capture it describes:"$'\n'"$decoded"
  else
    fail "no card for its example host"
  fi
  stop_started
  trap - EXIT
fi

[ "$status" -eq 0 ] && echo "INTEGRATING.txt: its example host and crash example run as it says"
exit "$status"
