#!/usr/bin/env bash
# A Windows program that crashes under Wine must end with a non-zero exit
# code, or ctest would count a test program the library crashed as passed:
#   check_crash_fails.sh WINE_RUN PREFIX PROGRAM
# PROGRAM prints "crashing now" and then crashes.
set -uo pipefail
output=$(bash "$1" "$2" "$3" 2>&1)
status=$?
if ! grep -q "crashing now" <<<"$output"; then
  echo "the program did not run:"
  echo "$output"
  exit 1
fi
if [ "$status" -eq 0 ]; then
  echo "the program crashed and Wine reported exit code 0:"
  echo "$output"
  exit 1
fi
echo "the crashed program ended with exit code $status"
