#!/bin/sh
# Installs what is missing, builds, and runs Horalux on the schedule given:
#   ./run.sh 08:00:00 17:00:00 ls
#   ./run.sh "22:00:00 06:00:00 menu         /x"
set -eu
cd "$(dirname "$0")"
scripts/install-deps
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target horalux -j"$(nproc)" >/dev/null
exec build/horalux "$@"
