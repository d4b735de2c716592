#!/usr/bin/env bash
# Runs a Windows test program under Wine with the program and the Wine
# server it talks to on one processor, the last one this script may use:
#   run_on_one_processor.sh SCRIPTS_DIR PREFIX PROGRAM [ARGS...]
# Under Wine every signal between two threads (SetEvent, a wait ending) goes
# through the server, so where the server runs decides which thread runs
# next as much as where the threads run. The prefix is one of the program's
# own: its server is stopped before the run, so that the program starts it
# on the same processor, and after it, so that no pinned server is left.
set -euo pipefail
scripts_dir=$1
prefix=$2
shift 2

allowed=$(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status)
processor=${allowed##*[,-]}

bash "$scripts_dir/wine-stop.sh" "$prefix"
status=0
taskset -c "$processor" bash "$scripts_dir/wine-run.sh" "$prefix" "$@" || status=$?
bash "$scripts_dir/wine-stop.sh" "$prefix" || status=$((status == 0 ? 1 : status))
exit "$status"
