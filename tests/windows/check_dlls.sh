#!/usr/bin/env bash
# Checks the Windows plug-in libraries a host loads: the machine type, the
# exact export table (undecorated names, nothing else) and an import table of
# system libraries only (the language runtime must be linked in).
#
#   check_dlls.sh DIR x86|x64
set -euo pipefail
dir=$1
arch=$2
case "$arch" in
x86) format=pei-i386 objdump=i686-w64-mingw32-objdump ;;
x64) format=pei-x86-64 objdump=x86_64-w64-mingw32-objdump ;;
*) echo "check_dlls: unknown architecture $arch" >&2; exit 2 ;;
esac

# The packs: the folders of packs/ that hold their pack's description.
packs=()
for description in "$(dirname "$0")"/../../packs/*/*.json; do
  pack=$(basename "$(dirname "$description")")
  [ "$(basename "$description")" = "$pack.json" ] && packs+=("$pack")
done
[ "${#packs[@]}" -gt 0 ] || { echo "check_dlls: no packs found beside $0" >&2; exit 2; }
# Libraries every Windows installation has.
system_dlls='^(KERNEL32|msvcrt|USER32|ADVAPI32)\.dll$'

failures=0
fail() {
  echo "FAIL $1: $2" >&2
  failures=$((failures + 1))
}

for pack in "${packs[@]}"; do
  dll="$dir/$pack.dll"
  if [ ! -f "$dll" ]; then
    fail "$pack" "missing $dll"
    continue
  fi
  if ! headers=$("$objdump" -p "$dll" 2>&1); then
    fail "$pack" "not readable as $format: $headers"
    continue
  fi
  grep -q "file format $format\$" <<<"$headers" || fail "$pack" "not $format"

  # The names of the [Ordinal/Name Pointer] table, one per line.
  exports=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$headers" |
    sed -n 's/^[[:space:]]*\[ *[0-9]*\] //p' | sort | tr '\n' ' ')
  expected="MP_GetFactory "
  [ "$pack" = DelayNetwork ] && expected="getModuleProperties makeModule "
  [ "$exports" = "$expected" ] || fail "$pack" "exports '$exports', expected '$expected'"

  # On x86 the calling convention shows in the code: the factory entry is
  # stdcall (it pops its one argument, "ret $0x4"); the legacy entries are
  # plain C functions (the caller pops: "ret").
  if [ "$arch" = x86 ]; then
    base=$(sed -n 's/^ImageBase[[:space:]]*//p' <<<"$headers")
    want='ret    \$0x4'
    [ "$pack" = DelayNetwork ] && want='ret *$'
    while read -r rva; do
      start=$(printf '0x%x' $((0x$base + 0x$rva)))
      first_ret=$("$objdump" -d --start-address="$start" --stop-address=$((start + 4096)) "$dll" |
        grep -m1 -E '\sret' || true)
      grep -qE "$want" <<<"$first_ret" || fail "$pack" "entry at $start returns with '$first_ret'"
    done < <(sed -n 's/^.*+base\[ *[0-9]*\] \([0-9a-f]*\) Export RVA$/\1/p' <<<"$headers")
  fi

  while read -r imported; do
    [[ "$imported" =~ $system_dlls ]] || fail "$pack" "imports $imported"
  done < <(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers")
done

if [ "$failures" -ne 0 ]; then
  echo "check_dlls: $failures problem(s) in $dir" >&2
  exit 1
fi
echo "check_dlls: ${#packs[@]} libraries in $dir are $format with the expected exports and imports"
