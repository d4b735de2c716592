#!/usr/bin/env bash
# Makes the SDK zip with CPack, unpacks it alone and uses it as an
# integrator does. Its inputs come from the environment (CMakeLists.txt):
#   WORK CPACK_CONFIG VERSION BUILT_DLL MINGW_CC CLANG_CL LLD_LINK LLVM_NM
#   LLVM_PDBUTIL LLVM_READOBJ OBJDUMP ADDR2LINE TOOLCHAIN WINE_RUN WINE_PREFIX
# Checks: the zip holds exactly the SDK's files (no card-bridge.exe); its DLL
# is the one built, stripped, with its debug file, map and PDB, the PDB
# naming the six functions and matching the DLL's debug directory, which
# names no build folder; the MSVC import library names the six __imp__
# symbols; a small C host links against each import library (MinGW with the
# .a and the .lib, clang-cl + lld-link with the .lib, a CMake project with
# find_package), imports the six names undecorated and runs under Wine.
# INTEGRATING.txt is then checked and its examples run (check_integrating.sh).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
status=0
fail() {
  echo "package: $*"
  status=1
}

rm -rf "$WORK"
mkdir -p "$WORK/unpacked"
cpack --config "$CPACK_CONFIG" -B "$WORK/out" >"$WORK/cpack.log" 2>&1 || {
  cat "$WORK/cpack.log"
  exit 1
}
name=pcmcia_transport-$VERSION-win32
zip=$WORK/out/$name.zip
[ -f "$zip" ] || { echo "package: cpack made no $zip"; ls -l "$WORK/out"; exit 1; }
(cd "$WORK/unpacked" && cmake -E tar xf "$zip")
sdk=$WORK/unpacked/$name

contents=$(cd "$sdk" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
expected=$(printf '%s\n' INTEGRATING.txt bin/hci-bridge.exe bin/hci-demo.exe \
  bin/pcmcia_transport.dll bin/pcmcia_transport.dll.debug bin/pcmcia_transport.map \
  bin/pcmcia_transport.pdb include/pcmcia_transport.h \
  lib/cmake/pcmcia_transport/pcmcia_transportConfig.cmake \
  lib/cmake/pcmcia_transport/pcmcia_transportConfigVersion.cmake \
  lib/libpcmcia_transport.dll.a lib/pcmcia_transport.def lib/pcmcia_transport.lib | LC_ALL=C sort)
if grep -qi 'card-bridge' <<<"$contents"; then
  fail "the zip holds card-bridge, a test fixture that removes cards"
fi
if [ "$contents" != "$expected" ]; then
  fail "$name.zip holds:"$'\n'"$contents"$'\n'"expected:"$'\n'"$expected"
  exit 1
fi
dll=$sdk/bin/pcmcia_transport.dll
cmp -s "$dll" "$BUILT_DLL" || fail "bin/pcmcia_transport.dll is not the DLL built"
# The debug file and map in the zip still belong to its DLL.
bash "$here/../check_dll_image.sh" "$OBJDUMP" "$ADDR2LINE" "$dll" || status=1

entry_points="CloseCommPort ConfigCommPort OpenCommPort RegisterAddRcvData RegisterHandleRcvData SendDataToInt"

# The PDB: what Visual Studio and WinDbg load. The DLL's debug directory
# names it by file name alone (no build folder), with the PDB's own GUID and
# age, and its public symbols hold the six functions (cdecl: _Name).
directory=$("$LLVM_READOBJ" --coff-debug-directory "$dll")
pdb_name=$(sed -n 's/^ *PDBFileName: //p' <<<"$directory")
[ "$pdb_name" = pcmcia_transport.pdb ] ||
  fail "the DLL's debug directory names the PDB '$pdb_name', expected pcmcia_transport.pdb alone"
dll_guid=$(sed -n 's/^ *PDBGUID: (\(.*\))$/\1/p' <<<"$directory" | tr -d ' ')
dll_age=$(sed -n 's/^ *PDBAge: //p' <<<"$directory")
summary=$("$LLVM_PDBUTIL" dump -summary "$sdk/bin/pcmcia_transport.pdb")
pdb_guid=$(sed -n 's/^ *GUID: {\(.*\)}$/\1/p' <<<"$summary" | tr -d '-')
pdb_age=$(sed -n 's/^ *Age: //p' <<<"$summary")
# The directory lists the GUID's bytes in memory order, the PDB its fields.
g=$pdb_guid
pdb_guid_bytes=${g:6:2}${g:4:2}${g:2:2}${g:0:2}${g:10:2}${g:8:2}${g:14:2}${g:12:2}${g:16:16}
if [ -z "$dll_guid" ] || [ "$dll_guid" != "$pdb_guid_bytes" ] || [ "$dll_age" != "$pdb_age" ]; then
  fail "the DLL's debug directory ($dll_guid age $dll_age) does not match the PDB ($pdb_guid age $pdb_age)"
fi
publics=$("$LLVM_PDBUTIL" dump -publics "$sdk/bin/pcmcia_transport.pdb")
for entry in $entry_points; do
  grep -Eq "S_PUB32 .*\`_$entry\`" <<<"$publics" || fail "the PDB has no public _$entry"
done
# And each has its procedure record, with which a debugger finds its source.
procedures=$("$LLVM_PDBUTIL" dump -symbols "$sdk/bin/pcmcia_transport.pdb" 2>&1)
for entry in $entry_points; do
  grep -Eq "S_GPROC32 .*\`$entry\`" <<<"$procedures" || fail "the PDB has no procedure $entry"
done

symbols=$("$LLVM_NM" "$sdk/lib/pcmcia_transport.lib" 2>&1)
for entry in $entry_points; do
  grep -Eq "^[0-9a-f]* +T +__imp__$entry\$" <<<"$symbols" ||
    fail "lib/pcmcia_transport.lib has no __imp__$entry"
done

# One host per way of linking, each beside the unpacked DLL.
flags=(-std=c89 -pedantic -Wall -Wextra -Werror -O1 -I "$sdk/include")
hosts=()
"$MINGW_CC" "${flags[@]}" "$here/package_host.c" "$sdk/lib/libpcmcia_transport.dll.a" \
  -o "$sdk/bin/host_mingw_dll_a.exe" && hosts+=(host_mingw_dll_a.exe) ||
  fail "MinGW did not link the host against lib/libpcmcia_transport.dll.a"
"$MINGW_CC" "${flags[@]}" "$here/package_host.c" "$sdk/lib/pcmcia_transport.lib" \
  -o "$sdk/bin/host_mingw_lib.exe" && hosts+=(host_mingw_lib.exe) ||
  fail "MinGW did not link the host against lib/pcmcia_transport.lib"
# MSVC-style tools: clang-cl compiles and lld-link links as link.exe is
# driven. There are no MSVC headers or C runtime here: the host uses none,
# so it needs no runtime (nor its stack cookie, /GS-) and its function is
# the entry point; windows.h is
# MinGW's, which in MSVC mode wants _X86_ and the GNU C attributes.
"$CLANG_CL" --target=i686-pc-windows-msvc /nologo /W4 /WX /GS- /c /D_X86_ /clang:-fgnuc-version=4.2.1 \
  "-imsvc/usr/i686-w64-mingw32/include" "-I$sdk/include" /DHOST_WITHOUT_MAIN \
  "/Fo$WORK/host.obj" -- "$here/package_host.c" &&
  "$LLD_LINK" /nologo /machine:x86 /subsystem:console /nodefaultlib \
    /entry:HostChecks "$WORK/host.obj" "$sdk/lib/pcmcia_transport.lib" \
    "/out:$sdk/bin/host_clang_cl.exe" && hosts+=(host_clang_cl.exe) ||
  fail "clang-cl and lld-link did not build the host against lib/pcmcia_transport.lib"
# A CMake project that finds the package, as its users write one.
consumer=$WORK/consumer
if cmake -S "$here/consumer" -B "$consumer" -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
  -DCMAKE_PREFIX_PATH="$sdk" -DHOST_SOURCE="$here/package_host.c" >"$WORK/consumer.log" 2>&1 &&
  cmake --build "$consumer" >>"$WORK/consumer.log" 2>&1; then
  cp "$consumer/consumer_host.exe" "$sdk/bin/host_cmake_consumer.exe"
  hosts+=(host_cmake_consumer.exe)
  [ -f "$consumer/pcmcia_transport.dll" ] ||
    fail "the CMake consumer's copy of \$<TARGET_FILE:pcmcia_transport::pcmcia_transport> is missing"
else
  cat "$WORK/consumer.log"
  fail "a CMake project did not build against the package with find_package"
fi
# The package is 32-bit: a 64-bit project must not find it.
if cmake -S "$here/consumer" -B "$WORK/consumer64" -DCMAKE_PREFIX_PATH="$sdk" \
  -DHOST_SOURCE="$here/package_host.c" >"$WORK/consumer64.log" 2>&1; then
  fail "a 64-bit CMake project found the 32-bit package"
elif ! grep -q '32bit' "$WORK/consumer64.log"; then
  cat "$WORK/consumer64.log"
  fail "a 64-bit CMake project failed for another reason than the package being 32-bit"
fi

for host in "${hosts[@]}"; do
  dump=$("$OBJDUMP" -p "$sdk/bin/$host")
  imported=$(awk '
    /DLL Name:/ { on = (tolower($3) == "pcmcia_transport.dll"); next }
    on && /^[[:space:]]*$/ { on = 0 }
    on && /^[[:space:]]+[0-9a-f]+[[:space:]]+[0-9]+[[:space:]]+[A-Za-z_]/ { print $3 }' <<<"$dump" |
    LC_ALL=C sort | tr '\n' ' ')
  if [ "$imported" != "$entry_points " ]; then
    fail "$host imports from pcmcia_transport.dll: '$imported', expected '$entry_points'"
  fi
  set +e
  (cd "$sdk/bin" && "$WINE_RUN" "$WINE_PREFIX" "./$host")
  code=$?
  set -e
  [ "$code" -eq 0 ] || fail "$host exited with $code under Wine"
done

bash "$here/check_integrating.sh" "$sdk" || status=1

if [ "$status" -eq 0 ]; then
  echo "package: $name.zip holds the SDK with its PDB; ${hosts[*]} link, import the six names and run"
fi
exit "$status"
