# shellcheck shell=bash
# Sourced by scripts that run many programs and must end with none of them
# left: mark_run puts a mark in the environment that every process started
# from here on inherits (whatever it is later reparented to, whatever
# process group or session it moves to), and marked_processes lists the
# live processes that carry a given mark. Only /proc and shell builtins are
# used, so the search itself starts no marked process.
RUN_MARK_VARIABLE=PCMCIA_TEST_RUN

# Marks this shell and everything it starts from now on; sets run_mark.
mark_run() {
  run_mark="$1-$$-$(date +%s%N)"
  export "$RUN_MARK_VARIABLE=$run_mark"
}

# Prints "pid command line" for each live process (not a zombie, not the
# script, not the shell running this) whose environment carries mark.
marked_processes() {
  local mark=$1 proc pid state rest entry
  local -a environment command
  for proc in /proc/[0-9]*; do
    pid=${proc#/proc/}
    [ "$pid" = "$$" ] || [ "$pid" = "$BASHPID" ] && continue
    { mapfile -d '' environment <"$proc/environ"; } 2>/dev/null || continue
    for entry in "${environment[@]}"; do
      if [ "$entry" = "$RUN_MARK_VARIABLE=$mark" ]; then
        # The command name in stat may hold blanks: the state follows ") ".
        { read -r rest <"$proc/stat"; } 2>/dev/null || break
        state=${rest##*) }
        state=${state%% *}
        [ "$state" = Z ] && break
        { mapfile -d '' command <"$proc/cmdline"; } 2>/dev/null
        echo "$pid ${command[*]}"
        break
      fi
    done
  done
}

# Waits up to seconds for the marked processes to end by themselves, then
# kills those left (TERM, then KILL) and prints what was left, one line
# each. Returns 1 if anything was left.
end_marked_processes() {
  local mark=$1 seconds=$2 left tries=0
  while left=$(marked_processes "$mark") && [ -n "$left" ]; do
    if [ "$tries" -ge $((seconds * 10)) ]; then
      break
    fi
    tries=$((tries + 1))
    sleep 0.1
  done
  [ -z "$left" ] && return 0
  echo "$left"
  local pid _
  while read -r pid _; do kill -TERM "$pid" 2>/dev/null; done <<<"$left"
  sleep 1
  while read -r pid _; do kill -KILL "$pid" 2>/dev/null; done <<<"$(marked_processes "$mark")"
  return 1
}
