# What the encoder benchmarks (bench/webp-memory.sh, bench/avif-memory.sh) share, sourced
# from the project's root with CORES set: builds the Release mistrand-cli (CLI), moves into
# a fresh folder removed at the end, finds a photo to start from (SAMPLE: the first system
# background, or empty) and defines peak.
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release --parallel 4 --target mistrand-cli >/dev/null
CLI="$PWD/build/release/mistrand-cli"

WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"
SAMPLE="$(ls /usr/share/backgrounds/*.jpg 2>/dev/null | head -n 1 || true)"

peak() { # prints "KB seconds" of one run, held to CORES
    taskset -c "$CORES" /usr/bin/time -f "%M %e" "$@" 2>&1 >/dev/null | tail -n 1
}
