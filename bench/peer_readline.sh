#!/bin/bash
# Peer for the benchmark: the form's 18 questions asked with GNU readline (read -e),
# each answer appended to a file (default answers.txt) as "label answer" CR LF.
# Ends at the first question whose input has ended (or on Ctrl-C).
source "$(dirname "${BASH_SOURCE[0]}")/questions.sh"
out=${1:-answers.txt}
for label in "${questions[@]}"; do
  IFS= read -r -e -p "$label" answer || exit 1
  printf '%s%s\r\n' "$label" "$answer" >>"$out"
done
