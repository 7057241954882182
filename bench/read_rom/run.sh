#!/usr/bin/env bash
# read_rom throughput: how long a ROM of 64 MiB and of 256 MiB takes to reach the page as an
# ArrayBuffer, against the time dd takes to read the same file into a fresh buffer of that
# size. Both with a warm cache, in this one script. The page side runs in the real shell
# under Xvfb, with a small page of its own staged as a downloaded build.
# Also how smoothly the page goes on meanwhile: the longest gap between two animation frames
# during the reads (the longest of all runs), against the same page idle for as long.
# Usage: bench/read_rom/run.sh [runs]   (BUILD_DIR defaults to build/test)
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$repo/build/test}
runs=${1:-7}
work=$(mktemp -d /tmp/cartola-read-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/roms" "$work/program"
cp -r "$build/program/." "$work/program/"
rm -rf "$work/program/Cartola data"
head -c $((64 << 20)) /dev/urandom > "$work/roms/rom64.bin"
head -c $((256 << 20)) /dev/urandom > "$work/roms/rom256.bin"

data="$work/program/Cartola data"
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
(async () => {
  for (const name of ['rom64.bin', 'rom256.bin']) {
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
  await log('bench done');
})().catch((error) => log('bench failed ' + error));
</script>
HTML

# Warm the cache for both sides.
cat "$work/roms/"*.bin > /dev/null

dd_ms() {  # dd's own figure for reading the file into one buffer of the file's size
    local size; size=$(stat -c %s "$1")
    dd if="$1" of=/dev/null bs="$size" count=1 iflag=fullblock 2>&1 |
        awk '/copied/ { for (i = 1; i <= NF; i++) if ($i == "s,") print $(i-1) * 1000 }'
}
for name in rom64.bin rom256.bin; do
    for ((i = 0; i < runs; i++)); do echo "dd $name $(dd_ms "$work/roms/$name")"; done
done > "$work/dd.txt"

(cd "$work/program" && xvfb-run -a -s "-screen 0 1600x1000x24" ./cartola >/dev/null 2>&1 &
 echo $! > "$work/pid")
for ((i = 0; i < 600; i++)); do
    grep -q 'page: bench \(done\|failed\)' "$data/log.txt" 2>/dev/null && break
    sleep 0.1
done
for exe in /proc/[0-9]*/exe; do
    [ "$(readlink "$exe" 2>/dev/null)" = "$work/program/cartola" ] && kill "$(basename "$(dirname "$exe")")"
done
wait 2>/dev/null || true
if ! grep -q 'page: bench done' "$data/log.txt"; then
    echo "the page did not finish:"; cat "$data/log.txt"; exit 1
fi

for ((i = 0; i < runs; i++)); do
    for name in rom64.bin rom256.bin; do echo "dd $name $(dd_ms "$work/roms/$name")"; done
done >> "$work/dd.txt"

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
longest() { sort -n | tail -1; }
for name in rom64.bin rom256.bin; do
    page=$(grep "page: bench $name" "$data/log.txt" | awk '{ print $(NF - 1) }' | median)
    ref=$(grep "^dd $name" "$work/dd.txt" | awk '{ print $3 }' | median)
    gap=$(grep "page: bench $name" "$data/log.txt" | awk '{ print $NF }' | longest)
    gap_median=$(grep "page: bench $name" "$data/log.txt" | awk '{ print $NF }' | median)
    idle=$(grep "page: idle $name" "$data/log.txt" | awk '{ print $NF }' | longest)
    awk -v n="$name" -v p="$page" -v d="$ref" -v g="$gap" -v m="$gap_median" -v i="$idle" 'BEGIN {
        printf "%s: page %.1f ms, dd %.1f ms, ratio %.3f (goal <= 1.25)\n", n, p, d, p / d
        printf "%s: longest frame gap during a read %.1f ms (goal <= 25; median of the runs %.1f ms), idle page %.1f ms, ratio %.2f\n", n, g, m, i, g / i }'
done
