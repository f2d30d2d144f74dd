#!/bin/sh
# Installs what building and running need (scripts/debian-packages-run.txt)
# and is missing, builds, and runs Horalux on the schedule given:
#   ./run.sh 08:00:00 11:00:00 ls            (open 08 to 11 and 20 to 23)
#   ./run.sh "13:00:00 17:00:00 menu    /x"  (the spacing kept)
# A first build leaves the tests out, whose packages ./test.sh installs;
# a build folder ./test.sh made keeps them. scripts/make-deb makes the
# Debian package, with what that needs installed.
set -eu
cd "$(dirname "$0")"
scripts/install-deps scripts/debian-packages-run.txt
if [ -f build/CMakeCache.txt ]; then
  cmake -S . -B build >/dev/null
else
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHORALUX_TESTS=OFF >/dev/null
fi
cmake --build build --target horalux -j"$(nproc)" >/dev/null
exec build/horalux "$@"
