#!/usr/bin/env bash
# The whole test suite, on a fresh Debian machine: installs what is missing,
# then builds and tests every preset (the Windows one under Wine), reruns the
# posix tests under valgrind, runs the bounded fuzz run, and ends with one
# line: "N passed, N failed, N skipped". It ends with no process of its own
# left: one still running at the end is named, killed and counted as a
# failure; an interrupted run stops all of its processes on the way out.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)
log_dir="$root/build/test-logs"

bash scripts/install-deps.sh || { echo "test-all: installing dependencies failed"; exit 1; }
mkdir -p "$log_dir"

# Every process of this run carries its mark (scripts/run-mark.sh). What an
# earlier run in this tree left behind (one killed outright, so that it
# could not clean up) is stopped before this one starts.
source scripts/run-mark.sh
if [ -s "$log_dir/run-mark" ]; then
  earlier=$(<"$log_dir/run-mark")
  if ! left=$(end_marked_processes "$earlier" 0); then
    echo "test-all: stopped what the earlier run $earlier left running:"
    echo "$left"
  fi
fi
mark_run test-all
echo "$run_mark" >"$log_dir/run-mark"
interrupted() {
  echo "test-all: interrupted; stopping this run's processes"
  for prefix in "$root"/build/windows/*wineprefix; do
    bash scripts/wine-stop.sh "$prefix" >/dev/null 2>&1 || true
  done
  end_marked_processes "$run_mark" 2 >/dev/null
}
trap 'interrupted; exit 130' INT
trap 'interrupted; exit 143' TERM HUP

passed=0
failed=0
skipped=0
broken=()

# Adds the counts from ctest's closing lines to the totals. ctest counts a
# skipped test among those that passed; it lists each one after that line,
# under "The following tests did not run:", ending in "(Skipped)".
count_ctest() {
  local line
  line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$1" | tail -n 1)
  if [ -z "$line" ]; then
    return 1
  fi
  local bad total skips
  bad=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$line")
  total=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/' <<<"$line")
  skips=$(sed -n '/^The following tests did not run:/,/^$/p' "$1" |
    grep -cE '^[[:space:]]+[0-9]+ - .* \(Skipped\)$')
  passed=$((passed + total - bad - skips))
  failed=$((failed + bad))
  skipped=$((skipped + skips))
}

run_preset() {
  local preset=$1
  local log="$log_dir/$preset.log"
  echo "== $preset: configure, build, test"
  local fresh=()
  # A Windows tree configured before the move to clang keeps gcc: start it over.
  if [ "$preset" = windows ] && grep -q '^CMAKE_CXX_COMPILER:.*mingw32-g++' \
    build/windows/CMakeCache.txt 2>/dev/null; then
    fresh=(--fresh)
  fi
  if ! { cmake --preset "$preset" "${fresh[@]}" && cmake --build --preset "$preset" -j "$jobs"; } >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "== $preset: build FAILED (log: $log)"
    broken+=("$preset build")
    return
  fi
  # One wineserver for the whole run: a server started on demand ends with
  # its last program, and a program that connects at that moment dies at
  # its start. Stopped after the preset (below).
  if [ "$preset" = windows ] && ! bash scripts/wine-up.sh "$root/build/windows/wineprefix"; then
    echo "== $preset: no lasting wineserver; each program starts its own"
  fi
  # Waited for with the wait builtin: ctest handles SIGINT itself and exits,
  # and a shell waiting in the foreground for a program that does so takes
  # the interrupt as handled, so Ctrl-C would only end this preset's tests.
  ctest --preset "$preset" -j "$jobs" --timeout 600 > >(tee -a "$log") 2>&1 &
  wait $!
  local status=$?
  wait  # for tee, so that the log is whole before it is counted
  if ! count_ctest "$log"; then
    broken+=("$preset tests (no result)")
  elif [ "$status" -ne 0 ]; then
    broken+=("$preset tests")
  fi
}

# The unit and behavioural tests of the posix build once more under
# valgrind: invalid accesses and definite leaks fail the run.
run_valgrind() {
  local name log
  echo "== valgrind"
  for name in framing standin channel lifecycle capture; do
    log="$log_dir/valgrind-$name.log"
    if valgrind -q --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite \
        "$root/build/posix/tests/$name/${name}_tests" --gtest_brief=1 >"$log" 2>&1; then
      passed=$((passed + 1))
      echo "valgrind $name: clean"
    else
      tail -n 40 "$log"
      failed=$((failed + 1))
      broken+=("valgrind $name")
    fi
  done
}

run_preset posix
run_valgrind
run_preset posix-asan
run_preset posix-tsan
run_preset windows
bash scripts/wine-stop.sh "$root/build/windows/wineprefix" >/dev/null 2>&1 || true

echo "== fuzz: bounded run"
if bash scripts/run-fuzz.sh "${FUZZ_SECONDS:-60}" >"$log_dir/fuzz.log" 2>&1; then
  passed=$((passed + 1))
  tail -n 3 "$log_dir/fuzz.log"
else
  tail -n 40 "$log_dir/fuzz.log"
  failed=$((failed + 1))
  broken+=("fuzz")
fi

# Programs that end by themselves shortly after their last client (a
# prefix's wineserver) are given a few seconds.
if left=$(end_marked_processes "$run_mark" 10); then
  echo "test-all: no process of this run is left"
else
  echo "test-all: processes of this run were still running at the end (now killed):"
  echo "$left"
  failed=$((failed + 1))
  broken+=("processes left behind")
fi

if [ "${#broken[@]}" -gt 0 ]; then
  echo "test-all: failures in: ${broken[*]}"
  if [ "$failed" -eq 0 ]; then
    failed=1
  fi
fi
echo "$passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]
