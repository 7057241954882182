#!/usr/bin/env bash
# Runs the seen-list benchmark from an existing build and prints its medians and ratios.
# It builds nothing: scripts/test builds the benchmark with everything else into build/test.
# Usage: bench/seen_list/run.sh [build folder] [folder for the temporary files]
set -euo pipefail
repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build_dir=${1:-$repo_root/build/test}
program="$build_dir/bench/seen_list/seen_list_bench"
if [ ! -x "$program" ]; then
    echo "No benchmark program at $program: build the target seen_list_bench first." >&2
    exit 1
fi
shift || true
exec "$program" "$@"
