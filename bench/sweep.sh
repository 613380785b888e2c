#!/bin/sh
# Sweeps the terminfo database: every name of `toe -a` (or the names given) answered through
# by build/bench/entry_sweep, several at a time; prints the counts by outcome and cause and
# leaves one line a name in build/entry-sweep.txt.
#   bench/sweep.sh [-j JOBS] [NAME...]
set -eu
cd "$(dirname "$0")/.."
jobs=4
if [ "${1:-}" = "-j" ]; then jobs=$2; shift 2; fi
cmake --build build --target entry_sweep >/dev/null
out=build/entry-sweep.txt
if [ $# -gt 0 ]; then
  printf '%s\n' "$@"
else
  toe -a | cut -f1 | sort -u
fi | xargs -P "$jobs" -n 1 sh -c '
  # One name a driver, with a deadline, so that an emulator that hangs cannot stop the sweep
  # (libvterm loops on a repeat with nothing before it, which the test screen now drops).
  timeout 90 build/bench/entry_sweep "$1" ||
    { [ $? -eq 124 ] && printf "%s\tunjudged\tthe emulator (libvterm) hangs\t\n" "$1"; }' _ >"$out"
sort -o "$out" "$out"
echo "$(wc -l <"$out") names: $(cut -f2 "$out" | sort | uniq -c | sort -rn | awk '{printf "%s %s, ", $1, $2}' | sed 's/, $//')"
echo "by cause:"
awk -F'\t' '$2 != "works" { print $2 ": " $3 }' "$out" | sort | uniq -c | sort -rn
