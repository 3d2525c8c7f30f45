#!/usr/bin/env bash
# The audio callback's load for a patch played by qvhost live, at a block
# size and a number of voices: starts a private JACK server (dummy backend),
# plays the patch for a few seconds and prints qvhost's summary line. A patch
# with a voice section plays that many voices; any other patch is copied that
# many times, every copy hearing every note.
#   scripts/live-load.sh PATCH FRAMES VOICES [SECONDS]
set -euo pipefail
patch=$1 frames=$2 voices=$3 seconds=${4:-5}
how=--copies
grep -q '"voices"' "$patch" && how=--voices
qvhost=${QVHOST:-build/bin/qvhost}
server=live-load-$$
jackd -n "$server" -d dummy -r 48000 -p "$frames" >/dev/null 2>&1 &
jackd_pid=$!
trap 'kill $jackd_pid 2>/dev/null; wait $jackd_pid 2>/dev/null || true' EXIT
export JACK_DEFAULT_SERVER=$server
for _ in $(seq 50); do jack_lsp >/dev/null 2>&1 && break; sleep 0.1; done
{ sleep "$seconds"; echo quit; } | "$qvhost" live "$patch" -q "$how" "$voices" | grep -E 'stopped after|allocations'
