#!/usr/bin/env bash
# Cross-builds the ten plug-in libraries for Windows with Debian's mingw-w64
# and checks their headers: dist/windows-x86/ (the host's platform) and
# dist/windows-x64/. With --package, also writes the release archive
# dist/qv-modules-<version>-windows-x86.zip, with the module manual as HTML.
set -euo pipefail
cd "$(dirname "$0")/.."

package=false
[ "${1:-}" = "--package" ] && package=true

bash scripts/setup.sh --test > /dev/null
jobs=$(nproc)

build() { # build NAME TRIPLE
  local name=$1 triple=$2 dir=build-windows-$1
  echo "== Windows $name: build"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="cmake/toolchains/mingw-$triple.cmake" \
    -DQV_TESTS=OFF -DQV_TOOLS=OFF -DQV_BENCHMARKS=OFF -DQV_WERROR=ON > /dev/null
  cmake --build "$dir" -j "$jobs"
  rm -rf "dist/windows-$name"
  mkdir -p "dist/windows-$name"
  cp "$dir"/plugins/*.dll "dist/windows-$name/"
  bash tests/windows/check_dlls.sh "dist/windows-$name" "$name"
}

build x86 i686
build x64 x86_64

if $package; then
  version=$(cat VERSION)
  stage=dist/qv-modules-$version-windows-x86
  rm -rf "$stage" "$stage.zip"
  mkdir -p "$stage"
  cp dist/windows-x86/*.dll "$stage/"
  cp docs/windows/INSTALL.txt "$stage/INSTALL.txt"
  cp LICENSE "$stage/LICENSE.txt"
  # The module manual as HTML with its pictures (scripts/module-manual.sh
  # writes it into docs/modules); INSTALL.txt points at manual/index.html.
  mkdir -p "$stage/manual"
  cp docs/modules/*.html docs/modules/*.png "$stage/manual/"
  (cd dist && cmake -E tar cf "qv-modules-$version-windows-x86.zip" --format=zip \
    "qv-modules-$version-windows-x86")
  rm -rf "$stage"
  echo "== $stage.zip"
fi
