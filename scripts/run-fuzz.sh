#!/usr/bin/env bash
# Bounded fuzz run of the reassembler:
#   run-fuzz.sh SECONDS
# Configures and builds the fuzz preset (clang, libFuzzer, ASan + UBSan) and
# runs the target for SECONDS seconds on a copy of fuzz/corpus, so the seed
# corpus in the tree stays small. Exits non-zero on any crash, sanitizer
# report or broken invariant; the input that did it is kept in
# BUILD/fuzz-artifacts/.
# FUZZ_BUILD_DIR builds elsewhere than the preset's build/fuzz.
set -euo pipefail
seconds=${1:?usage: run-fuzz.sh SECONDS}
cd "$(dirname "$0")/.."

build=${FUZZ_BUILD_DIR:-build/fuzz}
if [ -n "${FUZZ_BUILD_DIR:-}" ]; then
  cmake --preset fuzz -B "$build"
else
  cmake --preset fuzz
fi
cmake --build "$build" --target rcv_reassembler_fuzzer -j "${FUZZ_JOBS:-2}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/corpus" "$build/fuzz-artifacts"
cp fuzz/corpus/* "$work/corpus/"

# Streams up to a few full buffers long, so full reads and kept tails occur.
"$build/fuzz/rcv_reassembler_fuzzer" \
  -max_total_time="$seconds" \
  -max_len=32768 \
  -timeout=20 \
  -rss_limit_mb=2048 \
  -print_final_stats=1 \
  -artifact_prefix="$build/fuzz-artifacts/" \
  "$work/corpus"
echo "run-fuzz: ${seconds}s without a failure"
