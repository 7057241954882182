#!/usr/bin/env bash
# read_rom throughput: how long a ROM of 64, 256 and 512 MiB takes to reach the page as an
# ArrayBuffer, against the time dd takes to read the same file into a fresh buffer of that
# size. Both with a warm cache, in this one script, dd's runs before and after the page's.
# The page side runs in the real shell under Xvfb, with a small page of its own staged as a
# downloaded build.
# Also how smoothly the page goes on meanwhile: the longest gap between two animation frames
# during the reads (the longest of all runs), against the same page idle for as long; and the
# mean time of 1,000 reads of a 4 KiB ROM one after another (the page's clock is too coarse
# for one), against 1,000 calls of desktop_info, a command with a small JSON answer.
# With THP_OFF=1, run as root, everything is measured a second time with transparent huge
# pages set to "never"; the system's setting is restored afterwards.
# Usage: [THP_OFF=1] bench/read_rom/run.sh [runs]   (BUILD_DIR defaults to build/test)
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$repo/build/test}
runs=${1:-7}
thp=/sys/kernel/mm/transparent_hugepage/enabled
thp_before=$(grep -o '\[[a-z]*\]' "$thp" 2>/dev/null | tr -d '[]' || echo unknown)
work=$(mktemp -d /tmp/cartola-read-bench-XXXXXX)
restore() {
    if [ -n "${thp_changed:-}" ]; then echo "$thp_before" > "$thp"; fi
    rm -rf "$work"
}
trap restore EXIT

names=(rom64.bin rom256.bin rom512.bin)
mkdir -p "$work/roms" "$work/program"
cp -r "$build/program/." "$work/program/"
rm -rf "$work/program/Cartola data"
for mib in 64 256 512; do head -c $((mib << 20)) /dev/urandom > "$work/roms/rom$mib.bin"; done
head -c 4096 /dev/urandom > "$work/roms/rom4k.bin"

data="$work/program/Cartola data"
stage() {
    rm -rf "$data"
    mkdir -p "$data/web-next"
    printf '{"folders": ["%s"], "watch": false, "mediaKeys": false, "updateCheck": false}' \
        "$work/roms" > "$data/settings.json"
    printf '{"built": "2999-01-01T00:00:00.000Z", "recipes": 0, "files": {}}' \
        > "$data/web-next/version.json"
    cat > "$data/web-next/index.html" <<HTML
<!doctype html><meta charset="utf-8"><title>read_rom bench</title>
<script>
const shell = window.__CARTOLA__;
const log = (msg) => shell.invoke('page_log', {msg});
const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
// Runs work() and gives its result with the longest time between two animation frames of the
// page meanwhile, from the frame before it starts to the first frame after it ends.
async function withFrameGap(work) {
  await frame();
  let last = performance.now();
  let longest = 0;
  let running = true;
  const tick = () => {
    const now = performance.now();
    longest = Math.max(longest, now - last);
    last = now;
    if (running) requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  const result = await work();
  running = false;
  await frame();
  await frame();
  return {result, gap: longest};
}
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const meanOf1000 = async (call) => {
  await call();  // warm-up
  const start = performance.now();
  for (let i = 0; i < 1000; i++) await call();
  return (performance.now() - start) / 1000;
};
(async () => {
  for (const name of ['rom64.bin', 'rom256.bin', 'rom512.bin']) {
    const path = '$work/roms/' + name;
    await shell.invoke('read_rom', {path});  // warm-up
    for (let i = 0; i < $runs; i++) {
      const {result: [bytes, ms], gap} = await withFrameGap(async () => {
        const start = performance.now();
        const bytes = await shell.invoke('read_rom', {path});
        return [bytes, performance.now() - start];
      });
      await log('bench ' + name + ' ' + bytes.byteLength + ' ' + ms.toFixed(3) + ' ' +
                gap.toFixed(3));
      // The reference: the same page, idle for as long as the read took.
      const idle = await withFrameGap(() => sleep(ms));
      await log('idle ' + name + ' ' + idle.gap.toFixed(3));
    }
  }
  const small = '$work/roms/rom4k.bin';
  const read = await meanOf1000(() => shell.invoke('read_rom', {path: small}));
  const info = await meanOf1000(() => shell.invoke('desktop_info'));
  await log('small ' + read.toFixed(4) + ' ' + info.toFixed(4));
  await log('bench done');
})().catch((error) => log('bench failed ' + error));
</script>
HTML
}

dd_ms() {  # dd's own figure for reading the file into one buffer of the file's size
    local size; size=$(stat -c %s "$1")
    dd if="$1" of=/dev/null bs="$size" count=1 iflag=fullblock 2>&1 |
        awk '/copied/ { for (i = 1; i <= NF; i++) if ($i == "s,") print $(i-1) * 1000 }'
}
dd_runs() {
    for name in "${names[@]}"; do
        for ((i = 0; i < runs; i++)); do echo "dd $name $(dd_ms "$work/roms/$name")"; done
    done
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
longest() { sort -n | tail -1; }

# One pass: dd, the page, dd again; then the figures, each ratio against this pass's dd.
measure() {
    local label=$1
    stage
    # Warm the cache for both sides.
    cat "$work/roms/"*.bin > /dev/null
    dd_runs > "$work/dd.txt"
    (cd "$work/program" && xvfb-run -a -s "-screen 0 1600x1000x24" ./cartola >/dev/null 2>&1 &)
    for ((i = 0; i < 1800; i++)); do
        grep -q 'page: bench \(done\|failed\)' "$data/log.txt" 2>/dev/null && break
        sleep 0.1
    done
    for exe in /proc/[0-9]*/exe; do
        [ "$(readlink "$exe" 2>/dev/null)" = "$work/program/cartola" ] &&
            kill "$(basename "$(dirname "$exe")")"
    done
    sleep 1
    if ! grep -q 'page: bench done' "$data/log.txt"; then
        echo "the page did not finish:"; cat "$data/log.txt"; exit 1
    fi
    dd_runs >> "$work/dd.txt"

    echo "== $label"
    for name in "${names[@]}"; do
        local page ref gap gap_median idle
        page=$(grep "page: bench $name" "$data/log.txt" | awk '{ print $(NF - 1) }' | median)
        ref=$(grep "^dd $name" "$work/dd.txt" | awk '{ print $3 }' | median)
        gap=$(grep "page: bench $name" "$data/log.txt" | awk '{ print $NF }' | longest)
        gap_median=$(grep "page: bench $name" "$data/log.txt" | awk '{ print $NF }' | median)
        idle=$(grep "page: idle $name" "$data/log.txt" | awk '{ print $NF }' | longest)
        awk -v n="$name" -v p="$page" -v d="$ref" -v g="$gap" -v m="$gap_median" -v i="$idle" 'BEGIN {
            printf "%s: page %.1f ms, dd %.1f ms, ratio %.3f\n", n, p, d, p / d
            printf "%s: longest frame gap during a read %.1f ms (goal <= 25; median of the runs %.1f ms), idle page %.1f ms, ratio %.2f\n", n, g, m, i, g / i }'
    done
    grep "page: small" "$data/log.txt" | awk '{
        printf "rom4k.bin: mean of 1000 reads %.3f ms (goal <= 0.3), desktop_info %.3f ms, ratio %.2f\n", $(NF - 1), $NF, $(NF - 1) / $NF }'
}

measure "transparent huge pages: $thp_before"
if [ "${THP_OFF:-}" = 1 ]; then
    thp_changed=1
    echo never > "$thp"
    measure "transparent huge pages: never"
    echo "$thp_before" > "$thp"
    thp_changed=
fi
