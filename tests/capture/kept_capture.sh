# Sourced by the decoder checks: runs one capture test with its capture
# kept in a work directory and sets file to the capture it left.
#   run_kept_capture WORK_DIR TEST [--windows-path] PROGRAM [ARGS...]
# With --windows-path the program is a Windows one run under Wine, and is
# told the directory as Wine's Z: path.
run_kept_capture() {
  local work=$1 test=$2
  shift 2
  mkdir -p "$work"
  rm -f "$work"/*.btsnoop
  local keep=$work
  if [ "${1:-}" = "--windows-path" ]; then
    shift
    keep="Z:$(realpath "$work" | tr / '\\')"
  fi
  PCMCIA_TEST_KEEP_CAPTURE=$keep "$@" --gtest_filter="$test" --gtest_brief=1
  file=$work/${test#*.}.btsnoop
  [ -s "$file" ] || { echo "no capture at $file"; exit 1; }
}
