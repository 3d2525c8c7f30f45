#!/usr/bin/env bash
# Sets up, builds, and renders a few things to listen to with the modules
# that exist, into out/.
set -euo pipefail
cd "$(dirname "$0")/.."

start=$SECONDS
mkdir -p out
# The compiler and libraries first. What only the later renders use
# (gnuplot, graphviz and Hydrogen's drum kits, 140 MB of samples) comes while
# the build runs, where installing needs no password to be typed.
bash scripts/setup.sh --build
setup_pid=
if [ "$(id -u)" -eq 0 ] || sudo -n true 2>/dev/null; then
  bash scripts/setup.sh > out/setup.log 2>&1 &
  setup_pid=$!
else
  bash scripts/setup.sh
fi

# Only what the demo runs: qvhost and the packs (the tests and benchmarks
# come with scripts/test.sh), in Release, as the packs ship.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_WERROR=ON \
  -DQV_TESTS=OFF -DQV_BENCHMARKS=OFF > /dev/null
# qvhost and the envelopes' pack first, for the first sound; then the rest.
cmake --build build -j "$(nproc)" --target qvhost ContourGenerators
qvhost=build/bin/qvhost
# A 330 Hz tone shaped by an ADSR: the sine, fed as OutputLevel, is scaled by
# the envelope on a 2 Hz gate.
"$qvhost" render QVENVADSR --in Gate=sine:2 --in Attack=const:0.3 --in Decay=const:0.5 \
  --in Sustain=const:0.4 --in Release=const:0.55 --in OutputLevel=sine:330:0.5 --seconds 3 \
  -o out/adsr_shaped_tone.wav > /dev/null
echo "First sound, out/adsr_shaped_tone.wav, $((SECONDS - start)) s after the start."

packs=$(ls packs/*/*.json | xargs -n1 dirname | xargs -n1 basename)
# shellcheck disable=SC2086
cmake --build build -j "$(nproc)" --target $packs
if [ -n "$setup_pid" ] && ! wait "$setup_pid"; then
  cat out/setup.log
  exit 1
fi

echo
echo "== The packs"
"$qvhost" list

echo
echo "== Pitch to frequency: 5 V is 440 Hz (printed as sample values, 1.0 = 10 V)"
"$qvhost" render QVVOLTTOHZ --in Input=const:0.5 --frames 4 --print
"$qvhost" render "SE QVCMV48" --in Input=saw:110:0.4 --seconds 2 -o out/saw_through_cabinet.wav > /dev/null

echo
echo "== Rendering"
# A 220 Hz tone fading in from -60 dB to 0 dB on the decibel curve.
"$qvhost" render QVDBTOVOLT --in Input=ramp:-6:0 --in Reference=sine:220:0.5 \
  --seconds 4 -o out/decibel_fade_in.wav > /dev/null
# A half-wave rectified sine: the larger of the tone and silence.
"$qvhost" render QVMAXVAL --in A=sine:220:0.5 --in B=const:0 --seconds 2 \
  -o out/half_wave_rectified.wav > /dev/null
# A sine clipped from above at 0.2, stepping down to -0.2 halfway.
"$qvhost" render QVMINVAL --in A=sine:165:0.5 --in B=step:1.5:0.2:-0.2 --seconds 3 \
  -o out/clipped_sine.wav > /dev/null
# A log sweep from 55 Hz to 3520 Hz, half-wave rectified, and the control
# signal that describes it: a pitch ramp from 2 V to 8 V converted to hertz.
"$qvhost" render QVMAXVAL --in A=sweep:55:3520:0.5 --in B=const:0 --seconds 3 \
  -o out/rectified_sweep_55_to_3520_hz.wav > /dev/null
"$qvhost" render QVVOLTTOHZ --in Input=ramp:0.2:0.8 --seconds 3 -o out/pitch_ramp_in_hz.wav > /dev/null
echo "The pitch ramp's last value, 8 V as frequency (3520 Hz is 352.0):"
"$qvhost" render QVVOLTTOHZ --in Input=const:0.8 --frames 1 --print | tail -n 1

# Noise and a 110 Hz saw through a resonant state-variable low-pass whose
# cutoff sweeps from 2 V to 9 V (55 Hz to 7 kHz), 24 dB/octave.
"$qvhost" render QVFILTERSTATEVAR --in Input=noise:0.5 --in Pitch=ramp:0.2:0.9 \
  --in Resonance=const:0.6 --set FilterType=LowPass --set Slope=24dB --seconds 6 \
  -o out/noise_through_svf_sweep.wav > /dev/null
"$qvhost" render QVFILTERSTATEVAR --in Input=saw:110:0.5 --in Pitch=ramp:0.2:0.9 \
  --in Resonance=const:0.8 --set FilterType=LowPass --set Slope=12dB --seconds 6 \
  -o out/saw_through_svf_sweep.wav > /dev/null
# The same noise through a 1 kHz biquad low-pass, then a 1 kHz band-pass.
"$qvhost" render QVFILTERBIQUAD --in Input=noise:0.5 --in Frequency=const:100 --in Q=const:0.0707 \
  --set FilterType=LowPass --seconds 2 -o out/noise_biquad_lowpass_1khz.wav > /dev/null
"$qvhost" render QVFILTERBIQUAD --in Input=noise:0.5 --in Frequency=const:100 --in Q=const:0.5 \
  --set FilterType=BandPass --set Slope=48dB --seconds 2 -o out/noise_biquad_bandpass_1khz.wav > /dev/null

# The envelopes' shapes, drawn: an ADSR on a 1 Hz gate that starts low (an
# envelope ignores a gate already high when it starts), and the breakpoint
# envelope with a curved first stage.
"$qvhost" plot QVENVADSR --in Gate=sine:1 --in Attack=const:5V --in Decay=const:5V \
  --in Sustain=const:0.5 --in Release=const:6V --in OutputLevel=const:1 --show Gate --seconds 3 \
  -o out/adsr.png > /dev/null
"$qvhost" plot QVENV4 --in Gate=step:0.2:0:1 --in Level1=const:1 --in Level2=const:0.3 \
  --in Time1=const:0.6 --in Time2=const:0.6 --in Time3=const:0.65 --in Curve1=const:0.5 \
  --at 1.5:Reset=1 --seconds 2 -o out/four_stage.png > /dev/null

# MIDI: a short melody (examples/melody.mid, with a tempo change) as gate,
# pitch and velocity signals, drawn; and an arpeggio of a C major chord.
"$qvhost" plot QVMIDITOCV --midi MidiIn=examples/melody.mid -o out/melody_cv.png > /dev/null
"$qvhost" render QVMIDITOCV --midi MidiIn=examples/melody.mid -o out/melody_cv.wav > /dev/null
echo
echo "== An arpeggio: C major held, up over two octaves, clocked at 8 Hz"
"$qvhost" render QVMIDIARPEGGIATOR --in ClockIn=clock:8 --set Mode=Up --set OctaveRange=1 \
  --send 0:MidiIn=90,3C,64 --send 0:MidiIn=90,40,64 --send 0:MidiIn=90,43,64 --seconds 1 \
  --midi-out MidiOut=out/arpeggio.mid | grep note-on
echo "(written to out/arpeggio.mid)"

# The six speaker cabinets' responses, and a saw chord through one of them.
"$qvhost" plot "SE QVCFB48" --response --compare "SE QVCFV48" "SE QVCM148" "SE QVCMC48" \
  "SE QVCMJ48" "SE QVCMV48" -o out/cabinets_48k.png > /dev/null

# A plucked string (examples/pluck.wav) through the four-line delay network:
# delays of 29.7 to 43.7 ms (Time Mode ms: 2.97 = 29.7 ms), a Householder
# feedback matrix (0.45 on the diagonal, -0.45 elsewhere) and gentle low-pass
# damping in every line give a diffuse tail that darkens as it decays.
network=(--in Audio_In=examples/pluck.wav --seconds 4)
delays=(2.97 3.71 4.11 4.37)
for line in 1 2 3 4; do
  network+=(--in "$line: Delay Time=const:${delays[line - 1]}" --in "$line: Damping 0-10=const:0.3")
  for from in 1 2 3 4; do # pins Fbk:i>j are 7..10, 13..16, 19..22, 25..28
    gain=-0.45
    [ "$from" = "$line" ] && gain=0.45
    network+=(--in "$((7 + 6 * (line - 1) + from - 1))=const:$gain")
  done
  network+=(--in "$((28 + line))=const:0.3") # send levels, pins 29..32
done
"$qvhost" render DelayNetwork "${network[@]}" -o out/pluck_through_delay_network.wav > /dev/null

# Patches: several modules wired together and run by one engine (see
# docs/PATCHES.md). A synth voice playing the melody, an arpeggiated chord
# sequence, a drum loop and that loop through an EQ and a cabinet; and a
# drawing of the voice's patch.
echo
echo "== Patches"
(
  cd out
  ../"$qvhost" run ../examples/patches/synth_voice.json -q
  ../"$qvhost" run ../examples/patches/arpeggio.json -q
  ../"$qvhost" run ../examples/patches/drums.json -q
  ../"$qvhost" run ../examples/patches/drum_bus.json -q
  # A waltz with its chords (examples/waltz.abc, made into waltz.mid with
  # abc2midi) on eight voices of saw, envelope and VCA, through one filter
  # and a room of the delay network.
  ../"$qvhost" run ../examples/patches/waltz_chords.json -q
  # A mono lead, legato (one attack per phrase), with an echo of the delay
  # network in its voice that starts each phrase clean.
  ../"$qvhost" run ../examples/patches/mono_lead.json -q
  # The live synth with its filter cutoff on CC 74 and resonance on CC 71,
  # played offline: its JACK keyboard swapped for a MIDI file of a bass line
  # while both knobs turn (examples/make_cc_moves.py).
  python3 ../examples/make_cc_moves.py cc_moves.mid
  sed 's|"midi": "jack"|"midi": "cc_moves.mid"|' ../examples/patches/live_synth_cc.json > synth_cc.json
  ../"$qvhost" run synth_cc.json -q
  # Sampled hits from Hydrogen's drum kits (hydrogen-drumkits), panned,
  # through an EQ and a ping-pong echo; it ends with each side's peak.
  ../"$qvhost" run ../examples/patches/drum_loop.json
  ../"$qvhost" check ../examples/patches/synth_voice.json --dot synth_voice.dot
  dot -Tpng synth_voice.dot -o synth_voice.png
)

echo "Look at:"
for f in out/*.png; do echo "  $(pwd)/$f"; done
echo "Listen to:"
for f in out/*.wav; do echo "  $(pwd)/$f"; done
