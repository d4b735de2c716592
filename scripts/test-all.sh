#!/usr/bin/env bash
# The whole test suite, on a fresh Debian machine: installs what is missing,
# then builds and tests every preset (the Windows one under Wine), reruns the
# posix tests under valgrind, runs the bounded fuzz run, and ends with one
# line: "N passed, N failed, N skipped".
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)
log_dir="$root/build/test-logs"

bash scripts/install-deps.sh || { echo "test-all: installing dependencies failed"; exit 1; }
mkdir -p "$log_dir"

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
  ctest --preset "$preset" -j "$jobs" --timeout 600 2>&1 | tee -a "$log"
  local status=${PIPESTATUS[0]}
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
  for name in framing standin channel lifecycle; do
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

if [ "${#broken[@]}" -gt 0 ]; then
  echo "test-all: failures in: ${broken[*]}"
  if [ "$failed" -eq 0 ]; then
    failed=1
  fi
fi
echo "$passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]
