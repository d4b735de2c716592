# shellcheck shell=bash
# Sourced by scripts that start helper processes and must stop them on the
# way out: add each one's pid to "started", call stop_started from the EXIT
# trap. Each is sent SIGTERM first, then all are reaped, so that one slow to
# end does not hold up the signal to the next.
started=()

stop_started() {
  local pid
  for pid in "${started[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${started[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
}
