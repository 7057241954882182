#!/usr/bin/env bash
# Runs the start-up benchmark against the test build (scripts/test builds it), under Xvfb
# when there is no display. Usage: bench/startup/run.sh [runs]
set -euo pipefail
build=${BUILD_DIR:-$(cd "$(dirname "$0")/../.." && pwd)/build/test}
bench="$build/bench/startup/startup_bench"
if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1600x1000x24" "$bench" "$@"
fi
exec "$bench" "$@"
