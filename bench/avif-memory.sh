#!/usr/bin/env bash
# Peak memory and time of writing a 24-megapixel transparent result as AVIF: mistrand-cli
# against avifenc (libavif's own tool) given the same result as a PNG and the settings
# imaging/AvifCodec.cpp uses (libaom, speed 8, quantizer 12, lossless alpha, 8-bit 4:4:4,
# full range, 8 tiles as 2 rows of 4, row-mt off), on 2 cores as the development machine
# has. The two files come out the same bytes; the script says so.
# Usage: bench/avif-memory.sh [RUNS] [CORES]   (CORES: a taskset list, default 8,9)
set -euo pipefail
cd "$(dirname "$0")/.."
RUNS="${1:-3}"
CORES="${2:-8,9}"
command -v avifenc >/dev/null || { echo "needs avifenc (libavif-bin)" >&2; exit 1; }
source bench/encoder-common.sh
# A photo-like picture: a system background scaled to 6000 x 4000 with a little grain, or a
# synthetic one; faded into transparency (the edge colour's alpha 0), written as PNG for
# avifenc.
if [ -n "$SAMPLE" ]; then
    convert "$SAMPLE" -resize 6000x4000! -attenuate 0.3 +noise Gaussian in.png
else
    convert -size 6000x4000 -seed 1 plasma:skyblue-forestgreen -attenuate 0.3 \
        +noise Gaussian in.png
fi
"$CLI" -q -c '#00FFFFFF' -o result.png in.png
# No ICC profile: the nclx colours are then ours (BT.709, sRGB, BT.601 matrix); with one,
# 2/2/6.
CICP=1/13/6
if identify -verbose result.png 2>/dev/null | grep -qi 'Profile-icc'; then CICP=2/2/6; fi

for run in $(seq "$RUNS"); do
    rm -f ours.avif ref.avif
    read -r ours_kb ours_s < <(peak "$CLI" -q -c '#00FFFFFF' -o ours.avif in.png)
    read -r ref_kb ref_s < <(peak avifenc -j 2 -c aom -s 8 -y 444 -d 8 -r full --cicp "$CICP" \
        --min 12 --max 12 --minalpha 0 --maxalpha 0 --tilerowslog2 1 --tilecolslog2 2 \
        -a row-mt=0 result.png ref.avif)
    same=differ
    cmp -s ours.avif ref.avif && same=same
    printf "run %d: mistrand-cli %7d KB %6.2f s   avifenc %7d KB %6.2f s   files %s\n" \
        "$run" "$ours_kb" "$ours_s" "$ref_kb" "$ref_s" "$same"
done
