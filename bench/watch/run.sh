#!/usr/bin/env bash
# Times the start of the shell's folder watch against inotifywait -rm (Debian's inotify-tools)
# on one generated tree of 20,000 folders, side by side.
#
#   bench/watch/run.sh [BUILD_FOLDER] [TREE_FOLDER]
#
# BUILD_FOLDER holds the built watch_bench (default: build/test, built here when missing);
# TREE_FOLDER receives the tree (default: a folder under /tmp, kept for the next run). RUNS
# (default 9) sets how many times each program runs.
#
# inotifywait is timed from its start until it prints "Watches established."; watch_bench
# prints the time from before the watch starts until the last folder is watched, without the
# start of its own process. The two run alternately, so that a change in the machine's load
# hits both alike, after one untimed run each that brings the tree into the cache.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source_folder="$(cd "$here/../.." && pwd)"
build="${1:-$source_folder/build/test}"
trees="${2:-${TMPDIR:-/tmp}/cartola-watch-bench}"
runs="${RUNS:-9}"

if [[ ! -x "$build/bench/watch/watch_bench" ]]; then
    cmake -S "$source_folder" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$build" --target watch_bench >/dev/null
fi
watch_bench="$build/bench/watch/watch_bench"
command -v inotifywait >/dev/null || { echo "run.sh: inotifywait is not installed" >&2; exit 1; }

# 100 folders of 199 folders each: 20,000 folders below the top one.
tree="$trees/tree"
if [[ ! -e "$trees/tree.done" ]]; then
    rm -rf "$tree"
    echo "making the tree..."
    mkdir -p "$tree"
    for ((top = 0; top < 100; ++top)); do
        mkdir -p "$tree/d$top"
        (cd "$tree/d$top" && mkdir $(seq -f 'e%03g' 0 198))
    done
    touch "$trees/tree.done"
fi
folders=$(find "$tree" -mindepth 1 -type d | wc -l)

run_inotifywait() {
    local start end line
    start=$(date +%s%N)
    coproc WAIT { exec inotifywait -rm -e create,modify,close_write,moved_from,moved_to,delete,delete_self,move_self "$1" 2>&1 >/dev/null; }
    while IFS= read -r line <&"${WAIT[0]}"; do
        [[ $line == "Watches established." ]] && break
    done
    end=$(date +%s%N)
    kill "$WAIT_PID" 2>/dev/null || true
    wait "$WAIT_PID" 2>/dev/null || true
    awk -v ns=$((end - start)) 'BEGIN { printf "%.6f\n", ns / 1e9 }'
}

run_watch() {
    "$watch_bench" "$1"
}

median() {
    sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

run_inotifywait "$tree" >/dev/null
run_watch "$tree" >/dev/null
wait_times=()
watch_times=()
for ((i = 0; i < runs; ++i)); do
    wait_times+=("$(run_inotifywait "$tree")")
    watch_times+=("$(run_watch "$tree")")
done
wait_median=$(printf '%s\n' "${wait_times[@]}" | median)
watch_median=$(printf '%s\n' "${watch_times[@]}" | median)
echo "tree: $folders folders below $tree"
printf 'inotifywait -rm until "Watches established.": %.3f s (median of %d)\n' "$wait_median" "$runs"
printf 'the shell'"'"'s watch until every folder is watched: %.3f s (median of %d)\n' "$watch_median" "$runs"
awk -v a="$watch_median" -v b="$wait_median" \
    'BEGIN { printf "ratio (shell / inotifywait): %.2f (goal: at most 1.20)\n", a / b }'
