#!/usr/bin/env bash
# Builds the Debian package with CPack, installs it on this machine, uses
# what it installed as a user would (qvhost list, a render, the manual page,
# lv2ls and lv2apply from the system's LV2 folder, with no environment
# variable pointing anywhere), removes it, and checks that nothing it
# installed is left behind. Needs root (or sudo) for dpkg.
# Usage: package-test.sh [BUILD_DIR]   (default build, configured already)
set -euo pipefail
cd "$(dirname "$0")/.."

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
# The build the tests ran (CPack strips what it packs),
# installed under /usr: the packs in /usr/lib/qv-modules, the bundle in
# /usr/lib/lv2, where LV2 hosts look.
dir=${1:-build}
cmake --build "$dir" -j "$(nproc)" > /dev/null
rm -f "$dir"/qv-modules_*.deb
(cd "$dir" && cpack -G DEB -D CPACK_PACKAGING_INSTALL_PREFIX=/usr > /dev/null)
deb=$(ls "$dir"/qv-modules_*.deb)
echo "package: $deb ($(du -h "$deb" | cut -f1))"

if dpkg-query -W -f='${Status}' qv-modules 2>/dev/null | grep -q 'install ok installed'; then
  echo "qv-modules is installed already; remove it first" >&2
  exit 1
fi
files=$(dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's|^\./|/|' | grep -v '/$')
"${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "./$deb" > /dev/null
trap '"${sudo_cmd[@]}" dpkg --purge qv-modules > /dev/null 2>&1 || true' EXIT

work=$(mktemp -d)
(
  cd "$work"
  unset LV2_PATH QVHOST_PLUGINS QVHOST_DESCRIPTIONS
  [ "$(command -v qvhost)" = /usr/bin/qvhost ]
  qvhost --version
  qvhost list | grep -q '^ToneShapers  (/usr/lib/.*/ToneShapers.so)'
  qvhost render QVFILTERBIQUAD --in Input=noise:0.5 --in Frequency=const:1kHz --seconds 1 \
    -q -o noise.wav
  [ -s noise.wav ]
  man -w qvhost | grep -q '^/usr/share/man/man1/qvhost.1'
  [ -f /usr/share/bash-completion/completions/qvhost ]
  [ -f /usr/share/doc/qv-modules/README.md ]
  lv2ls | grep -qx urn:qv-modules:QVFILTERBIQUAD
  lv2apply -i noise.wav -o filtered.wav -c frequency 500 urn:qv-modules:QVFILTERBIQUAD > /dev/null
  [ -s filtered.wav ]
)
rm -rf "$work"
echo "installed: qvhost, the packs, the manual page, the completion and the LV2 bundle work"

"${sudo_cmd[@]}" dpkg --purge qv-modules > /dev/null
trap - EXIT
left=0
for f in $files; do
  if [ -e "$f" ]; then echo "left behind: $f"; left=$((left + 1)); fi
done
for d in /usr/lib/lv2/qv-modules.lv2 /usr/share/doc/qv-modules /usr/share/qv-modules; do
  if [ -e "$d" ]; then echo "left behind: $d"; left=$((left + 1)); fi
done
[ "$left" = 0 ] || exit 1
echo "removed: nothing the package installed is left"
