#!/bin/bash
# jalv runs a module on a private JACK server with the dummy driver, and one
# second of the module's output is recorded: QVVOLTTOTIME turns the silence
# on its unconnected input (0 V) into T = 2^(0 - 6.666666) s = 9.843 ms, which
# its output port carries in seconds: 0.009843 (322.5 in 16-bit PCM),
# throughout.
# Usage: jalv_test.sh LV2_DIR
set -u
export LV2_PATH=$1
export JACK_DEFAULT_SERVER=qvtest$$
export JACK_NO_START_SERVER=1
dir=$(mktemp -d)
jack_pid= jalv_pid=

cleanup() {
  [ -n "$jalv_pid" ] && kill "$jalv_pid" 2>/dev/null && wait "$jalv_pid" 2>/dev/null
  [ -n "$jack_pid" ] && kill "$jack_pid" 2>/dev/null && wait "$jack_pid" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  for log in "$dir"/*.log; do echo "--- $log"; cat "$log"; done
  exit 1
}

# Waits up to five seconds for a command to succeed.
await() {
  for _ in $(seq 50); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  return 1
}

jackd -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 64 >"$dir/jackd.log" 2>&1 &
jack_pid=$!
await jack_lsp || fail "the JACK server did not start"

# jalv's console reads commands from standard input: a pipe kept open.
mkfifo "$dir/commands"
exec 3<>"$dir/commands"
jalv -n qvtest urn:qv-modules:QVVOLTTOTIME <"$dir/commands" >"$dir/jalv.log" 2>&1 &
jalv_pid=$!
await sh -c 'jack_lsp | grep -qx "qvtest:Output"' || fail "jalv did not register the module's ports"

jack_rec -f "$dir/out.wav" -d 1 -b 16 qvtest:Output >"$dir/rec.log" 2>&1 || fail "jack_rec failed"
kill -0 "$jalv_pid" 2>/dev/null || fail "jalv stopped"

# 16-bit samples after the 44-byte header.
read -r count wrong < <(od -An -v -t d2 -j 44 "$dir/out.wav" | tr -s ' ' '\n' | grep -v '^$' |
  awk '{ n++; if ($1 != 322 && $1 != 323) w++ } END { print n + 0, w + 0 }')
[ "$count" -ge 48000 ] || fail "recorded $count samples, not a second's 48000"
[ "$wrong" -eq 0 ] || fail "$wrong of $count samples are not 9.843 ms"
echo "jalv ran QVVOLTTOTIME for $count samples, all 9.843 ms"
