#!/usr/bin/env bash
# Runs the update benchmark from an existing build and prints its medians and ratio: the
# shell's download of a changed build and the curl command's fetch of the same files, side by
# side on the same loopback site. It builds nothing: scripts/test builds the benchmark with
# everything else into build/test.
# Usage: bench/update/run.sh [build folder]
set -euo pipefail
repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build_dir=${1:-$repo_root/build/test}
program="$build_dir/bench/update/update_bench"
if [ ! -x "$program" ]; then
    echo "No benchmark program at $program: build the target update_bench first." >&2
    exit 1
fi
if ! command -v curl >/dev/null; then
    echo "The reference side needs the curl command (Debian's package curl)." >&2
    exit 1
fi
exec "$program" "$(command -v curl)"
