#!/usr/bin/env bash
# velmora-filter --batch against its peer, a shell loop of single runs of the
# tool over the same photos, in the same run: rounds alternate which goes
# first; medians of wall time, and each batch's ratio to the loop.
#   bench/batch_bench.sh [--photos N] [--size WxH] [--rounds R] [--tool PATH]
# Photos are JPEGs (a quarter-size warm guide each, made by the tool), written
# as JPEG; the loop and the batch write the same files, checked by size.
set -euo pipefail
photos=24 size=1920x1080 rounds=3 tool=build/velmora-filter
while [ $# -gt 0 ]; do
  case $1 in
    --photos) photos=$2; shift 2 ;;
    --size) size=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --tool) tool=$2; shift 2 ;;
    *) echo "usage: $0 [--photos N] [--size WxH] [--rounds R] [--tool PATH]" >&2; exit 2 ;;
  esac
done
export EGL_PLATFORM=${EGL_PLATFORM:-surfaceless}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in" "$work/guides"

# Photos with edges, gradients and noise, as JPEG quality 95.
/usr/bin/python3 - "$work/in" "$photos" "$size" <<'PY'
import sys
import numpy as np
from PIL import Image
folder, count, (width, height) = sys.argv[1], int(sys.argv[2]), map(int, sys.argv[3].split("x"))
rng = np.random.default_rng(7)
y, x = np.mgrid[0:height, 0:width]
for i in range(count):
    base = np.stack([x * 200 // width, y * 200 // height, (x + y + 40 * i) % 256], axis=-1)
    base[(x // 97 + y // 61 + i) % 3 == 0] //= 2
    noisy = base + rng.integers(0, 24, base.shape)
    Image.fromarray(np.clip(noisy, 0, 255).astype(np.uint8)).save(f"{folder}/photo{i:02d}.jpg", quality=95)
PY
for photo in "$work"/in/*.jpg; do
  "$tool" -q --make-guide 25% --grade warm "$photo" "$work/guides/$(basename "$photo")"
done

now() { date +%s%N; }
loop() {
  rm -rf "$work/loop" && mkdir "$work/loop"
  for photo in "$work"/in/*.jpg; do
    name=$(basename "$photo")
    "$tool" -q "$photo" "$work/guides/$name" "$work/loop/$name"
  done
}
batch() {  # batch JOBS
  rm -rf "$work/batch$1"
  "$tool" --batch -q --jobs "$1" "$work/in" "$work/guides" "$work/batch$1"
}
# Each peer once untimed (the shader cache, the page cache).
loop; batch 1; batch 4

declare -A times
for round in $(seq 1 "$rounds"); do
  order="loop batch1 batch4"
  [ $((round % 2)) -eq 0 ] && order="batch4 batch1 loop"
  for peer in $order; do
    start=$(now)
    case $peer in loop) loop ;; batch1) batch 1 ;; batch4) batch 4 ;; esac
    times[$peer]+="$(( ($(now) - start) / 1000000 )) "
  done
done

for dir in batch1 batch4; do
  for file in "$work"/loop/*.jpg; do
    [ -s "$work/$dir/$(basename "$file")" ] || { echo "batch_bench: $dir wrote no $(basename "$file")" >&2; exit 1; }
  done
done

median() { tr ' ' '\n' <<<"$1" | sed '/^$/d' | sort -n | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
loop_ms=$(median "${times[loop]}")
echo "velmora-filter --batch against a shell loop of single runs: $photos photos of $size, $rounds rounds, medians"
printf '| peer | ms | ms a photo | / shell loop |\n|---|---:|---:|---:|\n'
for peer in loop batch1 batch4; do
  ms=$(median "${times[$peer]}")
  case $peer in loop) label="shell loop of single runs" ;; batch1) label="--batch --jobs 1" ;; batch4) label="--batch --jobs 4" ;; esac
  awk -v l="$label" -v ms="$ms" -v n="$photos" -v base="$loop_ms" \
    'BEGIN {printf "| %s | %.0f | %.1f | %.2f |\n", l, ms, ms / n, ms / base}'
done
