#!/usr/bin/env bash
# Peak resident memory of a long qvhost render: a cabinet over a 20-minute
# 48 kHz mono file (made here by qvhost itself), written as a float WAV.
# Files are streamed block by block, so the peak should not grow with length.
#
#   bash scripts/measure-memory.sh [BUILD_DIR] [MINUTES]
set -euo pipefail

build=${1:-build}
minutes=${2:-20}
qvhost="$build/bin/qvhost"
[ -x "$qvhost" ] || { echo "no $qvhost; build qvhost first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

seconds=$((minutes * 60))
"$qvhost" render QVMAXVAL --in A=noise:0.3 --in B=const:-1 --seconds "$seconds" \
    --format pcm16 -q -o "$work/input.wav"

peak_kb() { # the command's maximum resident set size, in kB
    /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F: '/Maximum resident set size/ { print $2 + 0 }'
}

render() {
    peak_kb "$qvhost" render "SE QVCMV48" --in "Input=$1" -q -o "$work/output.wav"
}

long=$(render "$work/input.wav")
"$qvhost" render QVMAXVAL --in A=noise:0.3 --in B=const:-1 --seconds 10 \
    --format pcm16 -q -o "$work/short.wav"
short=$(render "$work/short.wav")
echo "SE QVCMV48, 48 kHz mono, float WAV out"
printf '  %3d min render: peak resident %6.1f MB\n' "$minutes" "$(echo "$long / 1024" | bc -l)"
printf '  10 s render:     peak resident %6.1f MB\n' "$(echo "$short / 1024" | bc -l)"
