#!/usr/bin/env bash
# Runs every validator run of tests/validate/regressions.txt (each a seed that
# once found a fault) and prints the failures in full. Exit status 1 when any
# run fails. QVHOST names the program (default build/bin/qvhost).
set -euo pipefail
cd "$(dirname "$0")/.."

qvhost=${QVHOST:-build/bin/qvhost}
runs=0
failed=0
while read -r seed seconds module; do
  [[ -z "$seed" || "$seed" == \#* ]] && continue
  runs=$((runs + 1))
  if ! out=$("$qvhost" validate "$module" --seed "$seed" --seconds "$seconds" 2>&1); then
    failed=$((failed + 1))
    echo "FAILED: qvhost validate '$module' --seed $seed --seconds $seconds"
    echo "$out"
  fi
done <tests/validate/regressions.txt
echo "validator regressions: $runs runs, $failed failed"
[[ $failed -eq 0 ]]
