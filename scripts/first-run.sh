#!/usr/bin/env bash
# Times the README's first command as a newcomer meets it: scripts/demo.sh
# from a clean clone on a fresh Debian 12 that has only what a new machine
# of ours comes with (g++, cmake, make, git, python3; with ca-certificates,
# sudo and procps), so the demo installs every other package itself. Prints the demo's own "First sound" line and its
# whole running time.
#
#   scripts/first-run.sh [DIR]     (root; needs debootstrap and Debian's mirror)
#
# DIR (default /srv/qv-first-run) keeps the fresh system in DIR/base, made
# once by debootstrap (not timed); every run copies it to DIR/run, so each
# one starts without the packages. The demo's output is in DIR/run/root/qv.
set -euo pipefail
cd "$(dirname "$0")/.."

dir=${1:-/srv/qv-first-run}
base=$dir/base
run=$dir/run

if [ "$(id -u)" -ne 0 ]; then
  echo "first-run.sh: needs root (debootstrap, chroot, mount)" >&2
  exit 2
fi

if [ ! -x "$base/usr/bin/g++" ]; then
  command -v debootstrap > /dev/null || apt-get install -y -qq debootstrap
  rm -rf "$base"
  debootstrap --variant=minbase --include=g++-12,g++,cmake,make,git,ca-certificates,python3,sudo,procps \
    bookworm "$base" http://deb.debian.org/debian
fi

rm -rf "$run"
cp -a "$base" "$run"
# The same package sources as this machine (with the updates and security
# suites), and its name server.
if [ -d /etc/apt/sources.list.d ]; then
  cp /etc/apt/sources.list.d/debian.sources "$run/etc/apt/sources.list.d/" 2> /dev/null &&
    rm -f "$run/etc/apt/sources.list"
fi
cp /etc/resolv.conf "$run/etc/resolv.conf"

mounts=(proc dev dev/pts sys)
cleanup() {
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do umount "$run/${mounts[i]}" 2> /dev/null || true; done
}
trap cleanup EXIT
mount -t proc proc "$run/proc"
mount --bind /dev "$run/dev"
mount --bind /dev/pts "$run/dev/pts"
mount --bind /sys "$run/sys"

git clone -q "$PWD" "$run/root/qv"
start=$SECONDS
chroot "$run" env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
  bash -c 'cd /root/qv && bash scripts/demo.sh' 2>&1 | tee "$dir/demo.log" | grep -E '^(First sound|setup:)'
echo "The whole demo: $((SECONDS - start)) s (log: $dir/demo.log)."
