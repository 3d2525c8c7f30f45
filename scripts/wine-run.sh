#!/usr/bin/env bash
# Runs a 64-bit Windows program under Debian's wine64, in a prefix of the
# project's own (created on first use) and without Wine's debug chatter.
set -euo pipefail
export WINEPREFIX="${QV_WINEPREFIX:-${HOME:-/tmp}/.qv-wine64}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine="$(command -v wine64)"
exec "$wine" "$@"
