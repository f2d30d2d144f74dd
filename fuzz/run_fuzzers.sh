#!/bin/sh
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) in a build directory of their own, runs each for
# TIME_SECONDS and prints its executions and findings. Exits 1 when a target
# found anything.
#   fuzz/run_fuzzers.sh 60
# A console finding, operation by operation:
#   CONSOLE_FUZZ_TRACE=1 build-fuzz/console_fuzz build-fuzz/artifacts/console-crash-...
set -eu
time_seconds=${1:?usage: run_fuzzers.sh TIME_SECONDS}
root=$(cd "$(dirname "$0")/.." && pwd)
out=${HORALUX_FUZZ_DIR:-$root/build-fuzz}
cxx=${CXX_FUZZ:-$(command -v clang++-14 || command -v clang++)}
mkdir -p "$out"
out=$(cd "$out" && pwd)
rm -rf "$out/artifacts"

# The compiler is given paths from the root (./src/...), so that a clone
# whose path holds a space builds all the same: the lists below are split
# at blanks.
cd "$root"
flags="-std=c++20 -O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined
  -fno-sanitize-recover=all -I./src -I."
# The schedule targets link the fields alone; the console target the
# console with the run's real endings, the in-memory machine (all but its
# display: the target keeps a grid of its own), the terminal display and a
# terminal emulator.
fields_sources="./fuzz/fuzz_run_end.cc ./src/schedule/schedule_fields.cc
  ./src/platform/machine.cc ./src/platform/cp437.cc
  ./src/platform/terminal_replies.cc"
# The console target's own files, its checks and the in-memory machine, are
# built apart with -O2 (the program's files keep -O1): they are a good part
# of each input's time and none of what is fuzzed.
console_own_sources="./fuzz/console_fuzz.cc
  ./tests/memory/memory_clock.cc ./tests/memory/memory_host.cc
  ./tests/memory/memory_keyboard.cc ./tests/memory/memory_speaker.cc"
console_own_flags="-O2 -I./tests
  -fsanitize-coverage-ignorelist=./fuzz/console_coverage_ignore.txt"
console_sources="./src/screen/text_console.cc ./src/launch/run_end.cc
  ./src/launch/ending.cc
  ./src/launch/break_keys.cc
  ./src/screen/tones.cc ./src/platform/machine.cc ./src/platform/cp437.cc
  ./src/platform/errors.cc
  ./src/platform/posix/display.cc ./src/platform/null_display.cc
  ./src/platform/terminal_glyphs.cc ./src/platform/posix/locale_glyphs.cc
  ./src/platform/posix/terminfo.cc ./src/platform/posix/terminal.cc
  ./src/platform/posix/key_settings.cc ./src/platform/posix/kept_keys.cc
  ./src/platform/posix/echo_quieting.cc
  ./src/platform/terminal_replies.cc ./src/platform/reply_splitter.cc
  ./src/platform/posix/io.cc ./src/platform/posix/signals.cc
  -I./tests -lvterm -lutil -ltinfo"

# The console target's inputs are sequences of operations: long ones from
# the start.
console_options="-max_len=1024 -len_control=0"

# Seeds: the command lines and numbers the program is meant for, and a few
# that reach the edges of the reading.
seed() {
  mkdir -p "$out/corpus/$1"
  printf '%s' "$2" >"$out/corpus/$1/seed-$(printf '%s' "$2" | cksum | cut -d' ' -f1)"
}
for line in ' 23:00:00 07:00:00 bbs.bat' ' 08:30:00 17:45:30 c:\games\chess.exe /fast' \
  ' 8:00:00 17:00:00 menu' ' 23:00 07:00 bbs' ' -1:00:00 +5:30:00 x' \
  ' .5:00:00 1.:2.:3. x' ' %8:00:00 17:00:00 go' '	08:00:00 17:00:00 menu'; do
  seed tail_fields "$line"
done
# Names typed in UTF-8, and a terminal's answers as they come among keys.
for line in ' 08:00:00 11:00:00 año.sh' ' 08:00:00 11:00:00 piñata_€éñéñé.sh' \
  "$(printf 'ab\033[25;1Rc')" "$(printf '\033[?7;2$y\033[?25;1$y')" \
  "$(printf '\033P1$r3;20r\033\\')"; do
  seed tail_fields "$line"
done
for number in '1.797693134862315809E308' '1E309' '123456789012345678999' '&HFFFFFFFF' \
  '&H100000000' '&O177777%' '- 1 . 5 D 1' '..5' '2147483648&' '0.1E-330'; do
  seed read_number "$number"
done

# Console seeds: a few operations on a small screen and on a large one.
mkdir -p "$out/corpus/console"
printf '\000\000\000\000\000\000\001\003Hola\tmundo\r\n\034\035\036\037\007\001' \
  >"$out/corpus/console/seed-small"
printf '\377\377\001\001\001\001\001\004\000\002\005\001\007\011\377\003\033[2J\233\001' \
  >"$out/corpus/console/seed-large"

# Inputs that once found a fault run first, every time.
for found in "$root"/fuzz/findings/*/*; do
  [ -f "$found" ] || continue
  target=$(basename "$(dirname "$found")")
  mkdir -p "$out/corpus/$target"
  cp "$found" "$out/corpus/$target/finding-$(basename "$found")"
done

# The targets are built side by side, then run side by side, each for
# TIME_SECONDS: the whole takes about as long as its slowest target.
targets="tail_fields read_number console"
# The console target's own files first, each to an object, then linked
# with the program's (the objects by a pattern: their folder may hold a
# space).
build_console() {
  rm -rf "$out/console-objects"
  mkdir -p "$out/console-objects"
  for source in $console_own_sources; do
    # shellcheck disable=SC2086
    "$cxx" $flags $console_own_flags -c "$source" \
      -o "$out/console-objects/$(basename "$source" .cc).o" || return 1
  done
  # shellcheck disable=SC2086
  "$cxx" $flags "$out"/console-objects/*.o $console_sources -o "$out/console_fuzz"
}
pids=
for target in $targets; do
  if [ "$target" = console ]; then
    build_console >"$out/$target.build.log" 2>&1 &
  else
    # shellcheck disable=SC2086
    "$cxx" $flags "./fuzz/${target}_fuzz.cc" $fields_sources \
      -o "$out/${target}_fuzz" >"$out/$target.build.log" 2>&1 &
  fi
  pids="$pids $!"
done
built=0
for pid in $pids; do wait "$pid" || built=1; done
if [ "$built" -ne 0 ]; then
  cat "$out"/*.build.log >&2
  exit 1
fi

mkdir -p "$out/artifacts"
pids=
for target in $targets; do
  options=
  [ "$target" = console ] && options=$console_options
  # shellcheck disable=SC2086
  ( "$out/${target}_fuzz" -max_total_time="$time_seconds" -print_final_stats=1 $options \
      -artifact_prefix="$out/artifacts/$target-" "$out/corpus/$target" >"$out/$target.log" 2>&1
    echo $? >"$out/$target.status" ) &
  pids="$pids $!"
done
for pid in $pids; do wait "$pid"; done

status=0
for target in $targets; do
  log="$out/$target.log"
  result=$(cat "$out/$target.status")
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  findings=$(find "$out/artifacts" -name "$target-*" -type f | wc -l)
  printf '%s: %s executions, %s findings\n' "$target" "${executions:-0}" "$findings"
  if [ "$result" -ne 0 ] || [ "$findings" -ne 0 ]; then
    status=1
    grep -E 'ERROR|SUMMARY|Test unit written' "$log" | head -n 10 || true
  fi
done
exit "$status"
