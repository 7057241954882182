#!/usr/bin/env bash
# read_rom throughput: how long a ROM of 64 MiB and of 256 MiB takes to reach the page as an
# ArrayBuffer, against the time dd takes to read the same file into a fresh buffer of that
# size. Both with a warm cache, in this one script. The page side runs in the real shell
# under Xvfb, with a small page of its own staged as a downloaded build.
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
(async () => {
  for (const name of ['rom64.bin', 'rom256.bin']) {
    const path = '$work/roms/' + name;
    await shell.invoke('read_rom', {path});  // warm-up
    for (let i = 0; i < $runs; i++) {
      const start = performance.now();
      const bytes = await shell.invoke('read_rom', {path});
      const ms = performance.now() - start;
      await log('bench ' + name + ' ' + bytes.byteLength + ' ' + ms.toFixed(3));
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
for name in rom64.bin rom256.bin; do
    page=$(grep "page: bench $name" "$data/log.txt" | awk '{ print $NF }' | median)
    ref=$(grep "^dd $name" "$work/dd.txt" | awk '{ print $3 }' | median)
    awk -v n="$name" -v p="$page" -v d="$ref" 'BEGIN {
        printf "%s: page %.1f ms, dd %.1f ms, ratio %.3f (goal <= 1.25)\n", n, p, d, p / d }'
done
