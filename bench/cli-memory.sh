#!/usr/bin/env bash
# Peak memory and time of mistrand-cli against `vips copy` on the same files and outputs:
# 24- and 256-megapixel JPEG and PNG inputs (a photo scaled up with a little grain, so
# that it compresses like a camera picture), each written as PNG and as JPEG (vips with
# the settings we write with: quality 90, optimised Huffman tables, 4:2:0). Each command
# runs once under /usr/bin/time -v, held to two cores, the two programs taking turns.
# Usage: bench/cli-memory.sh [CORES]   (CORES for taskset, default 0,1; installs vips and
# ImageMagick with root or sudo the first time)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
MISTRAND_PACKAGES+=(libvips-tools imagemagick time)
mistrand_install_deps

CORES="${1:-0,1}"
cmake --preset release >/dev/null
cmake --build --preset release --parallel "$(nproc)" --target mistrand-cli >/dev/null
CLI="$PWD/build/release/mistrand-cli"

WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
SAMPLE="$PWD/../shared/testdata/exif-orientation/Landscape_1.jpg"
cd "$WORK"
if [ ! -f "$SAMPLE" ]; then
    convert -size 1800x1200 -seed 1 plasma:skyblue-forestgreen sample.jpg
    SAMPLE=sample.jpg
fi
# 6000 x 4000 and 16000 x 16000 from the 1800 x 1200 sample.
convert "$SAMPLE" -resize 6000x4000! -attenuate 0.25 +noise Gaussian -quality 92 in24.jpg
vips resize "$SAMPLE" big.v 8.888889 --vscale 13.333334
vips copy big.v in256.jpg[Q=92]
rm big.v
vips copy in24.jpg in24.png
vips copy in256.jpg in256.png

# Prints "MB seconds" of one run.
measure() {
    /usr/bin/time -f "%M %e" -o time.txt taskset -c "$CORES" "$@" >/dev/null 2>&1
    awk '{ printf "%d %.2f", $1 / 1024, $2 }' time.txt
}

printf "%-22s %10s %8s %10s %8s %7s %7s\n" "" "ours MB" "s" "vips MB" "s" "memory" "time"
for size in 24 256; do
    for from in jpg png; do
        for to in png jpg; do
            if [ "$to" = jpg ]; then
                vips_out="v.jpg[Q=90,optimize_coding,subsample_mode=on]"
            else
                vips_out=v.png
            fi
            read -r ours_mb ours_s <<<"$(measure "$CLI" -q -o "o.$to" "in$size.$from")"
            read -r vips_mb vips_s <<<"$(measure vips copy "in$size.$from" "$vips_out")"
            printf "%-22s %10s %8s %10s %8s %6.2fx %6.2fx\n" "$size MP $from to $to" \
                "$ours_mb" "$ours_s" "$vips_mb" "$vips_s" \
                "$(awk -v a="$ours_mb" -v b="$vips_mb" 'BEGIN { print a / b }')" \
                "$(awk -v a="$ours_s" -v b="$vips_s" 'BEGIN { print a / b }')"
        done
    done
done
