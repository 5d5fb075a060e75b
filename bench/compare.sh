#!/usr/bin/env bash
# End-to-end comparison on a 24-megapixel JPEG turned into a PNG:
#   mistrand-cli (rectangle, width 200)
#   a plain transcode by libvips (vips copy in.jpg out.png)
#   ImageMagick making a soft rounded edge (a blurred round-rectangle mask copied into
#   the alpha channel)
# Prints each mean time, its ratio to the plain transcode, the peak memory of one run of
# mistrand-cli and of vips (from /usr/bin/time -v), and the PNG sizes.
# Usage: bench/compare.sh [RUNS]   (needs root or sudo the first time, to install tools)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
MISTRAND_PACKAGES+=(libvips-tools imagemagick hyperfine time)
mistrand_install_deps

RUNS="${1:-5}"
BUILD_DIR=build/release
cmake --preset release >/dev/null
cmake --build --preset release --parallel "$(nproc)" --target mistrand-cli >/dev/null
CLI="$PWD/$BUILD_DIR/mistrand-cli"
CONVERT=/usr/bin/convert # the Debian package's, whatever else is on PATH

WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"

# The photo: the landscape sample scaled to 6000 x 4000 with a little grain, so that it
# compresses like a camera picture; a synthetic one when the samples are not there.
SAMPLE="$OLDPWD/../shared/testdata/exif-orientation/Landscape_1.jpg"
if [ -f "$SAMPLE" ]; then
    "$CONVERT" "$SAMPLE" -resize 6000x4000! -attenuate 0.25 +noise Gaussian -quality 92 in.jpg
else
    "$CONVERT" -size 6000x4000 -seed 1 plasma:skyblue-forestgreen -attenuate 0.25 \
        +noise Gaussian -quality 92 in.jpg
fi

hyperfine -N --warmup 1 --runs "$RUNS" --export-csv times.csv \
    -n mistrand-cli "$CLI -q -w 200 -o mistrand.png in.jpg" \
    -n vips-copy "vips copy in.jpg vips.png" >/dev/null
# A large Gaussian blur takes ImageMagick minutes on 24 megapixels: one run is enough.
hyperfine -N --runs 1 --export-csv magick.csv \
    -n imagemagick "$CONVERT in.jpg ( +clone -fill black -colorize 100 -fill white -draw 'roundrectangle 200,200 5799,3799 200,200' -blur 0x67 ) -alpha off -compose copy_opacity -composite magick.png" \
    >/dev/null
tail -n +2 magick.csv >>times.csv

echo "24-megapixel JPEG to PNG, mean of $RUNS runs (ImageMagick: 1 run):"
awk -F, 'NR > 1 { name[NR] = $1; mean[NR] = $2; if ($1 == "vips-copy") base = $2 }
         END { for (i = 2; i <= NR; i++)
                   printf "  %-13s %7.3f s   %5.2f x the plain transcode\n", name[i], mean[i], mean[i] / base }' times.csv
# Peak memory: the largest resident set of one run each.
peak() {
    /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ { print $2 }'
}
CLI_PEAK="$(peak "$CLI" -q -w 200 -o mistrand.png in.jpg)"
VIPS_PEAK="$(peak vips copy in.jpg vips.png)"
# The decoded picture: 4 bytes a pixel.
DECODED_KB=$((6000 * 4000 * 4 / 1024))
echo "Peak memory (one run each):"
printf "  %-13s %7d MB   %5.2f x the decoded picture\n" mistrand-cli $((CLI_PEAK / 1024)) \
    "$(awk -v p="$CLI_PEAK" -v d="$DECODED_KB" 'BEGIN { print p / d }')"
printf "  %-13s %7d MB\n" vips-copy $((VIPS_PEAK / 1024))
echo "PNG sizes:"
for f in mistrand.png vips.png magick.png; do
    printf "  %-13s %10d bytes\n" "$f" "$(stat -c %s "$f")"
done

# The same photo with a transparent edge, in each format that keeps the alpha: the files a
# web page or a message would carry.
hyperfine -N --warmup 1 --runs "$RUNS" --export-csv formats.csv \
    -n png "$CLI -q -w 200 -c 00FFFFFF -o clear.png in.jpg" \
    -n webp "$CLI -q -w 200 -c 00FFFFFF -o clear.webp in.jpg" \
    -n webp-lossless "$CLI -q -w 200 -c 00FFFFFF --lossless -o clear-lossless.webp in.jpg" \
    -n avif "$CLI -q -w 200 -c 00FFFFFF -o clear.avif in.jpg" >/dev/null
echo "Transparent edge (#00FFFFFF), by format, mean of $RUNS runs:"
PNG_SIZE="$(stat -c %s clear.png)"
for pair in png:clear.png webp:clear.webp webp-lossless:clear-lossless.webp avif:clear.avif; do
    name="${pair%%:*}"
    file="${pair#*:}"
    size="$(stat -c %s "$file")"
    mean="$(awk -F, -v n="$name" '$1 == n { print $2 }' formats.csv)"
    printf "  %-13s %7.3f s %11d bytes   %6.2f x smaller than the PNG\n" "$name" "$mean" \
        "$size" "$(awk -v p="$PNG_SIZE" -v s="$size" 'BEGIN { print p / s }')"
done
