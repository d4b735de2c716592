#!/usr/bin/env bash
# Reads the version resource back out of a built Windows binary with windres
# and checks it against the project's version:
#   check_version_resource.sh WINDRES FILE VERSION
# FILEVERSION and PRODUCTVERSION are VERSION as four numbers, the
# FileVersion and ProductVersion strings are VERSION, OriginalFilename is the
# file's own name, FileDescription and CompanyName are not empty,
# LegalCopyright is a copyright line, and FILETYPE says DLL for a .dll and
# application for an .exe.
set -euo pipefail
windres=$1
file=$2
version=$3

rc=$("$windres" -i "$file" -O rc 2>&1) || {
  echo "$windres cannot read $file: $rc"
  exit 1
}
if ! grep -q 'VERSIONINFO' <<<"$rc"; then
  echo "no version resource in $file"
  exit 1
fi

IFS=. read -r major minor patch tweak <<<"$version"
numbers="${major:-0}, ${minor:-0}, ${patch:-0}, ${tweak:-0}"
name=$(basename "$file")
case "$name" in
  *.dll) type=0x2 ;;
  *) type=0x1 ;;
esac

status=0
expect() {  # expect WHAT LINE-REGEX
  if ! grep -Eq "$2" <<<"$rc"; then
    echo "$file: $1 wrong or missing, expected a line matching: $2"
    status=1
  fi
}
expect FILEVERSION "^ *FILEVERSION $numbers\$"
expect PRODUCTVERSION "^ *PRODUCTVERSION $numbers\$"
expect FILETYPE "^ *FILETYPE $type\$"
expect FileVersion "VALUE \"FileVersion\", \"${version//./\\.}\"\$"
expect ProductVersion "VALUE \"ProductVersion\", \"${version//./\\.}\"\$"
expect OriginalFilename "VALUE \"OriginalFilename\", \"${name//./\\.}\"\$"
expect FileDescription 'VALUE "FileDescription", "[^"]+"$'
expect CompanyName 'VALUE "CompanyName", "[^"]+"$'
expect LegalCopyright 'VALUE "LegalCopyright", "Copyright [^"]+"$'

if [ "$status" -ne 0 ]; then
  echo "the version resource of $file reads:"
  sed -n '/VERSIONINFO/,$p' <<<"$rc"
else
  echo "$file: version $version, $(sed -n 's/.*VALUE "FileDescription", "\(.*\)"$/\1/p' <<<"$rc")"
fi
exit "$status"
