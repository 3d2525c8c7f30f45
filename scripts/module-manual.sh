#!/usr/bin/env bash
# Regenerates the module manual in docs/modules/ (a Markdown and an HTML page
# per module, an index, the pictures) from the descriptions and from running
# the modules. Builds qvhost and the packs first; BUILD_DIR picks the build
# (default build/), JOBS ninja's parallelism (default 1).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build}
out=docs/modules
[ -f "$build/build.ninja" ] ||
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
packs=$(cd packs && for d in */; do [ -f "$d${d%/}.json" ] && echo "${d%/}"; done)
# shellcheck disable=SC2086 # one target per pack
ninja -C "$build" -j "${JOBS:-1}" qvhost $packs

# A module that is gone must not leave its page behind.
rm -f "$out"/*.md "$out"/*.html "$out"/*.png
start=$(date +%s)
"$build/bin/qvhost" --plugins "$build/plugins" --descriptions "$build/descriptions" manual "$out"
echo "== $out: $(find "$out" -type f | wc -l) files in $(($(date +%s) - start)) s"
