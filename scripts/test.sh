#!/usr/bin/env bash
# Builds everything in build/ and runs every test. The options are set on
# every run, so that a cache left by another configuration cannot drop tests.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOAHOA_TESTS=ON -DOAHOA_COBOL=ON -DOAHOA_BENCH=ON \
  -DOAHOA_SANITIZE=OFF -DOAHOA_FUZZ=OFF -DOAHOA_DEFAULT_PLATFORM=ON >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure --no-tests=error -j"$jobs"
