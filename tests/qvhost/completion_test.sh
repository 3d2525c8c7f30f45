#!/bin/bash
# The bash completion as a shell uses it: the function is called with the
# words typed so far, and what it offers is checked.
# Usage: completion_test.sh COMPLETION_FILE QVHOST_DIR
set -u
source "$1"
PATH=$2:$PATH
cd "$(mktemp -d)"
touch take.wav notes.mid
failures=0

# offers "WORDS..." -- EXPECTED...: every expected word is offered
offers() {
  local words=() expected=()
  while [ "$1" != "--" ]; do words+=("$1"); shift; done
  shift
  COMP_WORDS=("${words[@]}")
  COMP_CWORD=$((${#words[@]} - 1))
  COMPREPLY=()
  _qvhost
  for e in "$@"; do
    if ! printf '%s\n' "${COMPREPLY[@]}" | grep -qxF -- "$e"; then
      echo "FAIL: '${words[*]}' does not offer '$e' (offers: ${COMPREPLY[*]:0:12})"
      failures=$((failures + 1))
    fi
  done
}

offers qvhost r -- render run
offers qvhost m -- manual
offers qvhost --v -- --version
offers qvhost render QVFILT -- QVFILTERBIQUAD QVFILTERSTATEVAR
offers qvhost describe "SE QVCMV4" -- "SE QVCMV48"
offers qvhost render QVFILTERBIQUAD --in Fr -- Frequency
offers qvhost render QVFILTERBIQUAD --in Frequency = t -- take.wav
offers qvhost render QVFILTERBIQUAD --fr -- --frames
offers qvhost render QVFILTERBIQUAD -o n -- notes.mid
offers qvhost render DelayNetwork --set "Max" -- "Max Delay(s)"
offers qvhost run t -- take.wav
offers qvhost plot ta -- take.wav
[ $failures = 0 ] && echo "completion: every case offered what it should"
exit $((failures > 0))
