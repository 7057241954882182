#!/usr/bin/env bash
# Times the scan's blocking work against bfs on generated ROM trees, side by side.
#
#   bench/scan/run.sh [BUILD_FOLDER] [TREE_FOLDER]
#
# BUILD_FOLDER holds the built scan_bench and make_scan_tree (default: build/test, built here
# when missing); TREE_FOLDER receives the trees (default: a folder under /tmp, kept for the next
# run). RUNS (default 7) sets how many times each program runs on each tree.
#
# The trees: scale 1 has 200,000 files in 2,041 folders, scale 5 five times as many. Both are
# read once by each program first, so that every timed run finds them in the cache. bfs and
# scan_bench then run alternately, so that a change in the machine's load hits both alike.
# bfs is timed from outside (its process start is a millisecond or two of its run); scan_bench
# prints the time of the work itself, without the start of a process linked with GTK.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source_folder="$(cd "$here/../.." && pwd)"
build="${1:-$source_folder/build/test}"
trees="${2:-${TMPDIR:-/tmp}/cartola-scan-bench}"
runs="${RUNS:-7}"

if [[ ! -x "$build/bench/scan/scan_bench" || ! -x "$build/bench/scan/make_scan_tree" ]]; then
    cmake -S "$source_folder" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$build" --target scan_bench make_scan_tree >/dev/null
fi
scan_bench="$build/bench/scan/scan_bench"
make_scan_tree="$build/bench/scan/make_scan_tree"
command -v bfs >/dev/null || { echo "run.sh: bfs is not installed" >&2; exit 1; }

mkdir -p "$trees"
for scale in 1 5; do
    if [[ ! -e "$trees/tree-$scale.done" ]]; then
        rm -rf "$trees/tree-$scale"
        echo "making tree-$scale..."
        "$make_scan_tree" "$trees/tree-$scale" "$scale"
        touch "$trees/tree-$scale.done"
    fi
done

extensions=(md gb nes unh fds sfc smc swc fig gen bin pce sgx gbc sgb z64 v64 n64 gba agb zip)
names=()
for extension in "${extensions[@]}"; do
    ((${#names[@]})) && names+=(-o)
    names+=(-iname "*.$extension")
done

run_bfs() {
    local start end
    start=$(date +%s%N)
    bfs "$1" -type f \( "${names[@]}" \) -printf '%s %T@ %p\n' >/dev/null
    end=$(date +%s%N)
    awk -v ns=$((end - start)) 'BEGIN { printf "%.6f\n", ns / 1e9 }'
}

run_scan() {
    "$scan_bench" "$1" 2>/dev/null
}

median() {
    sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

declare -A result
for scale in 1 5; do
    tree="$trees/tree-$scale"
    run_bfs "$tree" >/dev/null
    run_scan "$tree" >/dev/null
    bfs_times=()
    scan_times=()
    for ((i = 0; i < runs; ++i)); do
        bfs_times+=("$(run_bfs "$tree")")
        scan_times+=("$(run_scan "$tree")")
    done
    result[bfs$scale]=$(printf '%s\n' "${bfs_times[@]}" | median)
    result[scan$scale]=$(printf '%s\n' "${scan_times[@]}" | median)
    echo "tree-$scale: bfs runs ${bfs_times[*]}"
    echo "tree-$scale: scan runs ${scan_times[*]}"
    echo "tree-$scale: median bfs ${result[bfs$scale]} s, median scan ${result[scan$scale]} s"
done

awk -v s1="${result[scan1]}" -v b1="${result[bfs1]}" -v s5="${result[scan5]}" \
    -v b5="${result[bfs5]}" 'BEGIN {
    printf "scan / bfs on tree-1:    %.3f (goal: at most 0.25)\n", s1 / b1
    printf "scan / bfs on tree-5:    %.3f\n", s5 / b5
    printf "scan tree-5 / tree-1:    %.2f (goal: at most 5.5)\n", s5 / s1
    printf "bfs tree-5 / tree-1:     %.2f\n", b5 / b1
}'
