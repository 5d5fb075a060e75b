#!/usr/bin/env bash
# Times what the screen shows after a shape button, Ctrl+Z and Ctrl+Y, COUNT times each,
# with bench/ScreenLatency.cpp polling a few pixels every 2 ms, and prints every time and
# the medians. The program must be on $DISPLAY with a picture in, its rectangle shape
# chosen, and nothing else on the screen moving. The places are in the screen's pixels
# (take them from a screenshot): the two shape buttons, and a region where the rectangle's
# fade and the ellipse's differ (inside a corner of the picture).
#   bench/latency.sh RECT_X RECT_Y ELLIPSE_X ELLIPSE_Y REGION_X REGION_Y [COUNT]
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p build
if [[ ! -x build/screen-latency || bench/ScreenLatency.cpp -nt build/screen-latency ]]; then
    g++ -O2 -std=c++20 bench/ScreenLatency.cpp -o build/screen-latency -lX11
fi
read -r rect_x rect_y ellipse_x ellipse_y region_x region_y <<<"$1 $2 $3 $4 $5 $6"
count="${7:-12}"
settle=0.6 # long enough for the exact preview to follow

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
measure() { build/screen-latency "$region_x" "$region_y" 4 4 -- "$@"; sleep "$settle"; }

# The pointer rests on the window, so that the keys go to it (no window manager).
xdotool mousemove "$rect_x" "$rect_y"
sleep "$settle"
shapes=()
for ((i = 0; i < count; i++)); do
    if ((i % 2 == 0)); then
        shapes+=("$(measure xdotool mousemove "$ellipse_x" "$ellipse_y" click 1)")
    else
        shapes+=("$(measure xdotool mousemove "$rect_x" "$rect_y" click 1)")
    fi
done
undos=()
for ((i = 0; i < count; i++)); do undos+=("$(measure xdotool key ctrl+z)"); done
redos=()
for ((i = 0; i < count; i++)); do redos+=("$(measure xdotool key ctrl+y)"); done
echo "shape: ${shapes[*]}"
echo "undo:  ${undos[*]}"
echo "redo:  ${redos[*]}"
printf 'median shape %s s, undo %s s, redo %s s\n' \
    "$(printf '%s\n' "${shapes[@]}" | median)" "$(printf '%s\n' "${undos[@]}" | median)" \
    "$(printf '%s\n' "${redos[@]}" | median)"
