#!/usr/bin/env bash
# The committed module manual says what the descriptions say now: its text
# pages are written again into a temporary folder and must match byte for
# byte, none missing and none left over; every picture a page shows must be
# committed (its bytes are gnuplot's and may differ between runs).
# Usage: manual_test.sh QVHOST PLUGIN_DIR DESCRIPTION_DIR COMMITTED_DIR
set -euo pipefail
qvhost=$1 plugins=$2 descriptions=$3 committed=$4
fresh=$(mktemp -d)
trap 'rm -rf "$fresh"' EXIT

"$qvhost" --plugins "$plugins" --descriptions "$descriptions" manual --no-pictures "$fresh"
status=0
diff -r -x '*.png' "$fresh" "$committed" > "$fresh.diff" || status=1
if [ $status -ne 0 ]; then
  head -40 "$fresh.diff"
  echo "docs/modules is out of date: run scripts/module-manual.sh and commit"
fi
rm -f "$fresh.diff"
for page in "$fresh"/*.md; do
  for picture in $(grep -o '([^()]*\.png)' "$page" | tr -d '()'); do
    [ -s "$committed/$picture" ] || { echo "$(basename "$page"): $picture is missing"; status=1; }
  done
done
pages=$(find "$fresh" -name "*.md" | wc -l)
[ "$pages" -gt 1 ] || { echo "no pages written"; status=1; }
exit $status
