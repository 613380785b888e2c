#!/bin/bash
# Builds everything and runs the benchmark; the figures go to bench/RESULTS.md.
# Usage: bench/run.sh [sqf-bench options, e.g. --quick]. BUILD_DIR picks the build (default
# build-bench, an optimised build of its own, so a developer's build stays as it is).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
build=${BUILD_DIR:-$root/build-bench}

"$here/setup.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSQF_SANITIZE=OFF -DSQF_TESTS=OFF >/dev/null
cmake --build "$build" --target sqf-bench
"$build/bench/sqf-bench" --results "$here/RESULTS.md" "$@"
