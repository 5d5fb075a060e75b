#!/usr/bin/env bash
# Peak memory and time of writing a 24-megapixel transparent result as WebP: mistrand-cli
# against cwebp (libwebp's own tool) given the same result as a PNG and the settings
# imaging/WebpCodec.cpp uses (lossy quality 90, method 2, lossless alpha with the fast
# filter, two threads), on 2 cores as the development machine has. The two files come out
# the same bytes; the script says so. Also the start of each program alone (--version and
# -version), which is the part of each peak that is the program's own code.
# Usage: bench/webp-memory.sh [RUNS] [CORES]   (CORES: a taskset list, default 8,9)
set -euo pipefail
cd "$(dirname "$0")/.."
RUNS="${1:-3}"
CORES="${2:-8,9}"
command -v cwebp >/dev/null || { echo "needs cwebp (webp)" >&2; exit 1; }
source bench/encoder-common.sh
# A photo: the first system background scaled to 6000 x 4000, or a synthetic one; faded
# into transparency over 200 pixels (the edge colour's alpha 0), written as PNG for cwebp.
if [ -n "$SAMPLE" ]; then
    convert "$SAMPLE" -resize 6000x4000! -quality 92 in.jpg
else
    convert -size 6000x4000 -seed 1 plasma:skyblue-forestgreen -quality 92 in.jpg
fi
"$CLI" -q -w 200 -c '#00FFFFFF' -o result.png in.jpg

for run in $(seq "$RUNS"); do
    rm -f ours.webp ref.webp
    read -r ours_kb ours_s < <(peak "$CLI" -q -w 200 -c '#00FFFFFF' -o ours.webp in.jpg)
    read -r ref_kb ref_s < <(peak cwebp -mt -q 90 -m 2 -alpha_q 100 -alpha_filter fast \
        -alpha_method 1 result.png -o ref.webp)
    same=differ
    cmp -s ours.webp ref.webp && same=same
    printf "run %d: mistrand-cli %7d KB %6.2f s   cwebp %7d KB %6.2f s   files %s\n" \
        "$run" "$ours_kb" "$ours_s" "$ref_kb" "$ref_s" "$same"
done
read -r ours_kb _ < <(peak "$CLI" --version)
read -r ref_kb _ < <(peak cwebp -version)
printf "the programs alone: mistrand-cli --version %d KB, cwebp -version %d KB\n" \
    "$ours_kb" "$ref_kb"
