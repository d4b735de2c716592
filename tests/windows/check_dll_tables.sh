#!/usr/bin/env bash
# Reads a DLL's export and import tables with objdump and checks them
# against what the transport DLL must have:
#   check_dll_tables.sh OBJDUMP DLL
# Exports: exactly the six entry points, by name, at ordinals 1 to 6 in the
# alphabetical order of the names. Imports: from KERNEL32.dll, SETUPAPI.dll
# and msvcrt.dll only, each function by name and one that Windows XP SP3
# has (the list below), none delay-loaded.
set -euo pipefail
# sort and comm must agree on the order of the names.
export LC_ALL=C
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

# Every address in the address table has a name: no export by ordinal
# only. objdump lists the slots that hold an address; lld, whose ordinal
# base is 0, leaves slot 0 empty, which exports nothing.
slots=$(awk '
  /^Export Address Table -- Ordinal Base/ { on = 1; next }
  on && /^[[:space:]]*$/ { on = 0 }
  on && /Export RVA/ { n++ }
  END { print n + 0 }' <<<"$dump")
if [ "$slots" -ne 6 ]; then
  echo "the export address table of $dll holds $slots addresses, expected 6"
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

# The functions the DLL may import: each one exists in the DLL of that name
# on Windows XP SP3, the oldest system the library runs on. A new import
# goes here only once it is known to be there (CancelIoEx, GetTickCount64
# and the like came with Vista).
xp_functions=$(sort <<'EOF'
kernel32.dll!CancelIo
kernel32.dll!CloseHandle
kernel32.dll!CreateEventA
kernel32.dll!CreateFileA
kernel32.dll!CreateThread
kernel32.dll!DeleteCriticalSection
kernel32.dll!EnterCriticalSection
kernel32.dll!FindResourceA
kernel32.dll!FreeLibrary
kernel32.dll!FreeLibraryAndExitThread
kernel32.dll!GetCurrentProcessId
kernel32.dll!GetEnvironmentVariableA
kernel32.dll!GetFileSize
kernel32.dll!GetFileType
kernel32.dll!GetLastError
kernel32.dll!GetModuleFileNameA
kernel32.dll!GetModuleHandleA
kernel32.dll!GetModuleHandleExA
kernel32.dll!GetOverlappedResult
kernel32.dll!GetProcAddress
kernel32.dll!GetSystemTimeAsFileTime
kernel32.dll!GetVersionExA
kernel32.dll!InitializeCriticalSection
kernel32.dll!LeaveCriticalSection
kernel32.dll!LoadLibraryA
kernel32.dll!LoadResource
kernel32.dll!LockResource
kernel32.dll!MoveFileExA
kernel32.dll!OutputDebugStringA
kernel32.dll!ReadFile
kernel32.dll!SetEndOfFile
kernel32.dll!SetEvent
kernel32.dll!SetFilePointer
kernel32.dll!SizeofResource
kernel32.dll!Sleep
kernel32.dll!SwitchToThread
kernel32.dll!TlsGetValue
kernel32.dll!VirtualProtect
kernel32.dll!VirtualQuery
kernel32.dll!WaitForMultipleObjects
kernel32.dll!WaitForSingleObject
kernel32.dll!WriteFile
msvcrt.dll!_amsg_exit
msvcrt.dll!_initterm
msvcrt.dll!_iob
msvcrt.dll!_lock
msvcrt.dll!_unlock
msvcrt.dll!abort
msvcrt.dll!calloc
msvcrt.dll!free
msvcrt.dll!fwrite
msvcrt.dll!malloc
msvcrt.dll!memcpy
msvcrt.dll!memmove
msvcrt.dll!memset
msvcrt.dll!realloc
msvcrt.dll!strlen
msvcrt.dll!strncmp
msvcrt.dll!strncpy
msvcrt.dll!vfprintf
setupapi.dll!SetupDiDestroyDeviceInfoList
setupapi.dll!SetupDiEnumDeviceInterfaces
setupapi.dll!SetupDiGetClassDevsA
setupapi.dll!SetupDiGetDeviceInterfaceDetailA
EOF
)

# Under each "DLL Name:" line, one line per function until a blank line:
# "vma hint name", or "vma ordinal <none>" for an import by ordinal.
functions=$(awk '
  /^[[:space:]]*DLL Name:/ { module = tolower($NF); on = 1; next }
  on && /^[[:space:]]*$/ { on = 0 }
  on && $1 ~ /^[0-9a-fA-F]+$/ && NF >= 3 {
    if ($3 == "<none>") print module "!#" $2; else print module "!" $3
  }' <<<"$dump" | sort -u)
if [ -z "$functions" ]; then
  echo "no imported functions found in $dll"
  status=1
fi
unknown=$(comm -23 <(printf '%s\n' "$functions") <(printf '%s\n' "$xp_functions"))
if [ -n "$unknown" ]; then
  echo "functions imported by $dll that are not in the list of Windows XP SP3 functions" \
    "(module!name, module!#ordinal for an import by ordinal):"
  echo "$unknown"
  status=1
fi

# objdump does not list delay-loaded imports; the DLL must have none.
delay_table=$(sed -n 's/^Entry d[[:space:]]*\([0-9a-fA-F]*\)[[:space:]].*Delay Import Directory$/\1/p' <<<"$dump")
if [ -z "$delay_table" ] || [ $((16#$delay_table)) -ne 0 ]; then
  echo "$dll has a delay import table (at RVA ${delay_table:-?})"
  status=1
fi

if [ "$status" -eq 0 ]; then
  echo "$dll: six exports at ordinals 1-6, imports only KERNEL32, msvcrt, SETUPAPI," \
    "$(wc -l <<<"$functions") functions, all on Windows XP SP3"
fi
exit "$status"
