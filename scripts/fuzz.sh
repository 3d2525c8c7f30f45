#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, in build-fuzz) and runs them:
#   scripts/fuzz.sh TARGET SECONDS [LIBFUZZER OPTIONS...]   one target, for a while
#   scripts/fuzz.sh --all SECONDS                           every target: its committed
#                                                           corpus once, then SECONDS of new inputs
# Targets: midi_file_fuzz command_line_fuzz descriptions_fuzz patch_fuzz
#          probe_events_fuzz pack_events_fuzz
# The committed corpus (tests/fuzz/corpus/TARGET) is read, never written: new
# inputs go to build-fuzz/corpus/TARGET, crashing ones to build-fuzz/crashes/.
set -euo pipefail
cd "$(dirname "$0")/.."

targets=(midi_file_fuzz command_line_fuzz descriptions_fuzz patch_fuzz probe_events_fuzz
  pack_events_fuzz)

build() {
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQV_FUZZ=ON -DQV_WERROR=ON -DQV_BENCHMARKS=OFF >/dev/null
  cmake --build build-fuzz -j "$(nproc)" --target fuzzers
}

# run CORPUS TARGET SECONDS [OPTIONS...]: new inputs go to CORPUS/TARGET; the
# sanitizers stop at the first finding.
run() {
  local corpus=$1 target=$2 seconds=$3
  shift 3
  mkdir -p "$corpus/$target" build-fuzz/crashes
  # An event list needs length to say much: no slow start from short inputs.
  local lengths=()
  [[ $target == *_events_fuzz ]] && lengths=(-max_len=1024 -len_control=0)
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "build-fuzz/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="build-fuzz/crashes/$target-" "${lengths[@]}" "$@" \
    "$corpus/$target" "tests/fuzz/corpus/$target"
}

# Every target from a fresh corpus: the committed inputs first (each once),
# then SECONDS of new ones, as many targets at a time as there are cores.
# Prints executions and coverage per target.
all() {
  local seconds=$1 cores pids=() target failed=()
  cores=$(nproc)
  rm -rf build-fuzz/corpus-check
  for target in "${targets[@]}"; do
    run build-fuzz/corpus-check "$target" "$seconds" >"build-fuzz/$target.log" 2>&1 &
    pids+=($!)
    while (($(jobs -rp | wc -l) >= cores)); do wait -n || true; done
  done
  for i in "${!targets[@]}"; do
    target=${targets[i]}
    echo "== $target"
    if wait "${pids[i]}"; then
      grep -E '^(#[0-9]+[[:space:]]+DONE|stat::number_of_executed_units)' "build-fuzz/$target.log"
    else
      tail -n 40 "build-fuzz/$target.log"
      failed+=("$target")
    fi
  done
  if ((${#failed[@]})); then
    echo "${failed[*]} found a fault; the input is in build-fuzz/crashes/" >&2
    return 1
  fi
}

if [[ $# -lt 2 ]]; then
  sed -n '2,9p' "$0" >&2
  exit 2
fi
build
if [[ $1 == --all ]]; then
  all "$2"
else
  run build-fuzz/corpus "$@"
fi
