#!/bin/sh
# Installs what is missing, builds with warnings as errors, and runs every
# test: unit tests, tests of the POSIX side, end-to-end tests in tmux.
set -eu
cd "$(dirname "$0")"
scripts/install-deps
jobs=$(nproc)

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHORALUX_WERROR=ON >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"
