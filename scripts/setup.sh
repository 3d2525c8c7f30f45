#!/usr/bin/env bash
# Installs the Debian packages the project builds and tests with.
# Idempotent: only packages that are missing are installed.
set -euo pipefail

packages=(
  g++-12 cmake ninja-build pkg-config binutils clang-format
  libsndfile1-dev libcli11-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  g++-12-multilib g++-multilib
  ladspa-sdk swh-plugins
  gnuplot-nox graphviz time
  caps libfftw3-dev
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix wine64 qemu-user
  clang libclang-rt-dev
  jackd2 libjack-jackd2-dev
  lv2-dev liblilv-dev lilv-utils jalv
  hydrogen-drumkits tmux help2man
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all packages present"
  exit 0
fi

echo "setup: installing ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
