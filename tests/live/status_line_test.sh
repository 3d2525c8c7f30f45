#!/bin/bash
# qvhost live on a terminal (a tmux pane) against a private JACK server with
# the dummy driver. The status line shows the output's peak: an oscillator
# of +/-5 V (a peak of 0.5) through a mixer gain of 0.5 peaks at 0.25, which
# is 20 log10(0.25) = -12.0 dBFS; a gain of 0.1 makes it 0.05, -26.0 dBFS,
# and a gain of 4 makes it 2.0, 6.0 dBFS, with samples beyond full scale.
# Text typed but not yet entered stays on its line while the status is
# redrawn, and a piped standard input gets no escape codes at all. A
# sampler's file cannot be changed while it plays.
# Usage: status_line_test.sh QVHOST
set -u
qvhost=$1
export JACK_DEFAULT_SERVER=qvstatus$$
export JACK_NO_START_SERVER=1
dir=$(mktemp -d)
tmux=(tmux -L qvstatus$$)
jack_pid=

cleanup() {
  "${tmux[@]}" kill-server 2>/dev/null
  [ -n "$jack_pid" ] && kill "$jack_pid" 2>/dev/null && wait "$jack_pid" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  echo "--- the pane"
  "${tmux[@]}" capture-pane -t play -p -S -50 2>/dev/null
  for log in "$dir"/*.log; do echo "--- $log"; cat -v "$log"; done
  exit 1
}

# Waits up to ten seconds for a command to succeed.
await() {
  for _ in $(seq 100); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  return 1
}

pane() { "${tmux[@]}" capture-pane -t "$1" -p -S -50; }
shows() { pane "$1" | grep -qF -- "$2"; }
# How many status redraws (each saves the cursor first) came after text.
redraws_after() {
  python3 -c 'import sys; d = open(sys.argv[1], "rb").read(); i = d.rfind(sys.argv[2].encode())
sys.exit(0 if i >= 0 and d[i:].count(b"\x1b7") >= int(sys.argv[3]) else 1)' "$dir/raw.log" "$2" "$3"
}

jackd -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 >"$dir/jackd.log" 2>&1 &
jack_pid=$!
await jack_lsp || fail "the JACK server did not start"

# A silent hit for a sampler that never plays: its file is only read.
python3 -c 'import wave, sys
w = wave.open(sys.argv[1], "wb"); w.setnchannels(1); w.setsampwidth(2); w.setframerate(48000)
w.writeframes(bytes(200)); w.close()' "$dir/hit.wav"
cat >"$dir/tone.json" <<'EOF'
{ "nodes": { "osc": { "host": "oscillator" },
             "mix": { "host": "mixer", "set": { "Gain1": 0.5 } },
             "hit": { "host": "sampler", "set": { "File": "hit.wav" } } },
  "connect": [ ["osc.Output", "mix.Input1"] ],
  "outputs": [ { "file": "tone.wav", "channels": ["mix.Output"] } ] }
EOF

live="JACK_DEFAULT_SERVER=$JACK_DEFAULT_SERVER $qvhost live $dir/tone.json"
"${tmux[@]}" new-session -d -s play -x 160 -y 30 "$live; echo qvhost-ended; sleep 60"
"${tmux[@]}" pipe-pane -t play -o "cat >> $dir/raw.log"
await shows play "mix.Output -12.0 dBFS, 0 clipped" || fail "no status line with the peak"

# Typed, not entered: two redraws later it is still there, under the status.
typed="set mix.Gain1 0.1"
"${tmux[@]}" send-keys -t play -l "$typed"
await redraws_after play "$typed" 2 || fail "the status was not redrawn while typing"
pane play | grep -B1 -xF -- "$typed" | head -1 | grep -q "dBFS" ||
  fail "the typed text is not on its own line below the status"

"${tmux[@]}" send-keys -t play Enter
await shows play "mix.Output -26.0 dBFS, 0 clipped" || fail "the meter did not follow the set gain"
shows play "$typed" || fail "the entered command was erased"

# A gain of 4 peaks at 2.0, 20 log10(2) = 6.0 dBFS, and its samples clip.
"${tmux[@]}" send-keys -t play "set mix.Gain1 4" Enter
await sh -c "${tmux[*]} capture-pane -t play -p | grep -qE 'mix.Output 6.0 dBFS, [1-9][0-9]* clipped'" ||
  fail "no clips counted above full scale"

# A sampler's file is read as the patch starts: changing it live is refused.
"${tmux[@]}" send-keys -t play "set hit.File other.wav" Enter
await shows play '"hit.File" is read when the patch starts; change it in the patch file' ||
  fail "a sampler's file was taken live"

"${tmux[@]}" send-keys -t play "quit" Enter
await shows play "qvhost-ended" || fail "quit did not end qvhost"
pane play | grep -qE "^qvhost: mix.Output 6.0 dBFS, [1-9][0-9]* clipped" ||
  fail "no peak and clips since the start in the summary"

# The same on a terminal, commands from a pipe: no status line, no escapes.
mkfifo "$dir/commands"
"${tmux[@]}" new-window -d -t play -n piped "$live < $dir/commands; echo qvhost-ended; sleep 60"
"${tmux[@]}" pipe-pane -t play:piped -o "cat >> $dir/piped.log"
exec 3>"$dir/commands"
await shows play:piped "playing from JACK frame" || fail "the piped run did not start"
echo "position" >&3
await shows play:piped "the patch is at frame" || fail "the piped run took no command"
echo "quit" >&3
exec 3>&-
await shows play:piped "qvhost-ended" || fail "the piped run did not end"
if grep -q $'\x1b' "$dir/piped.log"; then fail "escape codes with a piped standard input"; fi
shows play:piped "qvhost: mix.Output -12.0 dBFS, 0 clipped" || fail "no levels in the piped summary"
echo "status line: the peak follows the gain, typed text survives the redraws, pipes get no escapes"
