#!/usr/bin/env bash
# Sets up, builds and runs every test:
#   1. the Linux build (Release) and its tests, then qvhost validate
#      over every module of the packs and the seeds that once found faults,
#      then the LV2 bundle in a headless Ardour against qvhost, and the
#      Debian package installed, used and removed;
#   2. the same with AddressSanitizer and UndefinedBehaviorSanitizer;
#   3. the host layer, the packs and the module suites for 64-bit Windows,
#      run under Wine;
#   4. the same for 32-bit x86 Linux (4-byte pointers, stdcall interfaces),
#      run under qemu-i386;
#   5. the ten Windows DLLs for x86 and x64, with their header checks;
#   6. the shipped x86 DLLs executed in the 32-bit build through its PE loader:
#      the pack and legacy suites again, and every module compared with the
#      32-bit Linux build;
#   7. the fuzz targets (clang, libFuzzer): every committed input again, then
#      15 s of new inputs per target.
# Prints how long each part took.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh --test

jobs=$(nproc)
timings=()
stage() { # stage NAME COMMAND...
  local name=$1 start=$SECONDS
  shift
  echo "== $name"
  "$@"
  timings+=("$(printf '%4d s  %s' $((SECONDS - start)) "$name")")
}

# The plain builds are Release, as the DLLs and the package ship: without
# debug information they compile in about two thirds of the time. The
# sanitizer build keeps it, for the reports' stacks.
linux() {
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_WERROR=ON \
    -DQV_TESTS=ON -DQV_BENCHMARKS=ON
  cmake --build build -j "$jobs"
  ctest --test-dir build --output-on-failure -j "$jobs"
}

# Every module through every check of qvhost validate (about 30 s on two
# cores). A fixed seed keeps CI repeatable; QV_VALIDATE_SEED explores others.
# Then every seed that once found a fault (tests/validate/regressions.txt).
validate() {
  build/bin/qvhost validate --all --seed "${QV_VALIDATE_SEED:-1}"
  bash scripts/validate-regressions.sh
}

sanitizers() {
  cmake -S . -B build-san -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=ON -DQV_BENCHMARKS=OFF \
    -DQV_WERROR=ON
  cmake --build build-san -j "$jobs"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-san --output-on-failure -j "$jobs"
}

# A cross build of the host layer, the packs and the test suites, run through
# the toolchain's emulator (Wine or qemu-i386).
cross() { # cross DIR TOOLCHAIN
  cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="cmake/toolchains/$2.cmake" \
    -DQV_TOOLS=OFF -DQV_BENCHMARKS=OFF -DQV_WERROR=ON
  cmake --build "$1" -j "$jobs"
  ctest --test-dir "$1" --output-on-failure -j "$jobs" -LE x86-dlls
}

# The x86 DLLs that build-windows.sh put in dist/windows-x86, loaded by the
# 32-bit build's PE loader: the suites that load packs run against them
# instead of the build's own libraries (frame_tests is not among them: it
# loads only the probe libraries), then every module is compared with the
# build's own.
x86_dlls() {
  QV_TEST_PLUGIN_DIR="$PWD/dist/windows-x86" QV_TEST_PLUGIN_SUFFIX=.dll \
    ctest --test-dir build-i386 --output-on-failure -j "$jobs" \
    -R '^(pack_tests_[0-9]of[0-9]|legacy_tests|legacy_host_tests)$'
  QV_TEST_DLL_DIR="$PWD/dist/windows-x86" \
    ctest --test-dir build-i386 --output-on-failure -j "$jobs" -L x86-dlls
}

stage "Linux: build and tests" linux
stage "Linux: qvhost validate --all" validate
stage "LV2 in Ardour: scan and renders against qvhost" \
  bash scripts/ardour-check.sh --max-refused 0 build/lv2/qv-modules.lv2
stage "Debian package: install, use, remove" bash scripts/package-test.sh build
stage "Linux with sanitizers: build and tests" sanitizers
# In build-windows.sh's own folder for x64, with the same flags: its DLLs
# are then the ones the suites ran, and it compiles nothing again.
stage "Windows x64: build, tests under Wine" cross build-windows-x64 mingw-x86_64
stage "32-bit Linux: build, tests under qemu-i386" cross build-i386 linux-i386
stage "Windows DLLs for x86 and x64, header checks" bash scripts/build-windows.sh
stage "32-bit: suites against the x86 DLLs" x86_dlls
stage "Fuzzing: committed inputs, then 15 s per target" bash scripts/fuzz.sh --all 15

echo "== Time per part"
printf '%s\n' "${timings[@]}"
