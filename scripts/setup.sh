#!/usr/bin/env bash
# Installs the Debian packages the project needs:
#   setup.sh           what qvhost, the packs and the LV2 bundle build with,
#                      and what the demo runs (gnuplot, graphviz, Hydrogen's
#                      drum kits);
#   setup.sh --build   only what the build needs (the demo installs the rest
#                      while it compiles);
#   setup.sh --test    all of it, and what the test suites need: cross
#                      compilers, Wine, qemu, clang, GoogleTest, the LADSPA
#                      peers, JACK's server, LV2 tools, Ardour.
# Idempotent: only packages that are missing are installed.
set -euo pipefail

packages=(
  g++-12 cmake ninja-build pkg-config binutils python3
  libsndfile1-dev libcli11-dev nlohmann-json3-dev libfftw3-dev libjack-jackd2-dev
  lv2-dev liblilv-dev
)
demo_packages=(gnuplot-nox graphviz hydrogen-drumkits)
test_packages=(
  clang-format libgtest-dev libgmock-dev libbenchmark-dev
  g++-12-multilib g++-multilib
  ladspa-sdk swh-plugins caps time
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix wine64 qemu-user
  clang libclang-rt-dev
  jackd2 lilv-utils jalv
  tmux help2man
  ardour espeak-ng sox
)
case ${1:-} in
  --build) ;;
  --test) packages+=("${demo_packages[@]}" "${test_packages[@]}") ;;
  "") packages+=("${demo_packages[@]}") ;;
  *) echo "usage: setup.sh [--build | --test]" >&2; exit 2 ;;
esac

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
