#!/bin/sh
# Installs what is missing, then builds and runs every test:
#   0. the committed .clang-format, applied to every C++ file;
#   1. the normal build, warnings as errors: unit tests, tests of the POSIX
#      side, end-to-end tests of the real binary in tmux, the Debian
#      package made, checked with lintian and its binary run;
#   1b. horalux.exe cross-built with mingw-w64 and its tests run under wine:
#      the unit tests, the Windows side in wine's console, end-to-end runs,
#      the zip made and listed;
#   1c. the program and its unit tests built for 32-bit x86 (-m32, Debian's
#      multilib compilers) and the unit tests run;
#   2. the whole suite again built with AddressSanitizer and
#      UndefinedBehaviorSanitizer;
#   3. the tone player and the keyboard under ThreadSanitizer;
#   4. a short run of each fuzzer.
# HORALUX_QUICK=1 stops after stage 1c; HORALUX_JOBS sets how many builds and
# tests run at once (all processors by default).
set -eu
cd "$(dirname "$0")"
scripts/install-deps scripts/debian-packages-run.txt scripts/debian-packages-test.txt
jobs=${HORALUX_JOBS:-$(nproc)}

stage() { printf '\n==== %s\n' "$*"; }

stage "formatting"
# clang-format 14, as Debian 12 has it: another version may lay a line out
# differently.
if ! git ls-files -z '*.cc' '*.h' | xargs -0 clang-format --dry-run --Werror; then
  echo "The files above drift from .clang-format; mend them with:" >&2
  echo "  clang-format -i \$(git ls-files '*.cc' '*.h')" >&2
  exit 1
fi

stage "build and test"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHORALUX_WERROR=ON -DHORALUX_TESTS=ON \
  >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"

stage "Windows build, tested under wine"
cmake -S . -B build-win --toolchain cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DHORALUX_WERROR=ON -DHORALUX_TESTS=ON >/dev/null
cmake --build build-win -j"$jobs"
# Wine's server started once for the whole run, its prefix in build-win,
# and stopped at the end whatever the tests give.
scripts/wine-run --prefix build-win/wineprefix --start
trap 'scripts/wine-run --prefix build-win/wineprefix --stop' EXIT
ctest --test-dir build-win --output-on-failure -j"$jobs"
scripts/wine-run --prefix build-win/wineprefix --stop
trap - EXIT

stage "32-bit x86 build, unit tests"
cmake -S . -B build-i386 --toolchain cmake/i386.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DHORALUX_WERROR=ON -DHORALUX_TESTS=ON >/dev/null
cmake --build build-i386 -j"$jobs"
ctest --test-dir build-i386 --output-on-failure -j"$jobs"
[ "${HORALUX_QUICK:-0}" = 1 ] && exit 0

stage "AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DHORALUX_WERROR=ON \
  -DHORALUX_SANITIZE=address,undefined >/dev/null
cmake --build build-asan -j"$jobs"
# libfaketime is preloaded ahead of the sanitizer runtime in the
# end-to-end tests; the link order check would refuse that.
# The audio libraries' own leaks are left out (tests/lsan.supp).
ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1 \
LSAN_OPTIONS=suppressions="$PWD/tests/lsan.supp":print_suppressions=0 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j"$jobs"

stage "ThreadSanitizer: tone player and keyboard"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DHORALUX_WERROR=ON \
  -DHORALUX_SANITIZE=thread >/dev/null
cmake --build build-tsan -j"$jobs"
# The POSIX tests hold the keyboard's signal handling; the sweep captures
# run the tone player's audio thread against the main thread.
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build-tsan --output-on-failure -j"$jobs" -L posix
TSAN_OPTIONS=halt_on_error=1 \
  ctest --test-dir build-tsan --output-on-failure -R 'e2e[.]test_sweep_audio'

if [ -x fuzz/run_fuzzers.sh ]; then
  stage "fuzzing, a short run of each target"
  fuzz/run_fuzzers.sh 15
fi
