#!/usr/bin/env bash
# Makes the SDK zip with CPack, unpacks it and uses it as an integrator does:
#   check_package.sh WORK_DIR CPACK_CONFIG VERSION BUILT_DLL CC LLD_LINK
#                    LLVM_NM OBJDUMP ADDR2LINE WINE_RUN WINE_PREFIX
# Checks the zip holds exactly the SDK's files, the DLL in it is the one
# built, with its debug file and map; the MSVC import library names the six
# __imp__ symbols; and a small C host links against each import library
# (MinGW with the .a and with the .lib, lld-link with the .lib), imports the
# six names undecorated, and runs under Wine with the unpacked DLL.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$1 cpack_config=$2 version=$3 built_dll=$4 cc=$5 lld_link=$6 llvm_nm=$7
objdump=$8 addr2line=$9 wine_run=${10} wine_prefix=${11}
status=0
fail() {
  echo "package: $*"
  status=1
}

rm -rf "$work"
mkdir -p "$work/unpacked"
cpack --config "$cpack_config" -B "$work/out" >"$work/cpack.log" 2>&1 || {
  cat "$work/cpack.log"
  exit 1
}
name=pcmcia_transport-$version-win32
zip=$work/out/$name.zip
[ -f "$zip" ] || { echo "package: cpack made no $zip"; ls -l "$work/out"; exit 1; }
(cd "$work/unpacked" && cmake -E tar xf "$zip")
sdk=$work/unpacked/$name

contents=$(cd "$sdk" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
expected=$(printf '%s\n' INTEGRATING.txt bin/card-bridge.exe bin/hci-bridge.exe bin/hci-demo.exe \
  bin/pcmcia_transport.dll bin/pcmcia_transport.dll.debug bin/pcmcia_transport.map \
  include/pcmcia_transport.h lib/libpcmcia_transport.dll.a lib/pcmcia_transport.def \
  lib/pcmcia_transport.lib | LC_ALL=C sort)
if [ "$contents" != "$expected" ]; then
  fail "$name.zip holds:"$'\n'"$contents"$'\n'"expected:"$'\n'"$expected"
  exit 1
fi
cmp -s "$sdk/bin/pcmcia_transport.dll" "$built_dll" || fail "bin/pcmcia_transport.dll is not the DLL built"
grep -q '^## Integrating' "$sdk/INTEGRATING.txt" || fail "INTEGRATING.txt lacks the Integrating section"
# The debug file and map in the zip still belong to its DLL.
bash "$here/../check_dll_image.sh" "$objdump" "$addr2line" "$sdk/bin/pcmcia_transport.dll" ||
  status=1

entry_points="CloseCommPort ConfigCommPort OpenCommPort RegisterAddRcvData RegisterHandleRcvData SendDataToInt"
symbols=$("$llvm_nm" "$sdk/lib/pcmcia_transport.lib" 2>&1)
for entry in $entry_points; do
  grep -Eq "^[0-9a-f]* +T +__imp__$entry\$" <<<"$symbols" ||
    fail "lib/pcmcia_transport.lib has no __imp__$entry"
done

# One host per way of linking, each beside the unpacked DLL.
flags=(-std=c89 -pedantic -Wall -Wextra -Werror -O1 -I "$sdk/include")
hosts=()
"$cc" "${flags[@]}" "$here/package_host.c" "$sdk/lib/libpcmcia_transport.dll.a" \
  -o "$sdk/bin/host_mingw_dll_a.exe" && hosts+=(host_mingw_dll_a.exe) ||
  fail "MinGW did not link the host against lib/libpcmcia_transport.dll.a"
"$cc" "${flags[@]}" "$here/package_host.c" "$sdk/lib/pcmcia_transport.lib" \
  -o "$sdk/bin/host_mingw_lib.exe" && hosts+=(host_mingw_lib.exe) ||
  fail "MinGW did not link the host against lib/pcmcia_transport.lib"
# lld-link as MSVC's link.exe is driven: no C runtime, the host's function
# as the entry point (MinGW's objects carry no SafeSEH table).
"$cc" "${flags[@]}" -DHOST_WITHOUT_MAIN -c "$here/package_host.c" -o "$work/host.o" &&
  "$lld_link" /nologo /machine:x86 /subsystem:console /nodefaultlib /safeseh:no \
    /entry:HostChecks "$work/host.o" "$sdk/lib/pcmcia_transport.lib" \
    "/out:$sdk/bin/host_lld_link_lib.exe" && hosts+=(host_lld_link_lib.exe) ||
  fail "lld-link did not link the host against lib/pcmcia_transport.lib"

for host in "${hosts[@]}"; do
  dump=$("$objdump" -p "$sdk/bin/$host")
  imported=$(awk '
    /DLL Name:/ { on = (tolower($3) == "pcmcia_transport.dll"); next }
    on && /^[[:space:]]*$/ { on = 0 }
    on && /^[[:space:]]+[0-9a-f]+[[:space:]]+[0-9]+[[:space:]]+[A-Za-z_]/ { print $3 }' <<<"$dump" |
    LC_ALL=C sort | tr '\n' ' ')
  if [ "$imported" != "$entry_points " ]; then
    fail "$host imports from pcmcia_transport.dll: '$imported', expected '$entry_points'"
  fi
  set +e
  (cd "$sdk/bin" && "$wine_run" "$wine_prefix" "./$host")
  code=$?
  set -e
  [ "$code" -eq 0 ] || fail "$host exited with $code under Wine"
done

if [ "$status" -eq 0 ]; then
  echo "package: $name.zip holds the SDK; ${hosts[*]} link, import the six names and run"
fi
exit "$status"
