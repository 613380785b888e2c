#!/bin/bash
# Peer for the benchmark: the form's 18 questions asked with dialog's input box,
# each answer appended to a file (default answers.txt) as "label answer" CR LF.
# Cancel, Esc or Ctrl-C in a box ends the run.
source "$(dirname "${BASH_SOURCE[0]}")/questions.sh"
out=${1:-answers.txt}
for label in "${questions[@]}"; do
  printf '%s' "$label" >>"$out"
  dialog --output-fd 3 --inputbox "$label" 8 78 3>>"$out" || exit 1
  printf '\r\n' >>"$out"
done
