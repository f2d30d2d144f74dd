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
# After the formatting check the stages run side by side, each with its
# output in build-logs/STAGE.log; a stage's log is shown when it fails.
# The Windows end-to-end tests use a tool of the normal build, and start
# once both builds are made. The exit status is 1 if any stage failed.
# HORALUX_QUICK=1 runs stages 1 to 1c only; HORALUX_JOBS sets how many jobs
# each build runs at once (all processors by default).
set -eu
cd "$(dirname "$0")"
scripts/install-deps scripts/debian-packages-run.txt scripts/debian-packages-test.txt
jobs=${HORALUX_JOBS:-$(nproc)}
# The tests mostly wait, on the tone sweep, on terminals and on the sound
# server: twice as many run at once as there are jobs.
test_jobs=$((jobs * 2))

printf '==== formatting\n'
# clang-format 14, as Debian 12 has it: another version may lay a line out
# differently.
if ! git ls-files -z '*.cc' '*.h' | xargs -0 clang-format --dry-run --Werror; then
  echo "The files above drift from .clang-format; mend them with:" >&2
  echo "  clang-format -i \$(git ls-files '*.cc' '*.h')" >&2
  exit 1
fi

configure() {
  dir=$1
  shift
  cmake -S . -B "$dir" -DHORALUX_WERROR=ON "$@" >/dev/null
}
build() {
  cmake --build "$@" -j"$jobs"
}
# ctest on a build folder; every case's output, passed or not, kept in
# build-logs/NAME.xml, where the cases skipped are looked for.
run_tests() {
  name=$1
  shift
  ctest --test-dir "$@" --output-on-failure -j"$test_jobs" --output-junit "$PWD/$logs/$name.xml"
}

normal_build() {
  configure build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHORALUX_TESTS=ON
  build build
}
normal_tests() {
  run_tests normal_tests build
}

windows_build() {
  configure build-win --toolchain cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DHORALUX_TESTS=ON
  build build-win
}
windows_tests() {
  # Wine's server started once for the whole run, its prefix in build-win,
  # and stopped at the end whatever the tests give.
  scripts/wine-run --prefix build-win/wineprefix --start
  trap 'scripts/wine-run --prefix build-win/wineprefix --stop' EXIT
  trap 'exit 1' INT TERM
  run_tests windows_tests build-win
}

i386() {
  configure build-i386 --toolchain cmake/i386.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DHORALUX_TESTS=ON
  build build-i386 --target horalux horalux_tests
  run_tests i386 build-i386
}

asan_build() {
  configure build-asan -DCMAKE_BUILD_TYPE=Debug -DHORALUX_SANITIZE=address,undefined
  build build-asan
}
asan_tests() {
  # libfaketime is preloaded ahead of the sanitizer runtime in the
  # end-to-end tests; the link order check would refuse that.
  # The audio libraries' own leaks are left out (tests/lsan.supp); its path
  # quoted within the options, which are split at blanks and colons.
  ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1 \
  LSAN_OPTIONS="suppressions='$PWD/tests/lsan.supp':print_suppressions=0" \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_tests asan_tests build-asan
}

tsan() {
  configure build-tsan -DCMAKE_BUILD_TYPE=Debug -DHORALUX_SANITIZE=thread
  # Only what its tests run.
  build build-tsan --target horalux_posix_tests sweep_audio
  # The POSIX tests hold the keyboard's signal handling; the sweep captures
  # run the tone player's audio thread against the main thread.
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    run_tests tsan.posix build-tsan -L posix
  TSAN_OPTIONS=halt_on_error=1 \
    run_tests tsan.sweep build-tsan -R 'e2e[.]test_sweep_audio'
}

fuzz() {
  fuzz/run_fuzzers.sh 15
}

# Each stage in the background, its output in its log. An interruption
# ends every stage: they are all in this script's process group.
logs=build-logs
rm -rf "$logs"
mkdir -p "$logs"
began=$(date +%s)
start() {
  ( "$1" ) </dev/null >"$logs/$1.log" 2>&1 &
  eval "pid_$1=$!"
}
trap 'trap "" INT TERM; kill -TERM 0; exit 130' INT TERM
failed=
# Waits for a stage and says how it went; 1 if it failed.
finish() {
  pid=
  eval "pid=\$pid_$1"
  if wait "$pid"; then
    printf '==== %s: passed (done by %s s)\n' "$1" "$(($(date +%s) - began))"
    grep -h -E '^[0-9]+% tests passed|executions, ' "$logs/$1.log" | sed 's/^/     /' || true
    # What passed without being judged: a case or part of one skipped (on
    # this machine, or one the machine starved every take of).
    for xml in "$logs/$1".xml "$logs/$1".*.xml; do
      [ -f "$xml" ] || continue
      grep -h -E "\.\.\. skipped |^\[  SKIPPED \] [A-Za-z0-9_]+\.[A-Za-z0-9_]+ \(" "$xml" | sed -e "s/&apos;/'/g" -e 's/&quot;/"/g' \
        -e 's/&lt;/</g' -e 's/&gt;/>/g' -e 's/&amp;/\&/g' -e 's/^[[:space:]]*\(<system-out>\)\{0,1\}[[:space:]]*/     skipped: /' || true
    done
    return 0
  fi
  printf '\n==== %s: FAILED; its log, %s:\n' "$1" "$logs/$1.log"
  cat "$logs/$1.log"
  failed="$failed $1"
  return 1
}

# The suites that take longest are built first, the normal and the
# sanitizer one; the other builds start once those are made, beside their
# tests, so that on few processors those tests do not start last.
quick=${HORALUX_QUICK:-0}
start normal_build
[ "$quick" = 1 ] || start asan_build
normal_built=0
if finish normal_build; then
  normal_built=1
  start normal_tests
fi
if [ "$quick" != 1 ] && finish asan_build; then
  start asan_tests
fi
later="i386"
[ "$quick" = 1 ] || later="$later tsan"
[ "$quick" = 1 ] || [ ! -x fuzz/run_fuzzers.sh ] || later="$later fuzz"
for stage in windows_build $later; do start "$stage"; done
if finish windows_build && [ "$normal_built" = 1 ]; then
  start windows_tests
fi
for stage in normal_tests windows_tests asan_tests $later; do
  eval "started=\${pid_$stage:-}"
  [ -z "$started" ] || finish "$stage" || true
done

if [ -n "$failed" ]; then
  printf '\n==== failed:%s (%s s)\n' "$failed" "$(($(date +%s) - began))"
  exit 1
fi
printf '\n==== every stage passed (%s s)\n' "$(($(date +%s) - began))"
