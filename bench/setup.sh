#!/bin/bash
# Installs what the benchmark needs beyond the normal build: dialog (a peer), strace (write
# counts that include the C library's own writes), valgrind (instructions to the first frame),
# libvterm (the driver's screen model).
set -euo pipefail
missing=()
command -v dialog >/dev/null || missing+=(dialog)
command -v strace >/dev/null || missing+=(strace)
command -v valgrind >/dev/null || missing+=(valgrind)
pkg-config --exists vterm || missing+=(libvterm-dev)
if ((${#missing[@]})); then
  apt-get update
  apt-get install -y "${missing[@]}"
fi
