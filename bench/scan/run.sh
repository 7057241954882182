#!/usr/bin/env bash
# Times the scan's blocking work against three references on generated ROM trees, side by side:
# bfs in the C.UTF-8 locale (as a user's shell runs it), bfs under LC_ALL=C (where its -iname
# tests compare bytes, as the scan does), and fd-find (all threads, no stat calls). Prints the
# ratios, and the scan's peak memory against the bytes of its answer.
#
#   bench/scan/run.sh [BUILD_FOLDER] [TREE_FOLDER]
#
# BUILD_FOLDER holds the built scan_bench and make_scan_tree (default: build/test, built here
# when missing); TREE_FOLDER receives the trees (default: a folder under /tmp, kept for the next
# run). RUNS (default 7) sets how many times each program runs on each tree.
#
# The trees: "even-1" has 200,000 files in 2,041 folders of 100 files each, "even-5" five times
# as many; "uneven" has 300,000 files in a few folders of tens of thousands of files, long
# chains of nested folders and many small folders, with names in mixed letter case. Each
# program first reads each tree once, so that every timed run finds it in the cache, and the
# ROM files each one finds are checked to be the same. The programs then run in turn, in an
# order that rotates each round, so that a change in the machine's load hits all alike. The
# references are timed from outside (their process start is a millisecond or two of their
# run); scan_bench prints the time of the work itself, without the start of a process linked
# with GTK, and the peak resident memory that work added to its process.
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
for program in bfs fdfind; do
    command -v "$program" >/dev/null || { echo "run.sh: $program is not installed" >&2; exit 1; }
done

tree_names=(even-1 even-5 uneven)
declare -A tree_shape=([even-1]="even 1" [even-5]="even 5" [uneven]="uneven")
mkdir -p "$trees"
for tree in "${tree_names[@]}"; do
    if [[ ! -e "$trees/$tree.done" ]]; then
        rm -rf "${trees:?}/$tree"
        echo "making $tree..."
        # shellcheck disable=SC2086 # the shape is two words on purpose
        "$make_scan_tree" "$trees/$tree" ${tree_shape[$tree]}
        touch "$trees/$tree.done"
    fi
done

extensions=(md gb nes unh fds sfc smc swc fig gen bin pce sgx gbc sgb z64 v64 n64 gba agb zip)
bfs_names=()
fd_extensions=()
for extension in "${extensions[@]}"; do
    ((${#bfs_names[@]})) && bfs_names+=(-o)
    bfs_names+=(-iname "*.$extension")
    fd_extensions+=(-e "$extension")
done

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

# Each runner takes the tree and a file for the paths it finds, and prints its seconds.
seconds_since() {
    awk -v ns=$(($(date +%s%N) - $1)) 'BEGIN { printf "%.6f\n", ns / 1e9 }'
}

run_bfs() {
    local start
    start=$(date +%s%N)
    LC_ALL=C.UTF-8 bfs "$1" -type f \( "${bfs_names[@]}" \) -printf '%s %T@ %p\n' >"$2"
    seconds_since "$start"
}

run_bfs_c() {
    local start
    start=$(date +%s%N)
    LC_ALL=C bfs "$1" -type f \( "${bfs_names[@]}" \) -printf '%s %T@ %p\n' >"$2"
    seconds_since "$start"
}

run_fd() {
    local start
    start=$(date +%s%N)
    fdfind --hidden --no-ignore --type f "${fd_extensions[@]}" . "$1" >"$2"
    seconds_since "$start"
}

# Prints "seconds memory_bytes answer_bytes".
run_scan() {
    "$scan_bench" "$1" "$2" 2>/dev/null
}

programs=(scan bfs bfs_c fd)

# The sorted paths that a program's output file names.
found_paths() {
    case $1 in
        bfs | bfs_c) cut -d' ' -f3- "$2" ;;
        *) cat "$2" ;;
    esac | LC_ALL=C sort
}

median() {
    sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

declare -A result
for tree in "${tree_names[@]}"; do
    folder="$trees/$tree"
    # The first run of each warms the cache and gives the files it finds.
    for program in "${programs[@]}"; do
        "run_$program" "$folder" "$scratch/$program.found" >/dev/null
        found_paths "$program" "$scratch/$program.found" >"$scratch/$program.sorted"
    done
    for program in bfs bfs_c fd; do
        if ! cmp -s "$scratch/scan.sorted" "$scratch/$program.sorted"; then
            echo "run.sh: on $tree, $program finds other files than the scan:" >&2
            diff "$scratch/scan.sorted" "$scratch/$program.sorted" | head -5 >&2
            exit 1
        fi
    done
    echo "$tree: every program finds the same $(wc -l <"$scratch/scan.sorted") ROM files"

    declare -A times=()
    memory=()
    answer_bytes=0
    for ((i = 0; i < runs; ++i)); do
        for ((j = 0; j < ${#programs[@]}; ++j)); do
            program=${programs[(i + j) % ${#programs[@]}]}
            output=$("run_$program" "$folder" "$scratch/$program.found")
            read -r seconds bytes answer <<<"$output"
            times[$program]+="$seconds "
            if [[ $program == scan ]]; then
                memory+=("$bytes")
                answer_bytes=$answer
            fi
        done
    done
    for program in "${programs[@]}"; do
        result[$program-$tree]=$(tr ' ' '\n' <<<"${times[$program]}" | grep . | median)
        echo "$tree: $program runs ${times[$program]}"
    done
    result[memory-$tree]=$(printf '%s\n' "${memory[@]}" | median)
    result[answer-$tree]=$answer_bytes
    echo "$tree: median scan ${result[scan-$tree]} s, bfs ${result[bfs-$tree]} s," \
        "bfs under LC_ALL=C ${result[bfs_c-$tree]} s, fd-find ${result[fd-$tree]} s"
    echo "$tree: scan's peak memory $((result[memory-$tree] / 1024)) KiB," \
        "answer $((answer_bytes / 1024)) KiB"
done

for tree in "${tree_names[@]}"; do
    awk -v tree="$tree" -v s="${result[scan-$tree]}" -v b="${result[bfs-$tree]}" \
        -v c="${result[bfs_c-$tree]}" -v f="${result[fd-$tree]}" \
        -v m="${result[memory-$tree]}" -v a="${result[answer-$tree]}" 'BEGIN {
        printf "%-7s scan / bfs:                %.3f\n", tree, s / b
        printf "%-7s scan / bfs under LC_ALL=C: %.3f (goal: at most 0.2)\n", tree, s / c
        printf "%-7s scan / fd-find:            %.3f (goal: at most 0.5)\n", tree, s / f
        printf "%-7s scan memory / answer:      %.2f (goal: at most 3)\n", tree, m / a
    }'
done
awk -v s1="${result[scan-even-1]}" -v s5="${result[scan-even-5]}" \
    -v b1="${result[bfs_c-even-1]}" -v b5="${result[bfs_c-even-5]}" 'BEGIN {
    printf "scan even-5 / even-1:               %.2f (goal: at most 5.5)\n", s5 / s1
    printf "bfs under LC_ALL=C even-5 / even-1: %.2f\n", b5 / b1
}'
