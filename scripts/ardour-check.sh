#!/bin/bash
# Our LV2 plugins in Ardour, sample by sample against qvhost: for each case a
# headless Ardour session (dummy backend) with one mono track, a spoken
# phrase as its region and one plugin with its controls set, exported as
# float WAV; qvhost renders the same module from the same packs (the
# bundle's own libraries and descriptions), and the two must agree within
# float rounding once Ardour's pan law (-3 dB on each channel of the master)
# is undone. It also lists the plugins Ardour took and those it refused.
#
# Usage: scripts/ardour-check.sh [OPTIONS] BUNDLE_DIR [CASE...]
#   --list             only list the plugins Ardour took and refused
#   --runs N           run the cases N times and count Ardour's hangs and crashes
#   --max-refused N    fail when Ardour refuses more than N of the bundle's plugins
#   --reexport N       also save each case's session and export it N times,
#                      each by an Ardour that loads the saved session
#   --keep             keep the work folder
# Environment: QVHOST (default build/bin/qvhost), QV_ARDOUR_WAV (default
# build/bin/qv_ardour_wav), ARDOUR_LUA (default ardour7-lua),
# QV_ARDOUR_TIMEOUT (seconds per Ardour run, default 60), QV_ARDOUR_TRIES
# (Ardour runs per export before the case fails, default 5).
#
# Ardour's own exits are not to be trusted: its exports now and then hang,
# or crash on the way out after writing a complete file. A run counts when
# Ardour exited cleanly and its file is complete (as many frames as asked
# for); a hung or crashed run is killed or forgotten and the export tried
# again in a fresh copy of the session.
set -u
here=$(cd "$(dirname "$0")/.." && pwd)
lua_dir=$here/tests/lv2/ardour

# The cases, one a line: name | plugin URI | controls as SYMBOL=VALUE (the
# port's own unit) | preset label or - | qvhost render arguments, @IN standing
# for the input file. Ardour's track passes the plugin's first output only;
# qvhost's first output is compared with it. URI "none" (and render "-")
# exports the track without a plugin, compared with the input itself: what
# goes wrong there is Ardour's alone.
CASES=(
  "ardour_alone | none | | - | -"
  "biquad_lowpass | urn:qv-modules:QVFILTERBIQUAD | type=0 frequency=1000 | - | QVFILTERBIQUAD --in Input=@IN --set FilterType=LowPass --in Frequency=const:1kHz"
  "biquad_peaking | urn:qv-modules:QVFILTERBIQUAD | type=4 frequency=2500 q=2 gain=9 slope=1 | - | QVFILTERBIQUAD --in Input=@IN --set FilterType=Peaking --in Frequency=const:2.5kHz --in Q=const:2V --in Gain=const:9dB --set Slope=1"
  "biquad_preset | urn:qv-modules:QVFILTERBIQUAD | | Low Cut 700 Hz | QVFILTERBIQUAD --in Input=@IN --set FilterType=HighPass --in Frequency=const:700Hz --in Q=const:0.7V"
  "cabinet_v48 | urn:qv-modules:SE_QVCMV48 | trim=0 | - | 'SE QVCMV48' --in Input=@IN"
  "cabinet_model | urn:qv-modules:SE_QVCMV | trim=0 | - | 'SE QVCMV48' --in Input=@IN"
  "cabinet_trim | urn:qv-modules:SE_QVCFB | | - | 'SE QVCFB48' --in Input=@IN | 0.16218101"
  "delay_network | urn:qv-modules:DelayNetwork | delay1=30 fb1to1=0.6 damping1=0.3 delay2=170 | - | DelayNetwork --in Audio_In=@IN --in '1: Delay Time=const:30ms' --in 'Fbk:1>1 +/-10=const:0.6' --in '1: Damping 0-10=const:0.3' --in '2: Delay Time=const:170ms'"
  "delay_network_4out | urn:qv-modules:DelayNetwork-4out | delay1=30 fb1to1=0.6 damping1=0.3 | - | DelayNetwork --in Audio_In=@IN --connect 33,34,35,36 --in '1: Delay Time=const:30ms' --in 'Fbk:1>1 +/-10=const:0.6' --in '1: Damping 0-10=const:0.3'"
  "delay_preset | urn:qv-modules:DelayNetwork | | Small Room | DelayNetwork --in Audio_In=@IN --in '1: Delay Time=const:29.7ms' --in '2: Delay Time=const:37.1ms' --in '3: Delay Time=const:41.1ms' --in '4: Delay Time=const:43.7ms' --in '1: Damping 0-10=const:0.3' --in '2: Damping 0-10=const:0.3' --in '3: Damping 0-10=const:0.3' --in '4: Damping 0-10=const:0.3' --in 'Fbk:1>1 +/-10=const:0.42' --in 'Fbk:2>1=const:-0.42' --in 'Fbk:3>1=const:-0.42' --in 'Fbk:4>1=const:-0.42' --in 'Fbk:1>2 +/-10=const:-0.42' --in 'Fbk:2>2=const:0.42' --in 'Fbk:3>2=const:-0.42' --in 'Fbk:4>2=const:-0.42' --in 'Fbk:1>3 +/-10=const:-0.42' --in 'Fbk:2>3=const:-0.42' --in 'Fbk:3>3=const:0.42' --in 'Fbk:4>3=const:-0.42' --in 'Fbk:1>4 +/-10=const:-0.42' --in 'Fbk:2>4=const:-0.42' --in 'Fbk:3>4=const:-0.42' --in 'Fbk:4>4=const:0.42' --in '1: Send Level +/-10=const:0.25' --in '2: Send Level=const:0.25' --in '3: Send Level=const:0.25' --in '4: Send Level=const:0.25'"
  "envelope | urn:qv-modules:QVENVADSR | @input=1 Attack=0.005 Decay=0.05 Sustain=-12 Release=0.2 | - | QVENVADSR --in Gate=@IN --in Attack=const:5ms --in Decay=const:50ms --in Sustain=const:-12dB --in Release=const:200ms | 1 | 1e-3"
  "converter | urn:qv-modules:QVVOLTTOHZ | | - | QVVOLTTOHZ --in Input=@IN | 10"
)
# A sixth field, when a case has one: the plug-in's output per qvhost's
# output sample, where the port carries a unit (a frequency of 1 V per Hz is
# 10 times the sample value) or a cabinet's trim applies (its default,
# -15.8 dB for SE QVCFB48, is 10^(-15.8/20) = 0.16218101). A seventh: the
# largest difference allowed, relative to the peak (default 1e-6, float
# rounding). The envelope's stages move a little with where its blocks are
# cut (4e-4 of its peak here): Ardour cuts the export's first cycle at its
# output latency, which qvhost's fixed blocks cannot follow.

RATE=48000
# Ardour's mono panner at the centre: 10^(-3/20), as its formula rounds it in float.
PAN_LAW=0.70794576
TAIL_SECONDS=1 # after the phrase: the delay network's echoes
EXPORT_PRESET=8d7c1f0e-5a3b-4c2e-9f61-2b7a9e4d3c10
QVHOST=${QVHOST:-$here/build/bin/qvhost}
TOOL=${QV_ARDOUR_WAV:-$here/build/bin/qv_ardour_wav}
ARDOUR_LUA=${ARDOUR_LUA:-ardour7-lua}
TIMEOUT=${QV_ARDOUR_TIMEOUT:-60}
TRIES=${QV_ARDOUR_TRIES:-5}

list_only=0 runs=1 max_refused=-1 keep=0 reexport=0
while [ $# -gt 0 ]; do
  case $1 in
    --list) list_only=1 ;;
    --runs) runs=$2; shift ;;
    --reexport) reexport=$2; shift ;;
    --max-refused) max_refused=$2; shift ;;
    --keep) keep=1 ;;
    -h|--help) sed -n '2,/^set -u/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
  shift
done
[ $# -ge 1 ] || { echo "usage: $0 [OPTIONS] BUNDLE_DIR [CASE...]" >&2; exit 2; }
bundle=$(cd "$1" && pwd) || exit 2
shift
wanted=("$@")
for tool in "$QVHOST" "$TOOL"; do
  [ -x "$tool" ] || { echo "missing $tool (ninja -C build qvhost qv_ardour_wav)" >&2; exit 2; }
done
command -v "$ARDOUR_LUA" >/dev/null || { echo "missing $ARDOUR_LUA (apt-get install ardour)" >&2; exit 2; }

work=$(mktemp -d /tmp/qv-ardour.XXXXXX)
cleanup() { [ "$keep" = 1 ] && echo "work folder: $work" || rm -rf "$work"; }
trap cleanup EXIT

# Ardour's counts over the whole check.
n_runs=0 n_clean=0 n_crash_done=0 n_crash=0 n_hang=0 n_failed=0

# Ardour on our bundle alone, with a configuration of its own (the export
# format, no user settings).
setup_ardour() {
  mkdir -p "$work/lv2" "$work/config/ardour7/export" "$work/cache"
  ln -s "$bundle" "$work/lv2/qv-modules.lv2"
  cat >"$work/config/ardour7/export/qv-float.preset" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<ExportPreset id="$EXPORT_PRESET" name="QV float WAV">
  <ExportFormat id="20b4ab09-6452-4cb3-bd66-b921cdbd2942"/>
  <ExportFilename>
    <Folder relative="1" path="export"/>
    <Field name="timespan" enabled="1"/>
  </ExportFilename>
</ExportPreset>
EOF
}

# Runs Ardour's Lua with a timeout; its status (124: hung) is returned and
# its output kept in the log named.
ardour() {
  local log=$1
  shift
  # The subshell, which waits rather than becomes Ardour, keeps bash's word on
  # a crash ("Aborted") out of the report.
  (
    XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache LV2_PATH=${LV2_PATH_FOR_RUN:-$work/lv2} \
      timeout -k 5 "$TIMEOUT" "$ARDOUR_LUA" "$@" >"$log" 2>&1 </dev/null
    exit $?
  ) 2>/dev/null
}

# Counts one Ardour run by its status and whether it did its work.
count_run() {
  local status=$1 done=$2
  n_runs=$((n_runs + 1))
  if [ "$status" = 124 ] || [ "$status" = 137 ]; then n_hang=$((n_hang + 1))
  elif [ "$status" -ge 128 ] && [ "$done" = 1 ]; then n_crash_done=$((n_crash_done + 1))
  elif [ "$status" -ge 128 ]; then n_crash=$((n_crash + 1))
  elif [ "$status" = 0 ] && [ "$done" = 1 ]; then n_clean=$((n_clean + 1))
  else n_failed=$((n_failed + 1))
  fi
}

# Speech at the session's rate, in float, and a second of silence after it.
make_input() {
  local raw=$work/raw.wav
  if command -v espeak-ng >/dev/null; then
    espeak-ng -w "$raw" "Seven quiet voices check the filter, the cabinet and the delay network." ||
      return 1
  else
    cp /usr/share/sounds/alsa/Front_Center.wav "$raw" || return 1
  fi
  sox "$raw" -e floating-point -b 32 "$work/input.wav" gain -n -3 rate -v "$RATE" || return 1
  read -r in_frames _ < <("$TOOL" info "$work/input.wav") || return 1
  frames=$((in_frames + TAIL_SECONDS * RATE))
}

# The session every case starts from: its region holds the input.
make_base_session() {
  local try status source
  for try in $(seq "$TRIES"); do
    rm -rf "$work/base"
    ardour "$work/prepare.log" "$lua_dir/prepare.lua" "$work/base" base "$frames" "$RATE"
    status=$?
    source=$(sed -n 's/^SOURCE //p' "$work/prepare.log")
    if [ -n "$source" ] && [ -f "$source" ]; then
      count_run "$status" 1
      "$TOOL" place "$work/input.wav" "$source" || return 1
      # The region's file as it is, kept outside the sessions.
      source_copy=$work/source.wav
      cp "$source" "$source_copy"
      return 0
    fi
    count_run "$status" 0
  done
  echo "Ardour made no session:"; tail -20 "$work/prepare.log"
  return 1
}

trim() { local s=$1; s=${s#"${s%%[![:space:]]*}"}; echo "${s%"${s##*[![:space:]]}"}"; }

# SYMBOL=VALUE ... as PORT_INDEX=VALUE, by the bundle's own port list.
port_args() {
  local uri=$1 setting symbol value index
  shift
  for setting in "$@"; do
    symbol=${setting%%=*} value=${setting#*=}
    index=$("$TOOL" ports "$work/lv2/qv-modules.lv2" "$uri" | awk -v s="$symbol" '$2 == s { print $1 }')
    [ -n "$index" ] || { echo "no control port $symbol on $uri" >&2; return 1; }
    echo "$index=$value"
  done
}

# Runs a Lua script on a fresh copy of session FROM (as "case") until it
# makes a complete export into OUT ("save": until it saved the session).
# Other arguments go to the script after the session's folder and name.
ardour_until_done() {
  local name=$1 from=$2 out=$3 try status got
  shift 3
  for try in $(seq "$TRIES"); do
    rm -rf "$work/case" "$out"
    cp -a "$from" "$work/case"
    ardour "$work/$name.log" "$1" "$work/case" base "${@:2}"
    status=$?
    if [ "$out" = save ]; then
      got=$(grep -q '^SAVED' "$work/$name.log" && echo "$frames")
    else
      # A crash can take Ardour's last words with it, but not a file that
      # holds every frame its header promises.
      got=$([ -f "$out" ] && "$TOOL" info "$out" 2>/dev/null | cut -d' ' -f1)
    fi
    # A run that crashed, even after a complete file, is not trusted: such
    # files have held junk (every 2048th frame of the second channel) with
    # and without our plugins.
    if [ "$got" = "$frames" ] && [ "$status" = 0 ]; then
      sed -n 's/^OUTPUT_LATENCY //p' "$work/$name.log" >>"$work/latencies.txt"
      count_run "$status" 1
      return 0
    fi
    count_run "$status" "$([ "$got" = "$frames" ] && echo 1 || echo 0)"
    echo "  try $try: Ardour exit $status, ${got:-no} frames of $frames"
  done
  echo "  no clean, complete export in $TRIES tries:"; grep -v WARNING "$work/$name.log" | tail -10 | sed 's/^/  | /'
  return 1
}

# Ardour's export against qvhost's render, both channels.
compare_export() {
  local got=$1 want=$2 verdict gain
  # Both channels of the master carry the track at the pan law's gain, and
  # the case's own factor.
  gain=$(awk -v a="$PAN_LAW" -v b="${case_scale:-1}" 'BEGIN { printf "%.9g", a * b }')
  local limit=(--tolerance "${case_tolerance:-1e-6}")
  "$TOOL" compare "$got" "$want" --frames "$frames" --gain "$gain" "${limit[@]}" | sed 's/^/  /'
  verdict=${PIPESTATUS[0]}
  "$TOOL" compare "$got" "$want" --frames "$frames" --gain "$gain" "${limit[@]}" --got-channel 1 \
    >/dev/null ||
    { echo "  the second channel differs"; verdict=1; }
  return "$verdict"
}

# The saved session of a case exported again and again, each time by a new
# Ardour that loads it (the plugin then starts with the session, not with
# the export).
reexport_case() {
  local name=$1 uri=$2 preset=$3 want=$4 k failed=0
  shift 4
  ardour_until_done "$name.save" "$work/base" save "$lua_dir/render.lua" "$uri" save "$frames" \
    "$preset" "$EXPORT_PRESET" "$@" || return 1
  rm -rf "$work/$name.saved" && mv "$work/case" "$work/$name.saved"
  for k in $(seq "$reexport"); do
    echo "  re-export $k of $reexport"
    if ! ardour_until_done "$name.re$k" "$work/$name.saved" "$work/$name.re$k.wav" \
      "$lua_dir/export.lua" "$work/$name.re$k.wav" "$frames" "$EXPORT_PRESET" ||
      ! compare_export "$work/$name.re$k.wav" "$want"; then
      failed=$((failed + 1))
      keep_failure "$name.re$k"
    fi
  done
  echo "  $((reexport - failed)) of $reexport re-exports agree"
  [ "$failed" = 0 ]
}

# A failed case's files stay for a look, and so does the work folder.
keep_failure() {
  local kept=$work/failed/run$run-$1
  mkdir -p "$kept"
  cp -a "$work/$1".* "$work/case" "$kept/" 2>/dev/null
  echo "  kept in $kept"
  keep=1
}

# One case: Ardour's export and qvhost's render, compared.
run_case() {
  local line=$1 name uri controls preset render want ports
  IFS='|' read -r name uri controls preset render case_scale case_tolerance <<<"$line"
  name=$(trim "$name") uri=$(trim "$uri") preset=$(trim "$preset") render=$(trim "$render")
  case_scale=$(trim "$case_scale") case_tolerance=$(trim "$case_tolerance")
  read -ra controls <<<"$controls"
  # "@input=N": the track feeds the plug-in's audio input N, not its first.
  QV_ARDOUR_INPUT=
  if [[ ${controls[0]:-} == @input=* ]]; then
    QV_ARDOUR_INPUT=${controls[0]#@input=}
    controls=("${controls[@]:1}")
  fi
  export QV_ARDOUR_INPUT
  ports=
  [ "$uri" = none ] || ports=$(port_args "$uri" "${controls[@]}") || return 1
  echo "$name: $uri ${controls[*]}$([ "$preset" = - ] || echo " preset $preset")"
  # shellcheck disable=SC2086 # one PORT=VALUE a word
  ardour_until_done "$name" "$work/base" "$work/$name.ardour.wav" "$lua_dir/render.lua" "$uri" \
    "$work/$name.ardour.wav" "$frames" "$preset" "$EXPORT_PRESET" $ports || return 1
  grep '^PRESET ' "$work/$name.log" | sed 's/^/  loaded /'
  want=$work/$name.qvhost.wav
  [ "$render" = - ] && want=$source_copy
  eval "set -- ${render//@IN/\"\$work/input.wav\"}"
  if [ "$render" != - ] && ! "$QVHOST" --plugins "$work/lv2/qv-modules.lv2" --descriptions "$work/lv2/qv-modules.lv2/descriptions" \
    render "$@" --frames "$frames" -q -o "$want" >"$work/$name.qvhost.log" 2>&1; then
    echo "  qvhost failed:"; sed 's/^/  | /' "$work/$name.qvhost.log"; return 1
  fi
  compare_export "$work/$name.ardour.wav" "$want"
  local verdict=$?
  if [ "$verdict" = 0 ] && [ "$reexport" -gt 0 ]; then
    # shellcheck disable=SC2086
    reexport_case "$name" "$uri" "$preset" "$want" $ports
    verdict=$?
  fi
  [ "$verdict" = 0 ] || keep_failure "$name"
  return "$verdict"
}

# The plugins Ardour listed against those in the bundle; a refused one is
# shown with what Ardour said about it.
list_plugins() {
  local listed refused
  rm -rf "$work/list"
  LV2_PATH_FOR_RUN=$work/lv2:/usr/lib/lv2 ardour "$work/list.log" "$lua_dir/list.lua" "$work/list" list urn:qv-modules:
  count_run $? "$(grep -q '^PLUGIN ' "$work/list.log" && echo 1 || echo 0)"
  sed -n 's/^PLUGIN //p' "$work/list.log" | sort >"$work/listed.txt"
  "$TOOL" plugins "$work/lv2/qv-modules.lv2" | sort >"$work/bundle.txt"
  cut -f1 "$work/listed.txt" >"$work/listed-uris.txt"
  cut -f1 "$work/bundle.txt" | grep -vxFf "$work/listed-uris.txt" >"$work/refused.txt"
  listed=$(wc -l <"$work/listed.txt") refused=$(wc -l <"$work/refused.txt")
  [ "$list_only" = 1 ] && awk -F'\t' '{ printf "  %-22s %-16s in %s out %s  %s\n", $2, $3, $4, $5, ($6 ? "presets: " $6 : "") }' "$work/listed.txt"
  echo "$listed listed, $refused refused"
  while read -r uri; do
    echo "  refused $uri: $(grep -F "LV2<$uri>" "$work/list.log" | sed 's/.*>: //' | paste -sd';' -)"
  done <"$work/refused.txt"
  [ "$max_refused" -lt 0 ] || [ "$refused" -le "$max_refused" ]
}

selected_cases() {
  local line name
  local all=("${CASES[@]}")
  for line in "${all[@]}"; do
    name=$(trim "${line%%|*}")
    if [ ${#wanted[@]} -eq 0 ] || printf '%s\n' "${wanted[@]}" | grep -qxF "$name"; then
      echo "$line"
    fi
  done
}

main() {
  local start=$SECONDS failures=0 passes=0 run line
  setup_ardour
  list_plugins || failures=$((failures + 1))
  [ "$list_only" = 1 ] && return "$failures"
  make_input || { echo "cannot make the input"; return 1; }
  echo "input: $in_frames frames of speech at $RATE Hz, $frames with the tail"
  mapfile -t cases < <(selected_cases)
  [ ${#cases[@]} -gt 0 ] || { echo "no such case: ${wanted[*]}"; return 2; }
  for run in $(seq "$runs"); do
    [ "$runs" -gt 1 ] && echo "== run $run of $runs"
    make_base_session || { failures=$((failures + 1)); continue; }
    for line in "${cases[@]}"; do
      if run_case "$line"; then passes=$((passes + 1)); else failures=$((failures + 1)); fi
    done
  done
  echo "Ardour runs: $n_runs: $n_clean clean, $n_crash_done crashed after finishing," \
    "$n_crash crashed before, $n_hang hung, $n_failed failed"
  # Read before and after each complete export.
  [ -s "$work/latencies.txt" ] && echo "Ardour's output latency (samples before and after an export):" \
    "$(sort "$work/latencies.txt" | uniq -c | awk '{ printf "%s%s/%s in %s", (NR > 1 ? ", " : ""), $2, $3, $1 }')"
  echo "$passes passed, $failures failed ($((SECONDS - start)) s)"
  [ "$failures" = 0 ]
}

main
