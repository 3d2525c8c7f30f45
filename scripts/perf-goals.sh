#!/usr/bin/env bash
# The performance goals in one qv_bench run: every goal row and its peer,
# five repetitions each, spread over the run in random order so that a busy
# spell of the machine slows only some repetitions of a row; then the table
# (the fastest repetition of each row; see bench/goal_table.h). Run it with
# nothing else busy on the machine.
#
#   bash scripts/perf-goals.sh [BUILD_DIR] [RUN.json]
#
# Exits as qv_goal_table does: 0 every row met, 1 a row missed, 2 no run.
set -euo pipefail

build=${1:-build}
run=${2:-$build/perf-goals.json}
for tool in qv_bench qv_goal_table; do
    [ -x "$build/bin/$tool" ] || { echo "no $build/bin/$tool; build it first" >&2; exit 2; }
done

rows='QVCMV|QVCFB|CabinetIII|BIQUAD|lowpass_iir|singlePara|STATEVAR lowpass 12dB static/'
rows+='|RecursionAlone|DelayNetwork combined, Sample|gverb|BM_FrameCost/64|per message'
echo "qv_bench: the goal rows, five repetitions each (a few minutes) ..." >&2
"$build/bin/qv_bench" --benchmark_filter="$rows" --benchmark_min_time=0.2 \
    --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true \
    --benchmark_out="$run" --benchmark_out_format=json >/dev/null
echo "the run: $run" >&2
"$build/bin/qv_goal_table" "$run"
